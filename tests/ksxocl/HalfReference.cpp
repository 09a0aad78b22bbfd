/*
 * Computes IEEE half results on the host as 16-bit patterns by going through exact integers. Each
 * arithmetic function settles NaN and infinity first, decodes the finite operands to a magnitude
 * times a power of two, combines them without loss and rounds once in encode. Division cannot be
 * exact, so it carries extra quotient bits and a flag for a nonzero remainder. Conversions to half
 * share encode, while toInteger rounds by the same rules itself. No state is kept between calls.
 */
#include "HalfReference.h"

#include <cmath>
#include <cstring>

namespace half_reference {
namespace {

using u128 = unsigned __int128;
using i128 = __int128;

constexpr uint16_t kSign = 0x8000, kInfinity = 0x7c00, kNan = 0x7e00, kLargest = 0x7bff;

// A finite value held without rounding. The sign is separate from the magnitude so that a negative
// zero survives.
struct Exact {
  bool negative = false;
  u128 magnitude = 0;  // value = magnitude * 2^exponent
  int exponent = 0;
};

bool isInf(uint16_t h) { return (h & 0x7fff) == kInfinity; }
bool negative(uint16_t h) { return h & kSign; }

// Only for finite input: an infinity or NaN would decode as an ordinary large number. Normals
// regain their implicit bit, so 0x3c00 gives 1024 * 2^-10 = 1; subnormals have none and share the
// exponent -24.
Exact decode(uint16_t h) {
  Exact e;
  e.negative = negative(h);
  unsigned field = (h >> 10) & 0x1f, fraction = h & 0x3ff;
  e.magnitude = field ? fraction | 0x400 : fraction;
  e.exponent = field ? int(field) - 25 : -24;
  return e;
}

int bitLength(u128 value) {
  int length = 0;
  while (value) {
    ++length;
    value >>= 1;
  }
  return length;
}

// Rounds magnitude * 2^exponent (plus a sliver below its last bit when `sticky`).
uint16_t encode(Exact value, bool sticky, Round round) {
  uint16_t sign = value.negative ? kSign : 0;
  // Zero has no top bit to measure, so it leaves here with its sign.
  if (value.magnitude == 0 && !sticky)
    return sign;
  int top = value.exponent + bitLength(value.magnitude) - 1;
  // The floor of -14 fixes the last bit at 2^-24 for subnormals, which therefore keep fewer than
  // 11 significant bits.
  int quantum = (top > -14 ? top : -14) - 10;  // exponent of the last kept bit
  u128 kept;
  // Where the discarded part lies relative to half a unit of the last kept bit; this and the
  // parity of kept decide the rounding.
  enum { Exactly, Below, Midway, Above } rest;
  if (value.exponent >= quantum) {
    kept = value.magnitude << (value.exponent - quantum);
    rest = sticky ? Below : Exactly;
  } else {
    int shift = quantum - value.exponent;
    // Avoids shifting past the 128-bit width. The smallest float subnormal, 2^-149, needs a shift
    // of 125 and lies far below the midpoint.
    if (shift > 120) {
      kept = 0;
      rest = Below;
    } else {
      kept = value.magnitude >> shift;
      u128 remainder = value.magnitude - (kept << shift);
      u128 midpoint = u128(1) << (shift - 1);
      rest = remainder == 0 ? (sticky ? Below : Exactly)
             : remainder < midpoint ? Below
             : remainder > midpoint ? Above
             : sticky ? Above : Midway;
    }
  }
  bool up = false;
  switch (round) {
  case Round::NearestEven:
    up = rest == Above || (rest == Midway && (kept & 1));
    break;
  case Round::TowardZero:
    break;
  case Round::Up:
    up = rest != Exactly && !value.negative;
    break;
  case Round::Down:
    up = rest != Exactly && value.negative;
    break;
  }
  // A carry out of 11 bits renormalizes. 65520 keeps 2047 with quantum 5, is midway and odd, so it
  // becomes 1024 with quantum 6, which the next test finds too large.
  if (up && ++kept == 0x800) {
    kept = 0x400;
    ++quantum;
  }
  bool overflow = kept >= 0x400 && quantum + 10 > 15;
  if (overflow) {
    bool toInfinity = round == Round::NearestEven ||
                      (round == Round::Up && !value.negative) ||
                      (round == Round::Down && value.negative);
    return sign | (toInfinity ? kInfinity : kLargest);
  }
  // Only subnormals and zero get here. One that rounded up to 0x400 goes on to the last line and
  // correctly becomes the smallest normal.
  if (kept < 0x400)
    return sign | uint16_t(kept);
  return sign | uint16_t(((quantum + 25) << 10) | (kept - 0x400));
}

Exact fromSigned(i128 value, int exponent) {
  Exact e;
  e.negative = value < 0;
  e.magnitude = e.negative ? u128(-value) : u128(value);
  e.exponent = exponent;
  return e;
}

// The exponent asked for must not exceed the value's own, or the shift count would be negative.
i128 scaled(const Exact &e, int exponent) {  // the value in units of 2^exponent
  i128 v = i128(e.magnitude << (e.exponent - exponent));
  return e.negative ? -v : v;
}

}  // namespace

bool isNan(uint16_t h) { return (h & 0x7c00) == 0x7c00 && (h & 0x3ff); }

double toDouble(uint16_t h) {
  if (isNan(h))
    return NAN;
  if (isInf(h))
    return negative(h) ? -INFINITY : INFINITY;
  Exact e = decode(h);
  double v = std::ldexp(double(e.magnitude), e.exponent);
  return e.negative ? -v : v;
}

uint16_t fromFloat(float value, Round round) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  uint16_t sign = (bits >> 31) ? kSign : 0;
  unsigned field = (bits >> 23) & 0xff, fraction = bits & 0x7fffff;
  if (field == 0xff)
    return fraction ? kNan : sign | kInfinity;
  Exact e;
  e.negative = sign;
  e.magnitude = field ? fraction | 0x800000 : fraction;
  e.exponent = field ? int(field) - 150 : -149;
  return encode(e, false, round);
}

