/*
 * pbe_state.c - PBE words, vertex-output limits and the surface arithmetic.
 */
#include "pbe_state.h"

#include "pixel_formats.h"

/* Packs a surface and its render settings into hardware words and computes output limits, budgets
   and tile sizes from plain arguments. PackPBEState combines format lookups with the small code
   helpers, and may change the surface's sourceMode before using it. The vertex functions share
   OutputSize, and the rounding functions build on CalcCompressionTile. PBECeilLog2 supplies the
   size fields: 5 gives 3, 0 and 1 give 0, and the result is cut to four bits. */
uint32_t PBECeilLog2(uint32_t v)
{
    if (v <= 1)
        return 0;
    return (32u - (uint32_t)__builtin_clz(v - 1)) & 0xfu;
}

/* The result must fit bits 32-33 of state word 0, as the stride field starts at bit 34; layout 4
   therefore becomes 3. */
static uint64_t LayoutCode(uint32_t layout)
{
    switch (layout) {
    case 1: return 1;
    case 2: return 2;
    case 4: return 3;
    default: return 0;   /* layout 3 and anything unknown */
    }
}

/* Modes 6 and 7 are modes 4 and 5 with bit 60 added. The low part stays within bits 0-3, below the
   source mode bits. */
static uint64_t CompressionBits(uint32_t mode)
{
    switch (mode) {
    case 1: return 0x8;
    case 2: return 0xc;
    case 4: return 0xa;
    case 5: return 0xe;
    case 6: return 0xa | 1ull << 60;
    case 7: return 0xe | 1ull << 60;
    default: return 0;
    }
}

void PackPBEState(PBESurfaceDesc *surface, const PBERenderDesc *render, uint32_t emitWords[2],
                  uint64_t stateWords[3])
{
    /* The info carries the PBE row's own flags: bit 0 and 1 of the row, bit 2 for its bit 2. */
    PBEFormatInfo info = {0};
    PixelFormatDesc desc;
    PixFmtGetPBEFormat(&surface->pixelFormat, &info);
    const uint32_t hasDesc = PixFmtGetDescriptor(surface->pixelFormat, &desc);
    /* Without a descriptor the width counts as 8 and the channel count as 0, so narrowChannelFlag
       still has effect and source mode 3 adds 0x10. */
    const uint32_t channelWidth = hasDesc ? desc.channelBits[0] : 8u;
    const uint32_t channelCount = hasDesc ? desc.channelCount : 0u;

    /* The low two address bits are dropped. Address 0x400000000 gives 0 here and sets bit 0 of
       emit word 1. */
    const uint32_t emit0 = (uint32_t)(surface->address >> 2);
    uint32_t emit1 = info.emitBits | (uint32_t)((surface->address >> 34) & 0x3fu);

    if (info.flags & 2u)
        surface->sourceMode = 3;
    /* The first matching arm decides bit 19: flag bit 2 or an integer format sets it, a float
       format leaves it clear, and narrowChannelFlag counts only for what remains, with channels of
       at most 8 bits. */
    if ((info.flags & 4u) || PixFmtIsInteger(surface->pixelFormat))
        emit1 |= 1u << 19;
    else if (PixFmtIsFloat(surface->pixelFormat))
        ;
    else if (info.flags & 2u)
        surface->sourceMode = 3;
    else if (channelWidth <= 8 && surface->narrowChannelFlag)
        emit1 |= 1u << 19;

    /* Other codes leave bits 14-15 clear, so they cannot run into emitHigh, which starts at bit
       16. */
    if (render->emitCode >= 1 && render->emitCode <= 3)
        emit1 |= render->emitCode << 14;
    emit1 |= (info.flags & 1u) << 13;
    emit1 |= render->emitHigh << 16;

    uint64_t state0 = 1ull << 57 | LayoutCode(surface->memoryLayout) << 32;
    if (render->rotation >= 1 && render->rotation <= 3)
        state0 |= (uint64_t)render->rotation << 50;
    uint64_t state1 = 0;
    /* The two logarithms take bits 60-63 and 28-31, the gaps left by the four 14-bit limits added
       below. A 256 x 64 surface stores 8 and 6. */
    if (surface->memoryLayout == 1 || surface->memoryLayout == 2) {
        state1 |= (uint64_t)PBECeilLog2(surface->width) << 60;
        state1 |= (uint64_t)PBECeilLog2(surface->height) << 28;
        if (surface->memoryLayout == 2)
            state0 |= (uint64_t)PBECeilLog2(surface->depth) << 52;
    }
    state0 |= CompressionBits(surface->compressionMode);
    /* Must follow the format checks above, which may have just set sourceMode to 3. */
    if (surface->sourceMode == 3)
        state0 |= channelCount == 2 ? 0x30u : 0x10u;
    state0 |= (uint64_t)(render->baseValue & 0x3fffu) << 6;
    /* Keeps bits 20-31 only, since baseValue fills bits 6-19. */
    state0 |= info.swizzle & 0xfff00000ull;
    /* Stored as half of stride - 1: a stride of 64 becomes 31. A stride of 0 wraps and stores
       0xffff. */
    state0 |= (uint64_t)(((surface->stride - 1u) >> 1) & 0xffffu) << 34;
    if (surface->stateBit56Flag)
        state0 |= 1ull << 56;
    if (surface->stateBit58Flag && PixFmtIsPacked16(surface->pixelFormat))
        state0 |= 1ull << 58;

    state1 |= (uint64_t)(render->yMax & 0x3fffu) | (uint64_t)(render->yMin & 0x3fffu) << 14 |
              (uint64_t)(render->xMax & 0x3fffu) << 32 | (uint64_t)(render->xMin & 0x3fffu) << 46;

    if (surface->emitBit6Flag)
        emit1 |= 1u << 6;
    emitWords[0] = emit0;
    emitWords[1] = emit1;
    stateWords[0] = state0;
    stateWords[1] = state1;
    stateWords[2] = 0;
}

