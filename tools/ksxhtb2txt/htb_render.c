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

/* Each form's conversion is a function of its own, called through a table
 * by form: `args` holds the piece's words from piece->arg on. */
typedef char *(*HtbPutConversion)(char *p, const HtbPiece *piece, const uint32_t *args);

static char *put_hex8_lower(char *p, const HtbPiece *piece, const uint32_t *args)
{
  htb_put_hex8(p, args[piece->arg], 0);
  return p + 8;
}

static char *put_hex8_upper(char *p, const HtbPiece *piece, const uint32_t *args)
{
  htb_put_hex8(p, args[piece->arg], 1);
  return p + 8;
}

static char *put_hex16_lower(char *p, const HtbPiece *piece, const uint32_t *args)
{
  htb_put_hex16(p, args[piece->arg], args[piece->arg + 1], 0);
  return p + 16;
}

static char *put_hex16_upper(char *p, const HtbPiece *piece, const uint32_t *args)
{
  htb_put_hex16(p, args[piece->arg], args[piece->arg + 1], 1);
  return p + 16;
}

static char *put_signed(char *p, const HtbPiece *piece, const uint32_t *args)
{
  return put_decimal(p, args[piece->arg], (uint32_t)piece->conv.width, 1, 0);
}

static char *put_signed_zeros(char *p, const HtbPiece *piece, const uint32_t *args)
{
  return put_decimal(p, args[piece->arg], (uint32_t)piece->conv.width, 1, 1);
}

static char *put_unsigned(char *p, const HtbPiece *piece, const uint32_t *args)
{
  return put_decimal(p, args[piece->arg], (uint32_t)piece->conv.width, 0, 0);
}

static char *put_unsigned_zeros(char *p, const HtbPiece *piece, const uint32_t *args)
{
  return put_decimal(p, args[piece->arg], (uint32_t)piece->conv.width, 0, 1);
}

static char *put_generic(char *p, const HtbPiece *piece, const uint32_t *args)
{
  return p + htb_format_int(p, &piece->conv, args[piece->arg]);
}

static const HtbPutConversion kPutConversion[] = {
    [HTB_FORM_GENERIC] = put_generic,
    [HTB_FORM_HEX8_LOWER] = put_hex8_lower,
    [HTB_FORM_HEX8_UPPER] = put_hex8_upper,
    [HTB_FORM_HEX16_LOWER] = put_hex16_lower,
    [HTB_FORM_HEX16_UPPER] = put_hex16_upper,
    [HTB_FORM_SIGNED] = put_signed,
    [HTB_FORM_SIGNED_ZEROS] = put_signed_zeros,
    [HTB_FORM_UNSIGNED] = put_unsigned,
    [HTB_FORM_UNSIGNED_ZEROS] = put_unsigned_zeros,
};

/* The pieces and the tail for records that carry fewer words than the row
 * takes or whose row has an unsupported conversion. */
static char *put_pieces_checked(char *p, FILE *diag, const HtbRowPlan *row,
                                const HtbPiece *piece, const uint32_t *args, uint32_t argCount)
{
  for (const HtbPiece *const end = piece + row->pieceCount; piece != end; ++piece) {
    p = put_literal(p, row->lead + piece->literalStart, piece->literalToWrite);
    if (piece->form == HTB_FORM_UNSUPPORTED) {
      /* The whole segment, its literal text too, goes to the message only. */
      fprintf(diag, "Error processing arguments, type not recognized (fmt: %.*s)\n",
              (int)piece->segmentLength, htb_row_text(row) + piece->segmentStart);
      continue;
    }
    /* A conversion past the record's own words gets 0, never a word of the
     * next record. */
    const uint32_t words[2] = {piece->arg < argCount ? args[piece->arg] : 0u,
                               piece->arg + 1 < argCount ? args[piece->arg + 1] : 0u};
    HtbPiece fromWords = *piece;
    fromWords.arg = 0;
    p = kPutConversion[piece->form](p, &fromWords, words);
  }
  return put_literal(p, row->lead + row->tailFrom, row->tailToWrite);
}

/* One copy of the piece loop and the tail, for records that carry every
 * word of a row without unsupported conversions. The empty statement with a
 * different `site` number in every copy keeps the compiler from merging them. */
#define HTB_PIECE_LOOP(site)                                                           \
  for (const HtbPiece *const end = piece + row->pieceCount; piece != end; ++piece) {   \
    __asm__ volatile("" ::"i"(site));                                                  \
    p = put_literal(p, row->lead + piece->literalStart, piece->literalToWrite);        \
    p = kPutConversion[piece->form](p, piece, args);                                   \
  }                                                                                    \
  return put_literal(p, row->lead + row->tailFrom, row->tailToWrite);
#define HTB_PIECE_SITE(n) \
  case n:                 \
    HTB_PIECE_LOOP(n)
#define HTB_PIECE_SITES_8(n)                                                      \
  HTB_PIECE_SITE(8 * n + 0) HTB_PIECE_SITE(8 * n + 1) HTB_PIECE_SITE(8 * n + 2)    \
  HTB_PIECE_SITE(8 * n + 3) HTB_PIECE_SITE(8 * n + 4) HTB_PIECE_SITE(8 * n + 5)    \
  HTB_PIECE_SITE(8 * n + 6) HTB_PIECE_SITE(8 * n + 7)

/* Rows are random in a trace, so whichever branch first depends on the row
 * is mispredicted often. Here that is the one jump to the row's own copy of
 * the loop (rows share a copy only past 64): every branch inside a copy
 * then sees one row's fixed sequence of forms and is predicted from it. */
static char *put_pieces_by_row(char *p, const HtbRowPlan *row, const HtbPiece *piece,
                               const uint32_t *args, unsigned long rowIndex)
{
  switch (rowIndex % 64u) {
    HTB_PIECE_SITES_8(0) HTB_PIECE_SITES_8(1) HTB_PIECE_SITES_8(2) HTB_PIECE_SITES_8(3)
    HTB_PIECE_SITES_8(4) HTB_PIECE_SITES_8(5) HTB_PIECE_SITES_8(6) HTB_PIECE_SITES_8(7)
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
  if (argCount >= row->fastArgCount)
    p = put_pieces_by_row(p, row, pieces, args, (unsigned long)rowIndex);
  else
    p = put_pieces_checked(p, diag, row, pieces, args, argCount);
  out->length += (size_t)(p - start);
  if (row->conversionCount != argCount)
    fputs("Number or arguments read from buffer does not match the number of arguments this "
          "string takes. Trace is corrupted or the  ksxhtb2txt has hit a very rare case. This "
          "trace might be totally wrong.\n",
          diag);
}
