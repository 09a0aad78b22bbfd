#include "htb_render.h"

#include <string.h>

#include "htb_digits.h"

_Static_assert(HTB_RENDER_OVERRUN >= HTB_COPY_BLOCK && HTB_RENDER_OVERRUN >= HTB_DIGITS_OVERRUN &&
                   HTB_RENDER_OVERRUN >= HTB_DECIMAL_PAD_MAX,
               "the writers below store at most HTB_RENDER_OVERRUN bytes past their text");

/* Copies literal text in whole blocks, at least one even for no text: the
 * padded format texts and the reserved room leave space for the overrun. */
static inline char *put_literal(char *p, const char *text, size_t length)
{
  size_t i = 0;
  do
    memcpy(p + i, text + i, HTB_COPY_BLOCK);
  while ((i += HTB_COPY_BLOCK) < length);
  return p + length;
}

#define HTB_ALWAYS_INLINE static inline __attribute__((always_inline))

/* A decimal form (see HtbForm): the padding is stored whole, then partly
 * covered. Called with constant forms, so each gets its own plain code. */
HTB_ALWAYS_INLINE char *put_decimal(char *p, uint32_t word, uint32_t width, int isSigned,
                                    int zeros)
{
  const uint32_t negative = isSigned ? word >> 31 : 0u;
  const uint32_t magnitude = negative ? 0u - word : word;
  const uint32_t length = htb_decimal_length(magnitude);
  /* Without a branch: the lengths are as random as the words. */
  const int32_t room = (int32_t)width - (int32_t)(length + negative);
  const uint32_t pad = (uint32_t)(room & ~(room >> 31));
  if (zeros) {
    *p = '-';
    p += negative;
    memset(p, '0', HTB_DECIMAL_PAD_MAX);
    p += pad;
  } else {
    memset(p, ' ', HTB_DECIMAL_PAD_MAX);
    p += pad;
    *p = '-';
    p += negative;
  }
  return htb_put_decimal_digits(p, magnitude, length);
}

/* "%010u:%5u" with the second header word, then the first. */
HTB_ALWAYS_INLINE char *put_header(char *p, uint32_t header1, uint32_t header2)
{
  htb_put_ten_digits(p, header2);
  p[10] = ':';
  return put_decimal(p + 11, header1, 5, 0, 0);
}

/* The argument word at `index`; with `bounded`, 0 past the record's own
 * words, never a word of the next record. */
HTB_ALWAYS_INLINE uint32_t argument(const uint32_t *args, uint32_t argCount, uint32_t index,
                                    int bounded)
{
  return !bounded || index < argCount ? args[index] : 0u;
}

/* The pieces of a row, each its literal text and its conversion. Inlined
 * twice: for records that carry every word the row takes, and for the rare
 * ones that carry fewer. */
HTB_ALWAYS_INLINE char *put_pieces(char *p, FILE *diag, const HtbRowPlan *row, const HtbPiece *piece,
                                   uint32_t count, const uint32_t *args, uint32_t argCount,
                                   int bounded)
{
  for (const HtbPiece *const end = piece + count; piece != end; ++piece) {
    p = put_literal(p, row->lead + piece->literalStart, piece->literalToWrite);
    const uint32_t word = argument(args, argCount, piece->arg, bounded);
    const uint32_t width = (uint32_t)piece->conv.width;
    switch (piece->form) {
    case HTB_FORM_HEX8_LOWER:
      htb_put_hex8(p, word, 0);
      p += 8;
      break;
    case HTB_FORM_HEX8_UPPER:
      htb_put_hex8(p, word, 1);
      p += 8;
      break;
    case HTB_FORM_HEX16_LOWER:
      htb_put_hex16(p, word, argument(args, argCount, piece->arg + 1, bounded), 0);
      p += 16;
      break;
    case HTB_FORM_HEX16_UPPER:
      htb_put_hex16(p, word, argument(args, argCount, piece->arg + 1, bounded), 1);
      p += 16;
      break;
    case HTB_FORM_SIGNED:
      p = put_decimal(p, word, width, 1, 0);
      break;
    case HTB_FORM_SIGNED_ZEROS:
      p = put_decimal(p, word, width, 1, 1);
      break;
    case HTB_FORM_UNSIGNED:
      p = put_decimal(p, word, width, 0, 0);
      break;
    case HTB_FORM_UNSIGNED_ZEROS:
      p = put_decimal(p, word, width, 0, 1);
      break;
    case HTB_FORM_GENERIC:
      p += htb_format_int(p, &piece->conv, word);
      break;
    case HTB_FORM_UNSUPPORTED:
    default:
      /* The whole segment, its literal text too, goes to the message only. */
      fprintf(diag, "Error processing arguments, type not recognized (fmt: %.*s)\n",
              (int)piece->segmentLength, row->text + piece->segmentStart);
      break;
    }
  }
  return p;
}

void htb_render_record(HtbOutput *out, FILE *diag, const HtbFormatPlan *plan, long rowIndex,
                       const uint32_t *record, uint32_t argCount)
{
  const HtbRowPlan *row = &plan->rows[rowIndex];
  const uint32_t *args = record + 3;
  const HtbPiece *pieces = plan->pieces + row->firstPiece;

  /* The row's longest line fits the buffer: one check covers the record. */
  char *const start = htb_output_reserve(out, row->maxOutput + HTB_RENDER_OVERRUN);
  char *p = put_header(start, record[1], record[2]);
  if (row->conversionCount <= argCount)
    p = put_pieces(p, diag, row, pieces, row->pieceCount, args, argCount, 0);
  else
    p = put_pieces(p, diag, row, pieces, row->pieceCount, args, argCount, 1);
  p = put_literal(p, row->lead + row->tailFrom, row->tailToWrite);
  out->length += (size_t)(p - start);
  if (row->conversionCount != argCount)
    fputs("Number or arguments read from buffer does not match the number of arguments this "
          "string takes. Trace is corrupted or the  ksxhtb2txt has hit a very rare case. This "
          "trace might be totally wrong.\n",
          diag);
}
