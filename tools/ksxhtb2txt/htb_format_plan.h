/* A format table prepared for decoding: each row's text split into its
 * conversions, and a lookup from record ids to rows. */
#ifndef KSX_HTB_FORMAT_PLAN_H
#define KSX_HTB_FORMAT_PLAN_H

#include <stddef.h>
#include <stdint.h>

#include "htb_conversion.h"
#include "htb_format_table.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Format texts are kept with this much zero padding so literal text can be
 * copied in whole blocks. */
#define HTB_COPY_BLOCK 32u

/* Width up to which the decimal forms pad; padding is written in one store. */
#define HTB_DECIMAL_PAD_MAX 16

/* How a conversion is printed: the common forms have their own code. The
 * decimal ones are d, i or u with no precision, no flag but '0' and a width
 * up to HTB_DECIMAL_PAD_MAX: "%d", "%u", "%010u", "%03d". */
typedef enum HtbForm {
  HTB_FORM_UNSUPPORTED, /* reported, never printed */
  HTB_FORM_GENERIC,
  HTB_FORM_HEX8_LOWER, /* exactly eight hex digits: "%08x", "%8.8x" */
  HTB_FORM_HEX8_UPPER, /* "%08X", "%8.8X" */
  HTB_FORM_HEX16_LOWER, /* two of HEX8_LOWER with nothing between: "%08x%08x" */
  HTB_FORM_HEX16_UPPER, /* "%08X%08X" */
  HTB_FORM_SIGNED,     /* "%d", "%5i" */
  HTB_FORM_SIGNED_ZEROS, /* "%03d" */
  HTB_FORM_UNSIGNED,
  HTB_FORM_UNSIGNED_ZEROS /* "%010u" */
} HtbForm;

/* One conversion of a format text and the literal text before it; a
 * HEX16 piece stands for two conversions. */
typedef struct HtbPiece {
  uint32_t segmentStart;  /* offset of the literal text in the format */
  uint32_t literalLength; /* up to the '%' */
  uint32_t segmentLength; /* through the conversion letter */
  /* What is printed before the conversion: literalToWrite bytes from the
   * row's lead + literalStart. That is the literal text, none of it for an
   * unsupported conversion (its text goes to the message only), and for the
   * first piece the lead "-GROUP> " before it. */
  uint32_t literalStart;
  uint32_t literalToWrite;
  uint32_t maxOutput;      /* longest text the conversion can produce */
  uint32_t arg;            /* index of the first argument word it prints */
  HtbForm form;
  HtbIntConversion conv;
} HtbPiece;

typedef struct HtbRowPlan {
  const char *lead; /* "-GROUP> ", then the padded copy of the format text */
  uint32_t leadLength;
  uint32_t firstPiece;
  uint32_t pieceCount;
  uint32_t conversionCount; /* argument words the text takes */
  /* Records with at least this many argument words render on the fast path:
   * conversionCount, or UINT32_MAX when a conversion is unsupported. */
  uint32_t fastArgCount;
  /* The literal text after the last conversion as printed: tailToWrite bytes
   * from lead + tailFrom, the lead included when no piece prints it. */
  uint32_t tailFrom;
  uint32_t tailToWrite;
  uint32_t nextSameKey; /* row + 1 of the next row sharing the lookup key */
  size_t maxOutput;     /* longest line a record of this row produces */
} HtbRowPlan;

typedef struct HtbFormatPlan {
  const HTBFormatEntry *table;
  size_t matchableRows; /* every row before the sentinel */
  HtbRowPlan *rows;
  HtbPiece *pieces;
  char *texts;
  uint32_t *firstByKey; /* row + 1 of the first row whose id has this low half */
  /* Bits every matchable id has alike: a word that differs in them is no id. */
  uint32_t commonMask;
  uint32_t commonBits;
  size_t longestLine; /* the largest of the rows' maxOutput */
} HtbFormatPlan;

/* The row's padded copy of its format text. */
static inline const char *htb_row_text(const HtbRowPlan *row)
{
  return row->lead + row->leadLength;
}

/* Prepares the table, whose last row is the end sentinel that no record
 * matches. Returns 0, or -1 when memory runs out. */
int htb_format_plan_init(HtbFormatPlan *plan, const HTBFormatEntry *table, size_t rows);
void htb_format_plan_release(HtbFormatPlan *plan);

/* Index of the first row whose id equals the word, or -1. */
static inline long htb_format_plan_find(const HtbFormatPlan *plan, uint32_t word)
{
  if ((word & plan->commonMask) != plan->commonBits)
    return -1;
  for (uint32_t r = plan->firstByKey[word & 0xffffu]; r != 0; r = plan->rows[r - 1].nextSameKey)
    if (plan->table[r - 1].id == word)
      return (long)r - 1;
  return -1;
}

#ifdef __cplusplus
}
#endif

#endif
