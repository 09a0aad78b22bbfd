/*
 * value_converters.c - float to half, normalised, small-float and fixed-point values.
 */
#include "value_converters.h"

#include <math.h>
#include <string.h>

/* Copies the bytes instead of casting a pointer, which would break the aliasing rules. */
static uint32_t Bits(float x)
{
    uint32_t b;
    memcpy(&b, &x, sizeof b);
    return b;
}

static float FromBits(uint32_t b)
{
    float x;
    memcpy(&x, &b, sizeof x);
    return x;
}

/* A magnitude of a small float with `mantissaBits` bits and the half's exponent bias: the
 * exponent and mantissa fields, and the dropped bits below them (top dropped bit first). */
typedef struct SmallFloat {
    uint32_t value;         /* exponent << mantissaBits | mantissa */
    uint32_t dropped;       /* the dropped bits */
    uint32_t droppedTop;    /* the highest dropped bit */
} SmallFloat;

/* Expects a non-negative magnitude, since a sign bit would end up in e. It cuts without rounding;
   the callers round from the dropped bits. With 10 mantissa bits, 1.5 has e = 127 and gives
   exponent 15, mantissa 0x200 and value 0x3e00. */
static SmallFloat EncodeSmall(float magnitude, uint32_t mantissaBits)
{
    const uint32_t b = Bits(magnitude);
    const uint32_t e = b >> 23;
    const uint32_t shiftOut = 23u - mantissaBits;
    uint32_t mantissa;
    uint32_t exponent = 0;
    SmallFloat r = {0, 0, 0};
    /* 112 is the difference between the exponent biases 127 and 15. At e = 112 or below the result
       is subnormal: the hidden one bit is made explicit and shifted down, so 2^-15 becomes 0x200
       with exponent 0. */
    if (e > 112u) {
        exponent = (e - 112u) & 0x1fu;
        mantissa = b & 0x7fffffu;
    } else {
        const uint32_t shift = 113u - e;
        const uint32_t full = (b & 0x7fffffu) | 0x800000u;
        mantissa = shift > 23u ? 0u : full >> shift;
        /* The size test comes first because shifting a 32-bit value by 32 or more is undefined,
           and shift reaches 113. */
        if (shift > 23u || (full & ((1u << shift) - 1u)) != 0)
            r.dropped = 1;
    }
    r.value = exponent << mantissaBits | mantissa >> shiftOut;
    r.dropped |= mantissa & ((1u << shiftOut) - 1u);
    r.droppedTop = (mantissa >> (shiftOut - 1u)) & 1u;
    return r;
}

uint16_t FloatToHalf(uint32_t roundingFlag, float x)
{
    const uint32_t sign = Bits(x) >> 31;
    float magnitude = fabsf(x);
    /* 131008 is the value of 0x7fff when exponent 31 counts as an ordinary exponent, so NaN,
       infinity and larger values end there with their sign kept. The limit also stops rounding
       from carrying into the sign bit. */
    if (isnan(magnitude) || magnitude > 131008.0f)
        magnitude = 131008.0f;
    const SmallFloat s = EncodeSmall(magnitude, 10);
    uint32_t h = s.value;
    if (roundingFlag == 0)
        h += s.droppedTop;
    else if (((uint32_t)magnitude & 1u) && s.dropped)
        h += 1;
    return (uint16_t)(sign << 15 | (h & 0x7fffu));
}

uint16_t FloatToHalfKeepZero(uint32_t roundingFlag, float x)
{
    /* Negative zero compares equal to 0 and so loses its sign here, while FloatToHalf gives 0x8000
       for it. */
    return x == 0.0f ? 0 : FloatToHalf(roundingFlag, x);
}

float HalfToFloat(uint16_t h)
{
    const uint32_t sign = (uint32_t)(h >> 15) << 31;
    const uint32_t exponent = (h >> 10) & 0x1fu, mantissa = h & 0x3ffu;
    /* Moves the bias from 15 to 127 by adding 112 << 23: 0x3c00 becomes 0x3f800000, which is 1.0.
       Exponent 31 is converted like the others, so 0x7fff gives 131008, not NaN. */
    if (exponent != 0)
        return FromBits(sign | ((((uint32_t)h & 0x7fffu) << 13) + 0x38000000u));
    if (mantissa == 0)
        return FromBits(sign);
    const float value = ldexpf((float)mantissa, -24);   /* exact: a normal float */
    return sign ? -value : value;
}

