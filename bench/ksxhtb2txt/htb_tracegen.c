/* Writes a host trace buffer file of the given size in MiB: records of every
 * format of the table with pseudo-random header and argument words, and now
 * and then an unknown word, the way a damaged trace looks. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "htb_format_table.h"

static uint32_t next_random(uint64_t *state)
{
  *state = *state * 6364136223846793005ull + 1442695040888963407ull;
  return (uint32_t)(*state >> 32);
}

int main(int argc, char **argv)
{
  if (argc != 3) {
    fprintf(stderr, "usage: %s FILE MIB\n", argv[0]);
    return 2;
  }
  const uint64_t words = (uint64_t)strtoull(argv[2], NULL, 10) * (1u << 20) / 4u;
  FILE *out = fopen(argv[1], "wb");
  if (!out) {
    perror(argv[1]);
    return 1;
  }
  uint64_t state = 20261217;
  const size_t rows = HTBFormatTableRows - 1;
  uint32_t record[HTB_MAX_RECORD_WORDS];
  for (uint64_t written = 0; written < words;) {
    uint32_t length;
    const uint32_t pick = next_random(&state);
    if (pick % 1000 == 0) {
      record[0] = pick; /* an unknown word */
      length = 1;
    } else {
      record[0] = HTBFormatTable[pick % rows].id;
      length = 3 + HTB_ID_ARGS(record[0]);
      for (uint32_t i = 1; i < length; ++i)
        record[i] = next_random(&state) >> (next_random(&state) % 32);
    }
    if (written + length > words)
      length = (uint32_t)(words - written);
    for (uint32_t i = 0; i < length; ++i) {
      const unsigned char bytes[4] = {(unsigned char)record[i], (unsigned char)(record[i] >> 8),
                                      (unsigned char)(record[i] >> 16),
                                      (unsigned char)(record[i] >> 24)};
      fwrite(bytes, 1, 4, out);
    }
    written += length;
  }
  if (fclose(out) != 0) {
    perror(argv[1]);
    return 1;
  }
  return 0;
}
