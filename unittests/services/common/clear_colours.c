/*
 * clear_colours.c - clear colours packed into render-target formats.
 */
#include <math.h>

#include "pixel_formats.h"
#include "pixel_shader.h"
#include "value_converters.h"

/* Packs a list of clear colours into words laid end to end, up to four per target. For each target
   PackClearColours looks up the pack code, zeroes the masked-out channels, converts sRGB float
   colours to linear and then builds the words, mostly through Channel, which scales floats and
   clamps integers. A failure returns 0 and leaves *wordCount alone, though words of earlier
   targets may already be stored. */
static float SRGBToLinear(float v)
{
    return v <= 0.04045f ? v / 12.92f : powf((v + 0.055f) / 1.055f, 2.4f);
}

static uint32_t SaturateUnsigned(const ClearColourTarget *t, unsigned c, uint32_t bits)
{
    /* Computed in 64 bits so that a width of 32 stays a valid shift. With 8 bits, -5 gives 0 and
       300 gives 255. */
    const uint64_t top = (1ull << bits) - 1u;
    if (t->valueType == CLEAR_COLOUR_SIGNED)
        return t->colour.i[c] < 0 ? 0u : (uint64_t)t->colour.i[c] > top ? (uint32_t)top : (uint32_t)t->colour.i[c];
    return t->colour.u[c] > top ? (uint32_t)top : t->colour.u[c];
}

static uint32_t SaturateSigned(const ClearColourTarget *t, unsigned c, uint32_t bits)
{
    const int64_t top = (1ll << (bits - 1)) - 1, bottom = -(1ll << (bits - 1));
    /* Widening to 64 bits keeps a large unsigned value positive, so it clamps to the top and not
       to the bottom. */
    int64_t v = t->valueType == CLEAR_COLOUR_UNSIGNED ? (int64_t)t->colour.u[c] : (int64_t)t->colour.i[c];
    v = v > top ? top : v < bottom ? bottom : v;
    /* Drops the sign extension, which would otherwise spill into the neighbouring channels when
       the caller ORs them together. With 8 bits, -200 clamps to -128 and is returned as 0x80. */
    return (uint32_t)v & (uint32_t)((1ull << bits) - 1u);
}

/* Channel c in `bits` bits: floats normalised, integers saturated. */
static uint32_t Channel(const ClearColourTarget *t, const float *f, unsigned c, uint32_t bits, int isSigned)
{
    if (t->valueType == CLEAR_COLOUR_FLOAT)
        return isSigned ? (uint32_t)FloatToSnorm(bits, f[c]) & (uint32_t)((1ull << bits) - 1u)
                        : FloatToUnorm(bits, f[c]);
    return isSigned ? SaturateSigned(t, c, bits) : SaturateUnsigned(t, c, bits);
}

uint32_t PackClearColours(uint32_t count, const ClearColourTarget *targets, uint32_t *words,
                          uint32_t capacity, uint32_t *wordCount)
{
    uint32_t at = 0;
    for (uint32_t n = 0; n < count; n++) {
        /* A copy, so that applying the channel mask leaves the caller's target unchanged. */
        ClearColourTarget t = targets[n];
        uint32_t pack;
        PixelFormatDesc d;
        if (!PixelShaderPackCode(t.pixelFormat, t.formatCode, &pack) || !PixFmtGetDescriptor(t.pixelFormat, &d))
            return 0;
        for (unsigned c = 0; c < 4; c++) {
            if (!(t.channelMask >> c & 1u))
                t.colour.u[c] = 0;
        }
        float f[4] = {t.colour.f[0], t.colour.f[1], t.colour.f[2], t.colour.f[3]};
        if (t.valueType == CLEAR_COLOUR_FLOAT && t.srgbToLinear && PixFmtIsSRGB(t.pixelFormat)) {
            /* Only the first three channels go through the curve; the fourth stays as given. */
            for (unsigned c = 0; c < 3; c++)
                f[c] = SRGBToLinear(f[c]);
        }
        uint32_t out[4] = {0, 0, 0, 0}, used;
        const uint32_t pairs = d.channelCount <= 2 ? 1u : 2u;
        switch (pack) {
        case 0:
        case 1:
            for (unsigned c = 0; c < 4; c++)
                out[0] |= Channel(&t, f, c, 8, pack == 1) << (8 * c);
            used = 1;
            break;
        case 3:
        case 4:
            for (unsigned c = 0; c < 2 * pairs; c++)
                out[c / 2] |= Channel(&t, f, c, 16, pack == 4) << (16 * (c % 2));
            used = pairs;
            break;
        case 14:
            for (unsigned c = 0; c < 2 * pairs; c++) {
                /* Integers are converted by value, so 3 is packed as the half float of 3.0. */
                const float v = t.valueType == CLEAR_COLOUR_FLOAT    ? f[c]
                                : t.valueType == CLEAR_COLOUR_SIGNED ? (float)t.colour.i[c]
                                                                     : (float)t.colour.u[c];
                out[c / 2] |= (uint32_t)FloatToHalf(0, v) << (16 * (c % 2));
            }
            used = pairs;
            break;
        case 6:
        case 15:
        case 7:
            used = pack == 7 ? 3u : d.channelCount > 4 ? 4u : d.channelCount;
            for (unsigned c = 0; c < used; c++)
                out[c] = t.colour.u[c];
            break;
        case 8:
        case 9:
            /* The fourth channel has just two bits: integers clamp to 0..3 unsigned and to -2..1
               signed. */
            out[0] = Channel(&t, f, 0, 10, pack == 9) | Channel(&t, f, 1, 10, pack == 9) << 10 |
                     Channel(&t, f, 2, 10, pack == 9) << 20 | Channel(&t, f, 3, 2, pack == 9) << 30;
            used = 1;
            break;
        default:
            return 0;
        }
        /* Checked before copying, so a target is stored whole or not at all. at never passes
           capacity, which keeps the subtraction from wrapping. */
        if (used > capacity - at || at > capacity)
            return 0;
        for (uint32_t i = 0; i < used; i++)
            words[at + i] = out[i];
        at += used;
    }
    *wordCount = at;
    return 1;
}