/* Each output counts 4, with one extra output, or five when extended: 10 outputs give 44, or 60
   extended. */
static uint32_t OutputSize(uint32_t outputCount, uint32_t extended)
{
    return 4u * (outputCount + (extended ? 5u : 1u));
}

uint32_t CalcVertexOutputLimits(uint32_t outputCount, uint32_t extended, uint32_t *firstLimit,
                                uint32_t *secondLimit)
{
    /* Rows must stay in ascending order, because the first bound above the size wins. 20 outputs
       give 84 and so 11 and 12; sizes from 256 up keep 3 and 2. */
    static const struct { uint32_t below, first, second; } kSteps[] = {
        {56, 31, 16}, {80, 15, 16}, {112, 11, 12}, {176, 7, 8}, {256, 7, 4},
    };
    const uint32_t s = OutputSize(outputCount, extended);
    uint32_t first = 3, second = 2;
    for (unsigned i = 0; i < sizeof kSteps / sizeof kSteps[0]; i++) {
        if (s < kSteps[i].below) {
            first = kSteps[i].first;
            second = kSteps[i].second;
            break;
        }
    }
    *firstLimit = first;
    *secondLimit = second;
    return 1;
}

/* ---- Surface, tile and budget arithmetic ------------------------------------------------- */

uint32_t CalcVertexBatchBudget(uint32_t outputCount, uint32_t vertexCount, uint32_t extended,
                               uint32_t request, uint32_t *count, uint32_t *companionA,
                               uint32_t *companionB)
{
    const uint32_t s = (OutputSize(outputCount, extended) + 3u) & ~3u;
    const uint32_t product = vertexCount * s;
    /* The test also covers a vertexCount of 0. For 10 outputs and 4 vertices the product is 176
       and the budget 26, giving a count of 16 with a request and 26 without. */
    const uint32_t budget = product ? 4608u / product : 0u;
    *companionA = 63;
    *companionB = 0;
    if (budget == 0) {
        *count = 1;
        return 0;
    }
    if (request)
        *count = budget < 20 ? budget : 16;
    else
        *count = budget < 32 ? budget : 0;
    return 1;
}

uint32_t CalcPerOutputLimit(uint32_t n)
{
    if (n == 0)
        return 16;
    /* Adding n / 2 rounds 3072 / n to the nearest whole number: n = 1000 gives 3 and so 12, while
       n = 10000 gives 0. */
    const uint32_t v = ((n / 2u + 3072u) / n) * 4u;
    return v < 16 ? v : 16;
}

static uint64_t Min64(uint64_t a, uint64_t b) { return a < b ? a : b; }