uint16_t fromInteger(int64_t value, Round round) { return encode(fromSigned(value, 0), false, round); }

uint16_t add(uint16_t a, uint16_t b) {
  if (isNan(a) || isNan(b) || (isInf(a) && isInf(b) && negative(a) != negative(b)))
    return kNan;
  if (isInf(a))
    return a;
  if (isInf(b))
    return b;
  i128 sum = scaled(decode(a), -24) + scaled(decode(b), -24);
  // An exact zero sum is positive unless both operands are negative, so x + -x gives +0.
  if (sum == 0)
    return (negative(a) && negative(b)) ? kSign : 0;
  return encode(fromSigned(sum, -24), false, Round::NearestEven);
}

uint16_t mul(uint16_t a, uint16_t b) {
  uint16_t sign = (a ^ b) & kSign;
  if (isNan(a) || isNan(b))
    return kNan;
  if (isInf(a) || isInf(b))
    return ((a & 0x7fff) == 0 || (b & 0x7fff) == 0) ? kNan : sign | kInfinity;
  Exact x = decode(a), y = decode(b), p;
  p.negative = sign;
  p.magnitude = x.magnitude * y.magnitude;
  p.exponent = x.exponent + y.exponent;
  return encode(p, false, Round::NearestEven);
}

uint16_t div(uint16_t a, uint16_t b) {
  uint16_t sign = (a ^ b) & kSign;
  bool aZero = (a & 0x7fff) == 0, bZero = (b & 0x7fff) == 0;
  if (isNan(a) || isNan(b) || (isInf(a) && isInf(b)) || (aZero && bZero))
    return kNan;
  if (isInf(a) || bZero)
    return sign | kInfinity;
  if (isInf(b) || aZero)
    return sign;
  Exact x = decode(a), y = decode(b), q;
  q.negative = sign;
  // The 40 extra bits leave a quotient of at least 30 bits, so encode always has bits to discard
  // and the remainder flag only breaks ties or marks inexactness.
  u128 numerator = x.magnitude << 40;
  q.magnitude = numerator / y.magnitude;
  q.exponent = x.exponent - y.exponent - 40;
  return encode(q, numerator % y.magnitude != 0, Round::NearestEven);
}

uint16_t fma(uint16_t a, uint16_t b, uint16_t c) {
  uint16_t productSign = (a ^ b) & kSign;
  if (isNan(a) || isNan(b) || isNan(c))
    return kNan;
  bool productInf = isInf(a) || isInf(b);
  if (productInf && ((a & 0x7fff) == 0 || (b & 0x7fff) == 0))
    return kNan;
  if (productInf) {
    if (isInf(c) && negative(c) != bool(productSign))
      return kNan;
    return productSign | kInfinity;
  }
  if (isInf(c))
    return c;
  Exact x = decode(a), y = decode(b), p;
  p.negative = productSign;
  p.magnitude = x.magnitude * y.magnitude;
  p.exponent = x.exponent + y.exponent;
  // 2^-48 is the finest unit of a product of two halves, and the largest product needs about 80
  // bits, so the sum is exact. With 1 + 2^-11 as product and 2^-24 as c, the sum stays above the
  // midpoint and rounds to 0x3c01, not to the even 0x3c00.
  i128 sum = scaled(p, -48) + scaled(decode(c), -48);
  if (sum == 0)
    return (productSign && negative(c)) ? kSign : 0;
  return encode(fromSigned(sum, -48), false, Round::NearestEven);
}

// The clamped value is returned whether or not saturate is set; the flag only decides if defined
// stays true for NaN, infinities and out-of-range values.
int64_t toInteger(uint16_t h, Round round, bool saturate, int64_t lo, int64_t hi,
                  bool &defined) {
  defined = true;
  if (isNan(h)) {
    defined = saturate;
    return 0;
  }
  if (isInf(h)) {
    defined = saturate;
    return negative(h) ? lo : hi;
  }
  Exact e = decode(h);
  int64_t whole;
  if (e.exponent >= 0) {
    whole = int64_t(e.magnitude << e.exponent);
  } else {
    int shift = -e.exponent;
    u128 kept = e.magnitude >> shift;
    u128 remainder = e.magnitude - (kept << shift), midpoint = u128(1) << (shift - 1);
    bool up = false;
    switch (round) {
    // Rounding works on the magnitude, so Up and Down depend on the sign: -2.5 gives -2 to nearest
    // even and -3 down.
    case Round::NearestEven:
      up = remainder > midpoint || (remainder == midpoint && (kept & 1));
      break;
    case Round::TowardZero:
      break;
    case Round::Up:
      up = remainder && !e.negative;
      break;
    case Round::Down:
      up = remainder && e.negative;
      break;
    }
    whole = int64_t(kept + up);
  }
  if (e.negative)
    whole = -whole;
  // The range is tested after rounding: for 0 to 255, 255.5 toward zero is in range, but to
  // nearest even it becomes 256 and is clamped.
  if (whole < lo || whole > hi) {
    defined = saturate;
    return whole < lo ? lo : hi;
  }
  return whole;
}

}  // namespace half_reference
