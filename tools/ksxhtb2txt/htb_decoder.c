#include "htb_decoder.h"

#include <stdlib.h>

#include "htb_format_plan.h"
#include "htb_output.h"
#include "htb_render.h"

#define HTB_OUTPUT_BUFFER (1u << 20)

struct HtbDecoder {
  HtbFormatPlan plan;
  HtbOutput out;
  FILE *diag;
};

HtbDecoder *htb_decoder_create(const HTBFormatEntry *table, size_t rows, FILE *out, FILE *diag)
{
  HtbDecoder *decoder = calloc(1, sizeof *decoder);
  if (!decoder)
    return NULL;
  decoder->diag = diag;
  if (htb_format_plan_init(&decoder->plan, table, rows) != 0) {
    htb_decoder_destroy(decoder);
    return NULL;
  }
  /* Any record's line fits the buffer whole, however long its format text. */
  size_t capacity = decoder->plan.longestLine + HTB_RENDER_OVERRUN;
  if (capacity < HTB_OUTPUT_BUFFER)
    capacity = HTB_OUTPUT_BUFFER;
  if (htb_output_init(&decoder->out, out, capacity) != 0) {
    htb_decoder_destroy(decoder);
    return NULL;
  }
  return decoder;
}

void htb_decoder_destroy(HtbDecoder *decoder)
{
  if (!decoder)
    return;
  htb_output_release(&decoder->out);
  htb_format_plan_release(&decoder->plan);
  free(decoder);
}

int htb_decoder_write_error(const HtbDecoder *decoder) { return decoder->out.error; }

int htb_decoder_flush(HtbDecoder *decoder) { return htb_output_flush(&decoder->out); }

void htb_decode_pass(HtbDecoder *decoder, TraceRing *ring)
{
  const uint32_t size = ring->size;
  const uint32_t *words = ring->words;
  const uint32_t available = trace_ring_available(ring);
  uint32_t position = ring->readIndex;
  uint32_t consumed = 0;
  int warned = 0;

  /* Test for the end before reading: a pass may hold no words at all. */
  while (consumed < available) {
    const uint32_t word = words[position];
    const long row = htb_format_plan_find(&decoder->plan, word);
    if (row < 0) {
      if ((word & HTB_ID_MARK_MASK) == HTB_ID_MARK && !warned) {
        fprintf(decoder->diag,
                "(!!!) WARN: Unrecognized id (%x). ksxhtb2txt may need to be updated!\n", word);
        warned = 1;
      }
      position = position + 1 == size ? 0 : position + 1;
      ++consumed;
      continue;
    }

    const uint32_t argCount = HTB_ID_ARGS(word);
    const uint32_t length = 3u + argCount;
    if (length > available - consumed) {
      ring->readIndex = position; /* finished by a later pass, or dropped */
      ring->lastPassWords = 0;
      return;
    }
    if (position + length <= size) {
      htb_render_record(&decoder->out, decoder->diag, &decoder->plan, row, words + position, argCount);
    } else {
      uint32_t record[HTB_MAX_RECORD_WORDS];
      for (uint32_t i = 0; i < length; ++i)
        record[i] = words[(position + i) % size];
      htb_render_record(&decoder->out, decoder->diag, &decoder->plan, row, record, argCount);
    }
    /* The next record starts right after this one's own words, however
     * many of them its format text took. */
    position += length; /* less than twice the size: length <= available <= size */
    if (position >= size)
      position -= size;
    consumed += length;
  }
  ring->readIndex = ring->writeIndex;
  ring->lastPassWords = 0; /* equal indices now mean an empty ring */
}