uint32_t CalcBatchLimit(uint32_t a, uint32_t flag, uint32_t b, uint32_t c, uint32_t request,
                        uint32_t d, uint32_t *total, uint32_t *single)
{
    if (b == 0 || c == 0)
        return 0;
    uint32_t per = a ? (flag ? 16u : 32u) / a : 0u;
    if (per == 0)
        per = 1;
    /* Dividing by c and b again leaves whole groups. With a = 4, no flag, b = 3, c = 2, request
       1000 and d = 100, per is 8, limit is 48 / 2 / 3 = 8, count is 8 and *total is 48. */
    const uint64_t limit = Min64((uint64_t)b * c * per, Min64(request, 4096)) / c / b;
    const uint64_t count = Min64(d / b, limit);
    *total = (uint32_t)((uint64_t)b * c * count);
    if (count < 32)
        *single = (uint32_t)count;
    return 1;
}

uint32_t CalcSharedBudget(uint32_t a, uint32_t b)
{
    if (a == 0xffffffffu) {
        const uint32_t m = b < 4 ? b : 4;
        return m ? 6144u / (2u * m) : 0u;
    }
    if (a == 0)
        return 4;
    /* The 64-bit product matters: 0x80000000 doubled in 32 bits would be 0 and divide by zero. a =
       1000 gives 3, and anything above 3072 gives 0. */
    return (uint32_t)Min64(6144u / (2ull * a), 4);
}

uint32_t CalcRegisterBudget(uint32_t a, uint32_t b)
{
    const uint64_t used = (16ull * a + 138u) >> 6;
    /* The subtraction below is unsigned, so used must not exceed 40. a = 10 uses 4, and b = 5 then
       gets 36 / 5 = 7. */
    if (b == 0 || used > 40)
        return 0;
    const uint64_t v = (40u - used) / b;
    return v < 10 ? (uint32_t)v : 10u;
}

static uint32_t CeilDiv16(uint64_t v) { return (uint32_t)((v + 15u) / 16u); }

uint32_t CalcTileCounts(uint32_t sampleLayout, uint32_t width, uint32_t height, uint32_t *tilesX,
                        uint32_t *tilesY, uint32_t *factor)
{
    /* 64 bits, because doubling can exceed 32. Layout 4 turns 100 x 50 into 200 x 100, which makes
       13 x 7 tiles. */
    uint64_t w = width, h = height;
    uint32_t f = 1;
    switch (sampleLayout) {
    case 0:
    case 1: break;
    case 2: h *= 2; break;
    case 4: w *= 2; h *= 2; f = 2; break;
    default:
        *tilesX = *tilesY = *factor = 0;
        return 0;
    }
    *tilesX = CeilDiv16(w);
    *tilesY = CeilDiv16(h);
    *factor = f;
    return 1;
}

void CalcCompressionTile(uint32_t compressionMode, uint32_t bitsPerPixel, uint32_t memoryLayout,
                         uint32_t rotation, uint32_t *tileWidth, uint32_t *tileHeight)
{
    /* Columns: 8, 16 and any other bits per pixel. */
    static const uint32_t kWide[3][2] = {{64, 4}, {32, 4}, {16, 4}};
    static const uint32_t kTwiddled[3][2] = {{16, 16}, {8, 16}, {8, 8}};
    static const uint32_t kLinear[3][2] = {{32, 8}, {16, 8}, {8, 8}};
    const unsigned column = bitsPerPixel == 8 ? 0 : bitsPerPixel == 16 ? 1 : 2;
    /* Stays NULL for unlisted modes, and for modes 1, 4 and 6 in layouts other than 0 and 1. The
       tile is then 1 x 1, so rounding changes nothing. */
    const uint32_t(*table)[2] = NULL;
    if (compressionMode == 2 || compressionMode == 5 || compressionMode == 7)
        table = kWide;
    else if (compressionMode == 1 || compressionMode == 4 || compressionMode == 6)
        table = memoryLayout == 1 ? kTwiddled : memoryLayout == 0 ? kLinear : NULL;
    uint32_t w = table ? table[column][0] : 1, h = table ? table[column][1] : 1;
    if (rotation == 1 || rotation == 3) {
        const uint32_t t = w;
        w = h;
        h = t;
    }
    *tileWidth = w;
    *tileHeight = h;
}

