#include "htb_format_plan.h"

#include <stdlib.h>
#include <string.h>

#include "htb_digits.h"

static HtbForm form_of(const HtbIntConversion *conv)
{
  const unsigned flags = conv->flags;
  if ((conv->letter == 'x' || conv->letter == 'X') && (flags & ~(unsigned)HTB_FLAG_ZERO) == 0 &&
      ((flags == HTB_FLAG_ZERO && conv->width == 8 && conv->precision < 0) ||
       (conv->precision == 8 && conv->width <= 8)))
    return conv->letter == 'X' ? HTB_FORM_HEX8_UPPER : HTB_FORM_HEX8_LOWER;
  if ((conv->letter == 'd' || conv->letter == 'i' || conv->letter == 'u') &&
      (flags & ~(unsigned)HTB_FLAG_ZERO) == 0 && conv->width <= HTB_DECIMAL_PAD_MAX &&
      conv->precision < 0) {
    if (conv->letter == 'u')
      return flags ? HTB_FORM_UNSIGNED_ZEROS : HTB_FORM_UNSIGNED;
    return flags ? HTB_FORM_SIGNED_ZEROS : HTB_FORM_SIGNED;
  }
  return HTB_FORM_GENERIC;
}

static uint32_t larger(uint32_t a, uint32_t b) { return a > b ? a : b; }

/* Longest text the piece's conversion can produce. */
static uint32_t max_output_of(const HtbPiece *piece)
{
  const uint32_t width = (uint32_t)piece->conv.width;
  switch (piece->form) {
  case HTB_FORM_UNSUPPORTED:
    return 0;
  case HTB_FORM_HEX8_LOWER:
  case HTB_FORM_HEX8_UPPER:
    return 8;
  case HTB_FORM_HEX16_LOWER:
  case HTB_FORM_HEX16_UPPER:
    return 16;
  case HTB_FORM_SIGNED:
  case HTB_FORM_SIGNED_ZEROS:
  case HTB_FORM_UNSIGNED:
  case HTB_FORM_UNSIGNED_ZEROS:
    return larger(width, HTB_DECIMAL_MAX);
  case HTB_FORM_GENERIC:
  default: {
    /* Up to eleven octal digits, a 0 that '#' adds, a sign or "0x". */
    const uint32_t precision = piece->conv.precision > 0 ? (uint32_t)piece->conv.precision : 0;
    return larger(width, larger(precision, 11) + 3);
  }
  }
}

/* Splits a format text the way rendering walks it: each '%' starts a
 * conversion that ends at the first of "XdiouxXs" within HTB_CONVERSION_SCAN
 * characters. Only conversions the integer formatter knows are rendered; any
 * other is reported and skipped at decode time. Returns the piece count; with
 * `pieces` NULL it only counts. */
static uint32_t split_format(const char *format, HtbPiece *pieces, uint32_t *tailStart)
{
  uint32_t count = 0;
  size_t point = 0;
  const char *percent;
  while ((percent = strchr(format + point, '%')) != NULL) {
    const char *after = percent + 1;
    size_t scanned = 0;
    int found = 0;
    while (scanned < HTB_CONVERSION_SCAN && after[scanned] != '\0') {
      if (strchr("Xdiouxs", after[scanned])) {
        found = 1;
        break;
      }
      ++scanned;
    }
    /* Without a letter the conversion runs over what was scanned. */
    const size_t convLength = found ? scanned + 1 : scanned;
    const size_t segmentEnd = (size_t)(after - format) + convLength;
    if (pieces) {
      HtbPiece *piece = &pieces[count];
      piece->segmentStart = (uint32_t)point;
      piece->literalLength = (uint32_t)(percent - (format + point));
      piece->segmentLength = (uint32_t)(segmentEnd - point);
      const int supported = found && after[scanned] != 's' &&
                            htb_parse_int_conversion(after, convLength, &piece->conv) == convLength;
      piece->form = supported ? form_of(&piece->conv) : HTB_FORM_UNSUPPORTED;
      piece->literalToWrite = supported ? piece->literalLength : 0;
      piece->arg = count;
      piece->maxOutput = max_output_of(piece);
    }
    ++count;
    point = segmentEnd;
  }
  *tailStart = (uint32_t)point;
  return count;
}

/* Two eight-digit hex conversions of one case with no text between them
 * become one piece, printed in one go. Returns the new piece count. */
static uint32_t join_hex_pairs(HtbPiece *pieces, uint32_t count)
{
  uint32_t kept = 0;
  for (uint32_t k = 0; k < count; ++k) {
    HtbPiece piece = pieces[k];
    const int lower = piece.form == HTB_FORM_HEX8_LOWER;
    if ((lower || piece.form == HTB_FORM_HEX8_UPPER) && k + 1 < count &&
        pieces[k + 1].form == piece.form && pieces[k + 1].literalLength == 0) {
      piece.form = lower ? HTB_FORM_HEX16_LOWER : HTB_FORM_HEX16_UPPER;
      piece.segmentLength += pieces[k + 1].segmentLength;
      piece.maxOutput = max_output_of(&piece);
      ++k;
    }
    pieces[kept++] = piece;
  }
  return kept;
}

