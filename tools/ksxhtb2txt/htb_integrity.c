/*
 * Walks a format table and stops at the first row that breaks a rule, after reporting it. A row's
 * count, the '%' signs in its text and the argument bits of its id must agree; the id must be
 * distinct, its group must have a name, and htb_parse_int_conversion must accept each conversion
 * in the text.
 */
#include "htb_integrity.h"

#include <string.h>

#include "htb_conversion.h"

static int count_percent(const char *text)
{
  int count = 0;
  for (; *text; ++text)
    count += *text == '%';
  return count;
}

/* Every conversion must be one the decoder formats itself; anything else
 * (strings, floats, length modifiers, "%%") would print garbage or worse.
 * Returns the offending conversion's '%' or NULL. */
static const char *first_unsupported_conversion(const char *text)
{
  for (const char *p = strchr(text, '%'); p; p = strchr(p, '%')) {
    HtbIntConversion conv;
    const size_t taken = htb_parse_int_conversion(p + 1, strlen(p + 1), &conv);
    if (taken == 0)
      return p;
    p += 1 + taken;
  }
  return NULL;
}

int htb_integrity_check(const HTBFormatEntry *table, size_t rows, FILE *diag)
{
  /* With no rows, or just the sentinel, nothing is examined and the table passes. */
  const size_t checked = rows > 0 ? rows - 1 : 0;
  const uint32_t argsMask = 0xfu << 16;

  for (size_t i = 0; i < checked; ++i) {
    const HTBFormatEntry *row = &table[i];

    const int percents = count_percent(row->format);
    if (percents != (int)row->argCount) {
      fprintf(diag,
              "Integrity Check FAIL: %s has %d arguments but only %d are specified. "
              "Please fix.\n",
              row->name, percents, (int)row->argCount);
      return 0;
    }

    int equal = 0;
    /* The row also meets itself, so 1 means unique. Argument bits are masked out: 0x70011001 and
       0x70021001 would count as the same id. */
    for (size_t j = 0; j < checked; ++j)
      equal += (table[j].id & ~argsMask) == (row->id & ~argsMask);
    if (equal != 1) {
      fprintf(diag,
              "Integrity Check FAIL: %s id %x is not unique, there are %d more. Please fix.\n",
              row->name, row->id, equal - 1);
      return 0;
    }

    if (HTB_ID_ARGS(row->id) != row->argCount) {
      fprintf(diag,
              "Integrity Check FAIL: %s id %x carries %u arguments but %u are specified. "
              "Please fix.\n",
              row->name, row->id, HTB_ID_ARGS(row->id), row->argCount);
      return 0;
    }

    if (HTB_ID_GROUP(row->id) >= HTBGroupCount) {
      fprintf(diag, "Integrity Check FAIL: %s id %x has group %u, which has no name. Please fix.\n",
              row->name, row->id, HTB_ID_GROUP(row->id));
      return 0;
    }

    const char *bad = first_unsupported_conversion(row->format);
    if (bad) {
      /* Show the conversion up to its letter, not the rest of the text. */
      size_t shown = 1 + strcspn(bad + 1, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ%\n");
      /* Takes in the stopping letter: for "%5.2f" the span is 1 + 3, and this makes it 5. A
         newline stays out so the message keeps to one line. */
      if (bad[shown] != '\0' && bad[shown] != '\n')
        ++shown;
      fprintf(diag, "Integrity Check FAIL: %s uses the unsupported conversion %.*s. Please fix.\n",
              row->name, (int)shown, bad);
      return 0;
    }
  }
  return 1;
}