static uint32_t RoundUp(uint32_t v, uint32_t to, uint32_t *out)
{
    /* The sum is formed in 64 bits so that overflow can be seen: 0xffffffff rounded to 16 does not
       fit, which gives 0 and a failure. */
    const uint64_t r = ((uint64_t)v + to - 1u) / to * to;
    *out = r <= 0xffffffffu ? (uint32_t)r : 0u;
    return r <= 0xffffffffu;
}

uint32_t RoundToCompressionTile(uint32_t compressionMode, uint32_t bitsPerPixel,
                                uint32_t memoryLayout, uint32_t rotation, uint32_t width,
                                uint32_t height, uint32_t *outWidth, uint32_t *outHeight)
{
    uint32_t tw, th;
    CalcCompressionTile(compressionMode, bitsPerPixel, memoryLayout, rotation, &tw, &th);
    /* Both roundings run before the results are combined, so both outputs are written even if one
       fails. */
    const uint32_t okW = RoundUp(width, tw, outWidth);
    const uint32_t okH = RoundUp(height, th, outHeight);
    return okW && okH;
}

uint32_t RoundRotatedToCompressionTile(uint32_t compressionMode, uint32_t bitsPerPixel,
                                       uint32_t memoryLayout, uint32_t rotation, uint32_t width,
                                       uint32_t height, uint32_t *outWidth, uint32_t *outHeight)
{
    /* The tile is swapped as well, because rotation is passed on, and the outputs come in swapped
       order. For mode 1, 16 bits, layout 0 and rotation 1, 100 x 50 becomes 50 x 100 with an 8 x
       16 tile, giving 56 x 112. */
    const int swap = rotation == 1 || rotation == 3;
    return RoundToCompressionTile(compressionMode, bitsPerPixel, memoryLayout, rotation,
                                  swap ? height : width, swap ? width : height, outWidth,
                                  outHeight);
}

uint32_t CalcLayout16Flag(uint32_t a, uint32_t b)
{
    if (a > 23)
        return 1;
    /* With a at most 23 the quotient is at most 1472, so the mask removes nothing. For a non-zero
       a the result is 0 only when b exceeds a x 256. */
    return ((a * 256u / (b > 4 ? b : 4u)) & 0x7ffu) != 0;
}

uint32_t CalcModeAlignedSize(uint32_t mode, uint32_t a, uint32_t *size)
{
    /* 64 bits wide, since mode 1 can yield about four times a. For a = 33, mode 1 gives 256 and
       modes 2 and 3 give 128. */
    uint64_t v;
    switch (mode) {
    case 1: v = ((uint64_t)a + 31u) / 32u * 128u; break;
    case 2: v = ((uint64_t)a + 127u) / 128u * 128u; break;
    case 3: v = ((uint64_t)a + 255u) / 256u * 128u; break;
    default: v = 0; break;
    }
    if (v > 0xffffffffu) {
        *size = 0;
        return 0;
    }
    *size = (uint32_t)v;
    return 1;
}

uint32_t CalcSampleRatio(uint32_t a)
{
    if (a == 0)
        return 0;
    uint64_t scaled = 2560ull * a;
    if (scaled > 5120u)
        scaled = 5120u;
    /* a = 1 and a = 2 both give 10; from there the capped numerator makes it fall, to 6 for a = 3
       and to 0 above 20. */
    return (uint32_t)(scaled / (256ull * a));
}

uint32_t CalcSampleMaskWord(uint32_t a, uint32_t b)
{
    /* Shifting a 32-bit value by 32 is undefined, hence the separate case. a = 4 with b = 3 gives
       1 | 4 | 56 = 61. */
    const uint32_t mask = b >= 32 ? 0xffffffffu : (1u << b) - 1u;
    return (a == 4 ? 1u : 0u) | 4u | mask << 3;
}

void OrMinCountField(uint32_t a, uint32_t b, uint32_t *word)
{
    uint32_t m = a < 4 ? a : 4;
    if (b < m)
        m = b;
    /* The minimum is stored less one, in bits 12-13: a = 9 and b = 3 add 0x2000. The field must be
       clear beforehand, as OR cannot lower it. */
    if (m != 0)
        *word |= (m - 1u) << 12;
}

uint32_t PBEConstantZero(void) { return 0; }
uint32_t PBEConstantPageSize(void) { return 4096; }
