/*
 * Collects text in one block and passes it to a stdio stream when a reservation needs room or the
 * caller flushes. The first error is kept and stops later writes.
 */
#include "htb_output.h"

#include <errno.h>
#include <stdlib.h>

int htb_output_init(HtbOutput *out, FILE *stream, size_t capacity)
{
  out->stream = stream;
  out->buffer = malloc(capacity);
  out->length = 0;
  out->capacity = capacity;
  out->error = 0;
  return out->buffer ? 0 : -1;
}

void htb_output_release(HtbOutput *out)
{
  free(out->buffer);
  out->buffer = NULL;
  out->length = 0;
}

void htb_output_drain(HtbOutput *out)
{
  if (out->length == 0)
    return;
  /* After a failed write the rest is dropped: the run ends with an error. */
  if (!out->error) {
    /* Cleared so that an older errno is not reported; EIO stands in when the failure sets none. */
    errno = 0;
    if (fwrite(out->buffer, 1, out->length, out->stream) != out->length)
      out->error = errno ? errno : EIO;
  }
  out->length = 0;
}

int htb_output_flush(HtbOutput *out)
{
  htb_output_drain(out);
  if (!out->error) {
    errno = 0;
    if (fflush(out->stream) != 0 || ferror(out->stream))
      out->error = errno ? errno : EIO;
  }
  return out->error;
}