static const char *group_name(uint32_t id)
{
  const uint32_t group = HTB_ID_GROUP(id);
  return group < HTBGroupCount ? HTBGroupNames[group] : "";
}

/* Writes "-GROUP> " and the padded format text; lays out the row to match. */
static char *place_row_text(HtbRowPlan *row, const HTBFormatEntry *entry, char *at)
{
  const char *name = group_name(entry->id);
  const size_t nameLength = strlen(name);
  const size_t textLength = strlen(entry->format);
  row->lead = at;
  *at++ = '-';
  memcpy(at, name, nameLength);
  at += nameLength;
  *at++ = '>';
  *at++ = ' ';
  row->leadLength = (uint32_t)(nameLength + 3);
  memcpy(at, entry->format, textLength);
  return at + textLength + HTB_COPY_BLOCK;
}

/* Places each piece's literal text, and the tail (the tailLength bytes of
 * literal text from tailStart on after the last conversion), by the lead; the
 * first copy a record makes, that of the first piece or else of the tail,
 * starts at the lead and so prints it too. Sums up the longest line:
 * "%010u:%5u" of two words, the lead and the pieces. */
static void finish_row(HtbRowPlan *row, HtbPiece *pieces, uint32_t tailStart,
                       uint32_t tailLength)
{
  for (uint32_t k = 0; k < row->pieceCount; ++k)
    pieces[k].literalStart = row->leadLength + pieces[k].segmentStart;
  row->tailFrom = row->leadLength + tailStart;
  row->tailToWrite = tailLength;
  if (row->pieceCount == 0) {
    row->tailFrom = 0;
    row->tailToWrite += row->leadLength;
  } else {
    pieces[0].literalStart = 0;
    pieces[0].literalToWrite += row->leadLength;
  }
  row->fastArgCount = row->conversionCount;
  size_t longest = 21u + row->tailToWrite;
  for (uint32_t k = 0; k < row->pieceCount; ++k) {
    longest += pieces[k].literalToWrite + pieces[k].maxOutput;
    if (pieces[k].form == HTB_FORM_UNSUPPORTED)
      row->fastArgCount = UINT32_MAX;
  }
  row->maxOutput = longest;
}

int htb_format_plan_init(HtbFormatPlan *plan, const HTBFormatEntry *table, size_t rows)
{
  memset(plan, 0, sizeof *plan);
  plan->table = table;
  plan->matchableRows = rows > 0 ? rows - 1 : 0;

  uint32_t totalPieces = 0;
  size_t totalText = 0;
  for (size_t i = 0; i < plan->matchableRows; ++i) {
    uint32_t tail;
    totalPieces += split_format(table[i].format, NULL, &tail);
    totalText += 3 + strlen(group_name(table[i].id)) + strlen(table[i].format) + HTB_COPY_BLOCK;
  }
  plan->rows = calloc(plan->matchableRows + 1, sizeof *plan->rows);
  plan->pieces = calloc(totalPieces + 1, sizeof *plan->pieces);
  plan->texts = calloc(totalText + 1, 1);
  plan->firstByKey = calloc(0x10000u, sizeof *plan->firstByKey);
  if (!plan->rows || !plan->pieces || !plan->texts || !plan->firstByKey) {
    htb_format_plan_release(plan);
    return -1;
  }

  uint32_t nextPiece = 0;
  char *nextText = plan->texts;
  uint32_t allOnes = ~0u, anyOnes = 0;
  for (size_t i = plan->matchableRows; i-- > 0;) {
    HtbRowPlan *row = &plan->rows[i];
    nextText = place_row_text(row, &table[i], nextText);
    row->firstPiece = nextPiece;
    uint32_t tailStart;
    row->conversionCount = split_format(table[i].format, plan->pieces + nextPiece, &tailStart);
    row->pieceCount = join_hex_pairs(plan->pieces + nextPiece, row->conversionCount);
    finish_row(row, plan->pieces + nextPiece, tailStart,
               (uint32_t)strlen(table[i].format + tailStart));
    if (row->maxOutput > plan->longestLine)
      plan->longestLine = row->maxOutput;
    nextPiece += row->pieceCount;
    allOnes &= table[i].id;
    anyOnes |= table[i].id;
    /* Walking backwards leaves the first row in table order at the head. */
    const uint32_t key = table[i].id & 0xffffu;
    row->nextSameKey = plan->firstByKey[key];
    plan->firstByKey[key] = (uint32_t)i + 1;
  }
  plan->commonMask = ~(allOnes ^ anyOnes);
  plan->commonBits = allOnes & plan->commonMask;
  return 0;
}

void htb_format_plan_release(HtbFormatPlan *plan)
{
  free(plan->firstByKey);
  free(plan->texts);
  free(plan->pieces);
  free(plan->rows);
  memset(plan, 0, sizeof *plan);
}
