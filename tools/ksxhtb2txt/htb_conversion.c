/*
 * Turns the text after a '%' into a small record of flags, width, precision and letter, then
 * prints 32-bit words through that record. The parser fills the caller's record only once the
 * whole conversion is accepted. The formatter checks nothing again: it relies on the parser's
 * four-digit limits and known letters to stay within the output size. It works out the lengths of
 * all parts first, then writes them from left to right.
 */
#include "htb_conversion.h"

#include <string.h>

static int is_digit(char c) { return c >= '0' && c <= '9'; }

/* Reads up to four digits; a fifth one makes the field unsupported. */
static size_t parse_field(const char *text, size_t length, size_t at, int *value, int *ok)
{
  /* No digits at all gives 0, so a lone '.' means precision 0. */
  int v = 0;
  size_t n = 0;
  while (at + n < length && is_digit(text[at + n])) {
    if (n == 4) {
      *ok = 0;
      return n;
    }
    v = v * 10 + (text[at + n] - '0');
    ++n;
  }
  *value = v;
  return n;
}

size_t htb_parse_int_conversion(const char *text, size_t length, HtbIntConversion *out)
{
  HtbIntConversion conv = {0, 0, -1, 0};
  size_t at = 0;
  int ok = 1;

  /* Flags may repeat and come in any order. A leading 0 is taken here, so "08x" yields the zero
     flag and width 8. */
  for (; at < length; ++at) {
    const char c = text[at];
    if (c == '-') conv.flags |= HTB_FLAG_LEFT;
    else if (c == '+') conv.flags |= HTB_FLAG_PLUS;
    else if (c == ' ') conv.flags |= HTB_FLAG_SPACE;
    else if (c == '#') conv.flags |= HTB_FLAG_ALT;
    else if (c == '0') conv.flags |= HTB_FLAG_ZERO;
    else break;
  }
  at += parse_field(text, length, at, &conv.width, &ok);
  if (at < length && text[at] == '.') {
    ++at;
    at += parse_field(text, length, at, &conv.precision, &ok);
  }
  /* The terminator is tested separately because strchr would find it at the end of the letter
     list. */
  if (!ok || at >= length || at >= HTB_CONVERSION_SCAN || text[at] == '\0' ||
      !strchr("diouxX", text[at]))
    return 0;
  conv.letter = text[at];
  if ((conv.flags & HTB_FLAG_ALT) && conv.letter != 'o' && conv.letter != 'x' &&
      conv.letter != 'X')
    return 0;
  *out = conv;
  return at + 1;
}

/* Writes the digits of `value` backwards into the end of `digits`; returns
 * how many. The bases get their own loops so they divide by constants. */
static size_t reverse_digits(char *end, uint32_t value, char letter)
{
  /* The loops test after writing, so the value 0 still yields one digit. */
  char *p = end;
  switch (letter) {
  case 'x':
    do { *--p = "0123456789abcdef"[value & 15u]; value >>= 4; } while (value != 0);
    break;
  case 'X':
    do { *--p = "0123456789ABCDEF"[value & 15u]; value >>= 4; } while (value != 0);
    break;
  case 'o':
    do { *--p = (char)('0' + (value & 7u)); value >>= 3; } while (value != 0);
    break;
  default:
    do { *--p = (char)('0' + value % 10u); value /= 10u; } while (value != 0);
    break;
  }
  return (size_t)(end - p);
}

static char *fill(char *p, char c, size_t n)
{
  while (n-- > 0)
    *p++ = c;
  return p;
}

size_t htb_format_int(char *out, const HtbIntConversion *conv, uint32_t word)
{
  const int isSigned = conv->letter == 'd' || conv->letter == 'i';
  /* Two characters suffice: a sign occurs only with d and i, "0x" only with x and X. */
  char prefix[2];
  size_t prefixLength = 0;
  /* The longest case is octal, where 0xffffffff takes 11 digits. */
  char digitBuffer[12];
  char *const digitsEnd = digitBuffer + sizeof digitBuffer;
  size_t digitCount = 0;
  uint32_t magnitude = word;

  if (isSigned && (word & 0x80000000u)) {
    /* Unsigned negation also handles 0x80000000, giving 2147483648 without signed overflow. */
    magnitude = 0u - word;
    prefix[prefixLength++] = '-';
  } else if (isSigned && (conv->flags & HTB_FLAG_PLUS)) {
    prefix[prefixLength++] = '+';
  } else if (isSigned && (conv->flags & HTB_FLAG_SPACE)) {
    prefix[prefixLength++] = ' ';
  }
  if ((conv->flags & HTB_FLAG_ALT) && (conv->letter == 'x' || conv->letter == 'X') && word != 0) {
    prefix[prefixLength++] = '0';
    prefix[prefixLength++] = conv->letter;
  }

  /* Precision 0 with the value 0 prints no digits at all. */
  if (magnitude != 0 || conv->precision != 0)
    digitCount = reverse_digits(digitsEnd, magnitude, conv->letter);
  const char *digits = digitsEnd - digitCount;

  /* The sign is tested before the cast, as -1 would become a huge size. */
  size_t zeros = conv->precision > 0 && (size_t)conv->precision > digitCount
                     ? (size_t)conv->precision - digitCount
                     : 0;
  /* '#' with 'o' makes the first digit a 0. */
  if ((conv->flags & HTB_FLAG_ALT) && conv->letter == 'o' && zeros == 0 &&
      (digitCount == 0 || digits[0] != '0'))
    zeros = 1;

  const size_t body = prefixLength + zeros + digitCount;
  size_t pad = (size_t)conv->width > body ? (size_t)conv->width - body : 0;
  char *p = out;

  /* An explicit precision cancels the zero flag: "%08.3d" prints 5 as five spaces and 005. */
  if (!(conv->flags & HTB_FLAG_LEFT) &&
      !((conv->flags & HTB_FLAG_ZERO) && conv->precision < 0)) {
    p = fill(p, ' ', pad);
    pad = 0;
  }
  for (size_t i = 0; i < prefixLength; ++i)
    *p++ = prefix[i];
  /* Padding left here is zero padding: "%06d" of -42 has 3 to fill and gives -00042. */
  if (!(conv->flags & HTB_FLAG_LEFT)) {
    zeros += pad; /* zero padding goes between the prefix and the digits */
    pad = 0;
  }
  p = fill(p, '0', zeros);
  for (size_t i = 0; i < digitCount; ++i)
    *p++ = digits[i];
  /* Only left-justified text still has padding at this point. */
  p = fill(p, ' ', pad);
  return (size_t)(p - out);
}