uint32_t FloatToUnorm8(float x)
{
    if (isnan(x))
        return 255;
    if (x < 0.0f)
        return 0;
    if (x >= 1.0f)
        return 255;
    const float cut = FromBits(Bits(x) & ~0x1ffu);   /* 14 fraction bits of the mantissa */
    /* Ties follow the current rounding mode; by default they go to even, so 0.5 gives 127.5 and
       then 128. */
    const float scaled = nearbyintf(cut * 255.0f);
    return scaled > 255.0f ? 255u : (uint32_t)scaled;
}

static uint64_t MaxUnsigned(uint32_t bits) { return (1ull << bits) - 1u; }

uint32_t FloatToUnorm(uint32_t bits, float x)
{
    if (bits == 0 || bits > 32)
        return 0;
    const uint64_t top = MaxUnsigned(bits);
    if (isnan(x) || x >= 1.0f)
        return (uint32_t)top;
    if (x <= 0.0f)
        return 0;
    /* Works in double because a float cannot hold a 32-bit top exactly. */
    return (uint32_t)floor((double)top * x + 0.5);
}

int32_t FloatToSnorm(uint32_t bits, float x)
{
    if (bits == 0 || bits > 32)
        return 0;
    const int64_t b = 1ll << (bits - 1);
    if (isnan(x) || x >= 1.0f)
        return (int32_t)(b - 1);
    if (x == 0.0f)
        return 0;
    if (x <= -1.0f)
        return (int32_t)-b;
    /* Scales by b - 1, so with 8 bits 0.5 gives 63.5 and rounds away from zero to 64. The lowest
       code, -128, comes only from the branch for -1 and below. */
    return (int32_t)round((double)(b - 1) * x);
}

static uint32_t FloatToUFloat(float x, uint32_t mantissaBits, float maximum)
{
    if (isnan(x) || x <= 0.0f)
        return 0;
    const SmallFloat s = EncodeSmall(x > maximum ? maximum : x, mantissaBits);
    /* Rounding up may carry from the mantissa into the exponent, which correctly gives the next
       larger value. The maximum has exponent 30 and a full mantissa, so the clamp keeps results
       below exponent 31. */
    return s.value + s.droppedTop;
}

uint32_t FloatToUFloat11(float x) { return FloatToUFloat(x, 6, 65024.0f); }
uint32_t FloatToUFloat10(float x) { return FloatToUFloat(x, 5, 64512.0f); }

/* Half and small float share the exponent bias, so dropping the low mantissa bits is enough; this
   truncates. 0x3c00 (1.0) becomes 0x3c0. */
uint32_t HalfToUFloat11(uint16_t h) { return h & 0x8000u ? 0u : (uint32_t)h >> 4; }
uint32_t HalfToUFloat10(uint16_t h) { return h & 0x8000u ? 0u : (uint32_t)h >> 5; }

uint32_t FloatToFixed10(float x)
{
    const uint32_t magnitudeBits = Bits(x) & 0x7fffffffu;
    const int negative = Bits(x) >> 31;
    if (isnan(x) || isinf(x))
        return 0;
    if (fabsf(x) >= 2.0f)
        return negative ? 0x202u : 0x1feu;
    if (magnitudeBits <= 0x3b008087u)
        return 0;
    if (fabsf(x) < 1.0f / 256.0f)
        return negative ? 0x3ffu : 1u;
    const int32_t steps = (int32_t)nearbyintf(fabsf(x) * 256.0f);
    /* The result is two's complement in 10 bits with 8 fraction bits: 1.5 is 384 steps, 0x180, and
       -1.5 is 0x280. */
    return (uint32_t)(negative ? -steps : steps) & 0x3ffu;
}
