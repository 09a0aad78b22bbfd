#define _FILE_OFFSET_BITS 64
#define _POSIX_C_SOURCE 200809L

#include "htb_trace_input.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

uint32_t trace_ring_available(const TraceRing *ring)
{
  if (ring->writeIndex == ring->readIndex)
    return ring->lastPassWords > 0 ? ring->size : 0;
  return (ring->size + ring->writeIndex - ring->readIndex) % ring->size;
}

TraceRing *trace_ring_create(uint32_t size)
{
  TraceRing *ring = calloc(1, sizeof *ring);
  if (!ring)
    return NULL;
  ring->words = calloc(size, sizeof *ring->words);
  if (!ring->words) {
    free(ring);
    return NULL;
  }
  ring->size = size;
  return ring;
}

void trace_ring_destroy(TraceRing *ring)
{
  if (ring) {
    free(ring->words);
    free(ring);
  }
}

/* Reads up to `count` whole words; a trailing part of a word is dropped.
 * Returns the number of words read, or -1 with errno set on a read error. */
static long read_words(int fd, uint32_t *dest, uint32_t count)
{
  unsigned char *bytes = (unsigned char *)dest;
  const size_t wanted = (size_t)count * 4u;
  size_t got = 0;
  while (got < wanted) {
    const ssize_t n = read(fd, bytes + got, wanted - got);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return -1;
    }
    if (n == 0)
      break;
    got += (size_t)n;
  }
  const size_t words = got / 4u;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  for (size_t i = 0; i < words; ++i)
    dest[i] = __builtin_bswap32(dest[i]);
#endif
  return (long)words;
}

/* Fills ring words [writeIndex, writeIndex + count). Returns 0 on a read error. */
static int fill(TraceInput *input, int fd, uint32_t count, int *endOfInput)
{
  TraceRing *ring = input->ring;
  const long got = read_words(fd, ring->words + ring->writeIndex, count);
  if (got < 0) {
    fprintf(stderr, "Couldn't read trace file %s (%s)\n", input->path, strerror(errno));
    return 0;
  }
  ring->writeIndex = (uint32_t)((ring->writeIndex + (uint32_t)got) % ring->size);
  ring->lastPassWords += (uint32_t)got;
  input->offset += (uint64_t)got * 4u;
  if ((uint32_t)got < count)
    *endOfInput = 1;
  return 1;
}

int read_trace_chunk(TraceInput *input, int *endOfInput)
{
  TraceRing *ring = input->ring;
  *endOfInput = 0;
  ring->lastPassWords = 0;

  const int fd = open(input->path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fprintf(stderr, "Couldn't open trace file %s (%s)\n", input->path, strerror(errno));
    return 0;
  }
  if (lseek(fd, (off_t)input->offset, SEEK_SET) == (off_t)-1) {
    fprintf(stderr, "Couldn't seek trace file %s to offset %llu (%s)\n", input->path,
            (unsigned long long)input->offset, strerror(errno));
    close(fd);
    return 0;
  }

  /* The free part runs up to the read index, or to the end of the array and
   * then, when that read was complete, on from the start. */
  const uint32_t first = ring->writeIndex < ring->readIndex ? ring->readIndex - ring->writeIndex
                                                            : ring->size - ring->writeIndex;
  int ok = fill(input, fd, first, endOfInput);
  if (ok && !*endOfInput && ring->writeIndex < ring->readIndex)
    ok = fill(input, fd, ring->readIndex - ring->writeIndex, endOfInput);

  close(fd);
  return ok;
}
