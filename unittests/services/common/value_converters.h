/*
 * value_converters.h - float to half, normalised, small-float and fixed-point values and back,
 * and the packing of clear colours into render-target formats.
 *
 * No input reaches an undefined float-to-integer conversion: every NaN and infinity has a
 * defined result. Where a converter names "infinity" it means +inf; -inf takes the result of
 * values below the range.
 */
#ifndef VALUE_CONVERTERS_H
#define VALUE_CONVERTERS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Half float; magnitudes clamp to 131008.0 (NaN too), which encodes as 0x7fff: exponent 31 is
 * an ordinary exponent. Flag 0 rounds up on bit 12 of the mantissa; a non-zero flag rounds up
 * when the clamped value's integer part is odd and any dropped bit is set. */
uint16_t FloatToHalf(uint32_t roundingFlag, float x);
/* As FloatToHalf, but both zeros give 0. */
uint16_t FloatToHalfKeepZero(uint32_t roundingFlag, float x);
float HalfToFloat(uint16_t h);

/* 8-bit unsigned normalised; every NaN gives 255. */
uint32_t FloatToUnorm8(float x);
/* n-bit unsigned and signed normalised, n from 1 to 32 (0 outside). */
uint32_t FloatToUnorm(uint32_t bits, float x);
int32_t FloatToSnorm(uint32_t bits, float x);

/* Unsigned small floats (5-bit exponent, 6- or 5-bit mantissa): 0 and below give 0, values
 * clamp to 65024.0 (respectively 64512.0), a NaN gives 0; rounding is to nearest, halves up. */
uint32_t FloatToUFloat11(float x);
uint32_t FloatToUFloat10(float x);
uint32_t HalfToUFloat11(uint16_t h);
uint32_t HalfToUFloat10(uint16_t h);

/* Signed 10-bit fixed point with 8 fraction bits. */
uint32_t FloatToFixed10(float x);

/* ---- Clear colours -------------------------------------------------------------------------
 * A clear colour for one render target, packed at a running word index into `words`. The
 * pack code comes from the target's pixel format and format code as for the output of a pixel
 * shader. Layouts:
 *   0   one word, four 8-bit channels, channel c at bits 8c (floats as 8-bit unorm, integers
 *       saturated to 0..255)
 *   1   one word, four 8-bit signed channels (floats as 8-bit snorm, integers saturated)
 *   3,4 16-bit channels, two to a word, channel c at bits 16 (c % 2) of word c / 2: one word
 *       for formats of at most two channels, else two (floats as 16-bit unorm / snorm,
 *       integers saturated)
 *   6,15 one raw 32-bit word per channel of the format
 *   7   three raw 32-bit words
 *   8,9 one word of 10, 10, 10 and 2 bits from bit 0 (floats as unorm / snorm of those widths,
 *       integers saturated)
 *   14  half floats two to a word, as for 3 and 4 (integers as their float values)
 * Channels outside the channel mask are 0 before packing. sRGB formats convert red, green and
 * blue from sRGB to linear first when the target asks for it (float colours only). */
enum { CLEAR_COLOUR_FLOAT = 0, CLEAR_COLOUR_SIGNED = 1, CLEAR_COLOUR_UNSIGNED = 2 };

typedef struct ClearColourTarget {
    uint32_t pixelFormat;
    uint32_t formatCode;        /* the slot's format code, as in PixelShaderDesc */
    uint32_t channelMask;       /* bit c: channel c is kept */
    uint32_t valueType;         /* CLEAR_COLOUR_* */
    uint32_t srgbToLinear;
    union {
        float f[4];
        int32_t i[4];
        uint32_t u[4];
    } colour;
} ClearColourTarget;

/* Packs the colours of `count` targets one after another into `words` (room for `capacity`
 * words) and writes the number of words used. Returns 1, or 0 for a format without a pack
 * code or a layout above, or too little room (the words written so far are then unspecified). */
uint32_t PackClearColours(uint32_t count, const ClearColourTarget *targets, uint32_t *words,
                          uint32_t capacity, uint32_t *wordCount);

#ifdef __cplusplus
}
#endif

#endif /* VALUE_CONVERTERS_H */
