/* The printf-style integer conversions that trace format texts may use, and a
 * formatter for them that writes into memory instead of going through printf. */
#ifndef KSX_HTB_CONVERSION_H
#define KSX_HTB_CONVERSION_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Rendering looks this far past a '%' for the letter that ends its conversion. */
#define HTB_CONVERSION_SCAN 128u

/* Width and precision are kept to four digits so one conversion stays small. */
#define HTB_CONVERSION_MAX_FIELD 9999
/* Longest text one conversion can produce: the field, a sign or "0x" prefix. */
#define HTB_CONVERSION_MAX_OUTPUT (HTB_CONVERSION_MAX_FIELD + 16)

enum {
  HTB_FLAG_LEFT = 1,   /* '-' */
  HTB_FLAG_PLUS = 2,   /* '+' */
  HTB_FLAG_SPACE = 4,  /* ' ' */
  HTB_FLAG_ALT = 8,    /* '#' */
  HTB_FLAG_ZERO = 16   /* '0' */
};

typedef struct HtbIntConversion {
  unsigned flags;
  int width;     /* 0 when none is given */
  int precision; /* -1 when none is given */
  char letter;   /* one of d i o u x X */
} HtbIntConversion;

/* Parses the conversion whose text starts right after a '%': flags, a width
 * and a precision of at most four digits each, and one of the letters
 * d i o u x X ('#' only with o, x and X, where its meaning is defined).
 * Returns the number of characters taken, letter included, or 0 when the text
 * is anything else (another letter, a length modifier, '*', "%%", ...). */
size_t htb_parse_int_conversion(const char *text, size_t length, HtbIntConversion *out);

/* Writes the word as printf would print it through the conversion, with the
 * word passed as a 32-bit int ("%d" and "%i" show it signed). `out` must hold
 * HTB_CONVERSION_MAX_OUTPUT bytes; returns the number written (no terminator). */
size_t htb_format_int(char *out, const HtbIntConversion *conv, uint32_t word);

#ifdef __cplusplus
}
#endif

#endif
