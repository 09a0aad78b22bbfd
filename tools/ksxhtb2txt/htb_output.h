/* A large output buffer in front of a stdio stream, so decoded lines are
 * handed to the C library in big blocks instead of one small call each. */
#ifndef KSX_HTB_OUTPUT_H
#define KSX_HTB_OUTPUT_H

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HtbOutput {
  FILE *stream;
  char *buffer;
  size_t length;
  size_t capacity;
  int error; /* errno of the first failed write, 0 while all went well */
} HtbOutput;

/* 0 on success, -1 when the buffer cannot be allocated. */
int htb_output_init(HtbOutput *out, FILE *stream, size_t capacity);
void htb_output_release(HtbOutput *out);

/* Hands the buffered text to the stream and flushes the stream. Returns the
 * error state (0 when every write so far succeeded). */
int htb_output_flush(HtbOutput *out);

/* Hands the buffered text to the stream without flushing it. */
void htb_output_drain(HtbOutput *out);

/* Makes room for `n` more bytes; n must not exceed the capacity. */
static inline char *htb_output_reserve(HtbOutput *out, size_t n)
{
  if (out->capacity - out->length < n)
    htb_output_drain(out);
  return out->buffer + out->length;
}

#ifdef __cplusplus
}
#endif

#endif
