/* Digit writers for the conversions nearly every record uses. They work on
 * whole words instead of one digit per step, and may store
 * up to HTB_DIGITS_OVERRUN bytes past the text they produce: callers write
 * into a buffer with that much room to spare. */
#ifndef KSX_HTB_DIGITS_H
#define KSX_HTB_DIGITS_H

#include <stdint.h>
#include <string.h>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

#define HTB_DIGITS_OVERRUN 16u

/* Widest text a 32-bit value takes in decimal, sign included. */
#define HTB_DECIMAL_MAX 11u

/* Stores the eight bytes of `x` with its least significant byte first. */
static inline void htb_store_le64(char *p, uint64_t x)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  x = __builtin_bswap64(x);
#endif
  memcpy(p, &x, 8);
}

/* A value's ten decimal digits in three parts: the value divided by 10^8
 * (at most 42), then the rest's two four-digit halves. Both divisions start
 * from the value's tenth-thousandths, so they run side by side. */
typedef struct HtbDecimalParts {
  uint32_t top;
  uint32_t high;
  uint32_t low;
} HtbDecimalParts;

static inline HtbDecimalParts htb_decimal_parts(uint32_t value)
{
  const uint32_t thousandths = value / 10000u;
  const uint32_t top = thousandths / 10000u;
  const HtbDecimalParts parts = {top, thousandths - top * 10000u, value - thousandths * 10000u};
  return parts;
}

#if defined(__SSE2__) && defined(__x86_64__)
/* The eight digits of two four-digit halves as characters, the first in the
 * least significant byte. Each half is copied into four 16-bit lanes, which
 * divide it by 1000, 100, 10 and 1 through multiplications by scaled
 * reciprocals (exact below 10^4); a lane minus ten times its left neighbour
 * is a digit. */
static inline uint64_t htb_eight_digits(uint32_t high, uint32_t low)
{
  __m128i x = _mm_cvtsi32_si128((int)(high | low << 16));
  x = _mm_slli_epi16(x, 2);
  x = _mm_unpacklo_epi16(x, x);
  x = _mm_unpacklo_epi32(x, x);
  x = _mm_mulhi_epu16(x, _mm_setr_epi16(8389, 5243, 13108, (short)32768, 8389, 5243, 13108,
                                        (short)32768));
  x = _mm_mulhi_epu16(x, _mm_setr_epi16(1 << 7, 1 << 11, 1 << 13, (short)(1 << 15), 1 << 7,
                                        1 << 11, 1 << 13, (short)(1 << 15)));
  x = _mm_sub_epi16(x, _mm_slli_epi64(_mm_mullo_epi16(x, _mm_set1_epi16(10)), 16));
  return (uint64_t)_mm_cvtsi128_si64(_mm_add_epi8(_mm_packus_epi16(x, x), _mm_set1_epi8('0')));
}
#else
/* The same in the lanes of one word: four-, two- and one-digit parts split
 * at a time, the quotients from multiplying by scaled reciprocals. */
static inline uint64_t htb_eight_digits(uint32_t high, uint32_t low)
{
  uint64_t x = (uint64_t)high | (uint64_t)low << 32;
  uint64_t quotient = ((x * 10486u) >> 20) & 0x0000007f0000007full; /* lane / 100 */
  x = quotient | (x - quotient * 100u) << 16;
  quotient = ((x * 103u) >> 10) & 0x000f000f000f000full; /* lane / 10 */
  x = quotient | (x - quotient * 10u) << 8;
  return x + 0x3030303030303030ull;
}
#endif

/* The first two of ten digits: the value's part above 10^8, at most 42. */
static inline uint64_t htb_top_two_digits(uint32_t top)
{
  static const char pairs[] = "000102030405060708091011121314151617181920212223242526272829"
                              "30313233343536373839404142";
  const unsigned char *pair = (const unsigned char *)pairs + 2u * top;
  return (uint64_t)pair[0] | (uint64_t)pair[1] << 8;
}

