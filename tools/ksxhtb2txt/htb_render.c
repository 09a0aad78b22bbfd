#include "htb_render.h"

#include <string.h>

/* "%010u:%5u-%s> " with the second header word, the first and the group. */
static void write_header(HtbOutput *out, uint32_t header1, uint32_t header2, const char *name,
                         size_t nameLength)
{
  char *start = htb_output_reserve(out, 32 + nameLength);
  char *p = start;

  /* A 32-bit value has at most ten digits: "%010u" is always ten wide. */
  for (int i = 9; i >= 0; --i) {
    p[i] = (char)('0' + header2 % 10u);
    header2 /= 10u;
  }
  p += 10;
  *p++ = ':';

  char digits[10];
  int n = 0;
  do {
    digits[n++] = (char)('0' + header1 % 10u);
    header1 /= 10u;
  } while (header1 != 0);
  for (int pad = 5 - n; pad > 0; --pad)
    *p++ = ' ';
  while (n > 0)
    *p++ = digits[--n];

  *p++ = '-';
  memcpy(p, name, nameLength);
  p += nameLength;
  *p++ = '>';
  *p++ = ' ';
  out->length += (size_t)(p - start);
}

/* Copies literal text in whole blocks: both the padded format texts and the
 * output reservation leave room for the overrun. */
static void write_literal(HtbOutput *out, const char *text, size_t length)
{
  if (length > HTB_CONVERSION_MAX_OUTPUT) {
    htb_output_write(out, text, length);
    return;
  }
  char *p = htb_output_reserve(out, length + HTB_COPY_BLOCK);
  for (size_t i = 0; i < length; i += HTB_COPY_BLOCK)
    memcpy(p + i, text + i, HTB_COPY_BLOCK);
  out->length += length;
}

static void write_conversion(HtbOutput *out, const HtbPiece *piece, uint32_t word)
{
  char *p = htb_output_reserve(out, HTB_CONVERSION_MAX_OUTPUT);
  switch (piece->form) {
  case HTB_FORM_HEX8: {
    const char *digits = piece->conv.letter == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    for (int i = 7; i >= 0; --i, word >>= 4)
      p[i] = digits[word & 15u];
    out->length += 8;
    break;
  }
  case HTB_FORM_DECIMAL: {
    char digits[11];
    int n = 0;
    if (piece->conv.letter != 'u' && (word & 0x80000000u)) {
      *p++ = '-';
      ++out->length;
      word = 0u - word;
    }
    do {
      digits[n++] = (char)('0' + word % 10u);
      word /= 10u;
    } while (word != 0);
    out->length += (size_t)n;
    while (n > 0)
      *p++ = digits[--n];
    break;
  }
  default:
    out->length += htb_format_int(p, &piece->conv, word);
  }
}

void htb_render_record(HtbOutput *out, FILE *diag, const HtbFormatPlan *plan, long rowIndex,
                       const uint32_t *record, uint32_t argCount)
{
  const HtbRowPlan *row = &plan->rows[rowIndex];
  const char *text = row->text;
  const uint32_t *args = record + 3;

  write_header(out, record[1], record[2], row->groupName, row->groupNameLength);
  for (uint32_t k = 0; k < row->pieceCount; ++k) {
    const HtbPiece *piece = &plan->pieces[row->firstPiece + k];
    if (piece->supported) {
      /* A conversion past the record's own words gets 0, never a word of
       * the next record. */
      write_literal(out, text + piece->segmentStart, piece->literalLength);
      write_conversion(out, piece, k < argCount ? args[k] : 0u);
    } else {
      /* The whole segment, its literal text too, goes to the message only. */
      fprintf(diag, "Error processing arguments, type not recognized (fmt: %.*s)\n",
              (int)piece->segmentLength, text + piece->segmentStart);
    }
  }
  write_literal(out, text + row->tailStart, row->tailLength);
  if (row->pieceCount != argCount)
    fputs("Number or arguments read from buffer does not match the number of arguments this "
          "string takes. Trace is corrupted or the  ksxhtb2txt has hit a very rare case. This "
          "trace might be totally wrong.\n",
          diag);
}

