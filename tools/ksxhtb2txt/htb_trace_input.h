/* The ring of trace words and the read passes that fill it from the file. */
#ifndef KSX_HTB_TRACE_INPUT_H
#define KSX_HTB_TRACE_INPUT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HTB_RING_WORDS 0xc000u

typedef struct TraceRing {
  uint32_t size;
  uint32_t writeIndex; /* where the next word read from the file goes */
  uint32_t readIndex;  /* the first word not yet decoded */
  uint32_t *words;
  /* Words the last read pass added, cleared once they are decoded: tells a
   * full ring from an empty one when the two indices are equal. */
  uint32_t lastPassWords;
} TraceRing;

/* Undecoded words the ring holds. */
uint32_t trace_ring_available(const TraceRing *ring);

/* Allocates a ring of `size` zeroed words; NULL when memory runs out. */
TraceRing *trace_ring_create(uint32_t size);
void trace_ring_destroy(TraceRing *ring);

typedef struct TraceInput TraceInput;
typedef int (*TraceReader)(TraceInput *input, int *endOfInput);

struct TraceInput {
  TraceReader reader;
  char *path;
  uint64_t offset; /* byte offset in the file where the next pass starts */
  TraceRing *ring;
};

/* One read pass: opens the file, seeks to the saved offset, fills the free
 * part of the ring (at most two reads), saves the new offset and closes the
 * file. Sets *endOfInput when a read came up short. Returns 1 on success and
 * 0, after a message on standard error, when the file cannot be opened,
 * positioned or read. */
int read_trace_chunk(TraceInput *input, int *endOfInput);

#ifdef __cplusplus
}
#endif

#endif