/* The value as exactly ten decimal digits, leading zeros included. */
static inline void htb_put_ten_digits(char *p, uint32_t value)
{
  const HtbDecimalParts parts = htb_decimal_parts(value);
  htb_store_le64(p, htb_top_two_digits(parts.top));
  htb_store_le64(p + 2, htb_eight_digits(parts.high, parts.low));
}

/* Number of decimal digits of the value; 1 for 0. */
static inline uint32_t htb_decimal_length(uint32_t value)
{
  /* The bit length gives the digit count or one less; the table tells which. */
  static const uint32_t thresholds[10] = {0u,      10u,      100u,      1000u,      10000u,
                                          100000u, 1000000u, 10000000u, 100000000u, 1000000000u};
  const uint32_t bits = 32u - (uint32_t)__builtin_clz(value | 1u);
  const uint32_t guess = (bits * 1233u) >> 12;
  return guess + (value >= thresholds[guess]);
}

/* The value's `length` = htb_decimal_length(value) digits: the last
 * `length` of its ten, without a branch on the length. Stores 16 bytes. */
static inline char *htb_put_decimal_digits(char *p, uint32_t value, uint32_t length)
{
  const HtbDecimalParts parts = htb_decimal_parts(value);
  const uint32_t topLength = length > 8u ? length - 8u : 0u;
  const uint32_t lowLength = length - topLength;
  htb_store_le64(p, htb_top_two_digits(parts.top) >> (8u * (2u - topLength)));
  htb_store_le64(p + topLength,
                 htb_eight_digits(parts.high, parts.low) >> (8u * (8u - lowLength)));
  return p + length;
}

#if defined(__SSE2__) && defined(__x86_64__)
/* Sixteen hex digits of the pair, `high`'s first, in one vector: the bytes
 * most significant first, each split into its two nibbles side by side. */
static inline void htb_put_hex16(char *p, uint32_t high, uint32_t low, int upper)
{
  const uint64_t bytes = __builtin_bswap64((uint64_t)high << 32 | low);
  const __m128i x = _mm_cvtsi64_si128((long long)bytes);
  const __m128i nibble = _mm_set1_epi8(0x0f);
  const __m128i digits = _mm_unpacklo_epi8(_mm_and_si128(_mm_srli_epi16(x, 4), nibble),
                                           _mm_and_si128(x, nibble));
  const __m128i letters = _mm_and_si128(_mm_cmpgt_epi8(digits, _mm_set1_epi8(9)),
                                        _mm_set1_epi8(upper ? 'A' - '0' - 10 : 'a' - '0' - 10));
  _mm_storeu_si128((__m128i *)(void *)p,
                   _mm_add_epi8(_mm_add_epi8(digits, letters), _mm_set1_epi8('0')));
}
#define HTB_HAVE_VECTOR_HEX16 1
#endif

/* Eight hex digits, the most significant first. Each nibble is spread into a
 * byte of its own, then all eight become characters at once. */
static inline void htb_put_hex8(char *p, uint32_t value, int upper)
{
  uint64_t x = value;
  x = ((x << 16) | x) & 0x0000ffff0000ffffull;
  x = ((x << 8) | x) & 0x00ff00ff00ff00ffull;
  x = ((x << 4) | x) & 0x0f0f0f0f0f0f0f0full;
  const uint64_t letters = ((x + 0x0606060606060606ull) >> 4) & 0x0101010101010101ull;
  x += 0x3030303030303030ull + letters * (upper ? 'A' - '0' - 10 : 'a' - '0' - 10);
  /* Byte k holds nibble k; the first character is the last nibble. */
  htb_store_le64(p, __builtin_bswap64(x));
}

#ifndef HTB_HAVE_VECTOR_HEX16
static inline void htb_put_hex16(char *p, uint32_t high, uint32_t low, int upper)
{
  htb_put_hex8(p, high, upper);
  htb_put_hex8(p + 8, low, upper);
}
#endif

#endif
