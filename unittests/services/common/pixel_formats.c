/*
 * pixel_formats.c - the pixel-format table and its look-ups.
 *
 * Only the formats the services test programs use (32, 85, 89, 90) and the families and
 * counterparts those rows name (31, 33, 93, 94, 95, 96) have rows; every other id has no
 * format: an all-zero row, an all-zero descriptor and no hardware rows.
 */
#include "pixel_formats.h"

#include <pthread.h>
#include <string.h>

/* Answers look-ups by format id from constant tables reached through one shared pointer, s_tables,
   which PixFmtSetTables redirects. Row fields and flag bits go through Row, which falls back to a
   zero row, so the accessors need no failure path. Image rows come from an index built once for
   the built-in set and from a scan for another set, while PBE rows are scanned in both cases.
   PixFmtBuildImageWords joins a descriptor with an image row and therefore needs both. The
   assertions stop the build if a field moves from its expected offset. */
_Static_assert(offsetof(PixelFormatRow, bitsPerPixel) == 4, "bits per pixel at offset 4");
_Static_assert(offsetof(PixelFormatRow, bytesPerUnit) == 6, "bytes per unit at offset 6");
_Static_assert(offsetof(PixelFormatRow, channelBits) == 8, "channel widths at offset 8");
_Static_assert(offsetof(PixelFormatRow, familyId) == 20, "family id at offset 20");
_Static_assert(offsetof(PixelFormatRow, planeValues) == 36, "plane values at offset 36");
_Static_assert(offsetof(HWFormatRow, code) == 8 && offsetof(HWFormatRow, swizzle) == 12, "hardware row layout");
_Static_assert(offsetof(PBEFormatInfo, swizzle) == 8, "PBE info layout");

/* Fields not named here (extraBits, reserved, planeValues) stay zero. The unit size is derived, so
   16 bits per pixel give 2 bytes. */
#define ROW(flagBits, bpp, r, g, b, a, family, concrete, srgb, linear)                     \
    {.flags = (flagBits), .bitsPerPixel = (bpp), .bytesPerUnit = (bpp) / 8,               \
     .channelBits = {r, g, b, a}, .familyId = (family), .concreteId = (concrete),         \
     .srgbCounterpartId = (srgb), .linearCounterpartId = (linear)}

/* Counterparts point at each other: 89 names 94 as its sRGB form and 94 names 89 as its linear
   one. The family rows 31, 93 and 95 name themselves as family and a typed member as concrete id.
   A 0 means no counterpart. */
const PixelFormatRow g_pixelFormatRows[PIXFMT_ROW_COUNT] = {
    [31] = ROW(0, 32, 8, 8, 8, 8, 31, 32, 0, 0),
    [32] = ROW(0, 32, 8, 8, 8, 8, 31, 32, 33, 0),
    [33] = ROW(PIXFMT_FLAG_SRGB, 32, 8, 8, 8, 8, 31, 33, 0, 32),
    [85] = ROW(PIXFMT_FLAG_PACKED16, 16, 5, 6, 5, 0, 85, 85, 0, 0),
    [89] = ROW(0, 32, 8, 8, 8, 8, 93, 89, 94, 0),
    [90] = ROW(0, 32, 8, 8, 8, 0, 95, 90, 96, 0),
    [93] = ROW(0, 32, 8, 8, 8, 8, 93, 89, 0, 0),
    [94] = ROW(PIXFMT_FLAG_SRGB, 32, 8, 8, 8, 8, 93, 94, 0, 89),
    [95] = ROW(0, 32, 8, 8, 8, 0, 95, 90, 0, 0),
    [96] = ROW(PIXFMT_FLAG_SRGB, 32, 8, 8, 8, 0, 95, 96, 0, 90),
};

#define N PIXFMT_CHANNEL_NORMALISED
/* `positions` takes one macro name such as RGBA, which expands to four initialisers only after the
   arguments have been split, so its commas do not upset the argument count. */
#define DESC(bpp, count, lowFlags, t0, t1, t2, t3, positions, r, g, b, a)                   \
    {.bitsPerPixel = (bpp), .bytesPerUnit = (bpp) / 8, .planeCount = 1,                     \
     .channelCount = (count), .flagByte = (lowFlags), .channelType = {t0, t1, t2, t3},      \
     .channelLayout = {positions}, .channelBits = {r, g, b, a}}
#define RGBA PIXFMT_POS_RED, PIXFMT_POS_GREEN, PIXFMT_POS_BLUE, PIXFMT_POS_ALPHA
#define BGRA PIXFMT_POS_BLUE, PIXFMT_POS_GREEN, PIXFMT_POS_RED, PIXFMT_POS_ALPHA
#define BGRX PIXFMT_POS_BLUE, PIXFMT_POS_GREEN, PIXFMT_POS_RED, 0

/* Indexed by id - 1; typeless family rows have no channel types. */
static const PixelFormatDesc s_descriptors[PIXFMT_DESC_LAST_ID] = {
    [31 - 1] = DESC(32, 4, 0, 0, 0, 0, 0, RGBA, 8, 8, 8, 8),
    [32 - 1] = DESC(32, 4, 0, N, N, N, N, RGBA, 8, 8, 8, 8),
    [33 - 1] = DESC(32, 4, PIXFMT_FLAG_SRGB, N, N, N, N, RGBA, 8, 8, 8, 8),
    [85 - 1] = DESC(16, 3, PIXFMT_FLAG_PACKED16, N, N, N, 0, BGRX, 5, 6, 5, 0),
    [89 - 1] = DESC(32, 4, 0, N, N, N, N, BGRA, 8, 8, 8, 8),
    [90 - 1] = DESC(32, 3, 0, N, N, N, 0, BGRX, 8, 8, 8, 0),
    [93 - 1] = DESC(32, 4, 0, 0, 0, 0, 0, BGRA, 8, 8, 8, 8),
    [94 - 1] = DESC(32, 4, PIXFMT_FLAG_SRGB, N, N, N, N, BGRA, 8, 8, 8, 8),
    [95 - 1] = DESC(32, 3, 0, 0, 0, 0, 0, BGRX, 8, 8, 8, 0),
    [96 - 1] = DESC(32, 3, PIXFMT_FLAG_SRGB, N, N, N, 0, BGRX, 8, 8, 8, 0),
};

/* In {2, 1, 0, 4} destination channel 0 reads source 2, channel 2 reads source 0, and alpha is the
   constant one because the format stores none. Flags 9 sets bits 0 and 3, so the bit 1 branch of
   PixFmtBuildImageWords is not taken for these rows. */
const HWFormatRow g_imageFormatRows[] = {
    {32, 1, 12, 9, {0, 1, 2, 3}},
    {85, 1, 5, 9, {2, 1, 0, 4}},
    {89, 1, 12, 9, {2, 1, 0, 3}},
    {90, 1, 12, 9, {2, 1, 0, 4}},
};
const size_t g_imageFormatRowCount = sizeof g_imageFormatRows / sizeof g_imageFormatRows[0];

const HWFormatRow g_pbeFormatRows[] = {
    {32, 1, 0, 1, {0, 1, 2, 3}},
    {85, 1, 20, 1, {2, 1, 0, 4}},
    {89, 1, 0, 1, {2, 1, 0, 3}},
    {90, 1, 0, 1, {2, 1, 0, 4}},
};
const size_t g_pbeFormatRowCount = sizeof g_pbeFormatRows / sizeof g_pbeFormatRows[0];

/* The counts repeat the sizeof expressions because a const variable is not a constant expression
   that a C file-scope initialiser can rely on. */
const PixFmtTables g_pixFmtBuiltinTables = {
    g_pixelFormatRows, s_descriptors, g_imageFormatRows,
    sizeof g_imageFormatRows / sizeof g_imageFormatRows[0], g_pbeFormatRows,
    sizeof g_pbeFormatRows / sizeof g_pbeFormatRows[0],
};

static const PixFmtTables *s_tables = &g_pixFmtBuiltinTables;

/* Keeps the pointer and copies nothing, so a swapped-in set must stay alive until another replaces
   it. Passing the returned pointer back restores the earlier set. */
const PixFmtTables *PixFmtSetTables(const PixFmtTables *tables)
{
    const PixFmtTables *previous = s_tables;
    s_tables = tables != NULL ? tables : &g_pixFmtBuiltinTables;
    return previous;
}

/* ---- Row accessors ---------------------------------------------------------------------- */

static const PixelFormatRow s_noFormat;

/* Does not return NULL, which is why the accessors dereference the result directly. This is the
   only bounds check on the rows: a swapped-in set must supply all 254, since id 253 is still read
   from it. */
static const PixelFormatRow *Row(uint32_t id)
{
    return id < PIXFMT_ROW_COUNT ? &s_tables->rows[id] : &s_noFormat;
}

uint32_t PixFmtGetFlags(uint32_t id) { return Row(id)->flags; }
uint32_t PixFmtGetBitsPerPixel(uint32_t id) { return Row(id)->bitsPerPixel; }
uint32_t PixFmtGetBytesPerUnit(uint32_t id) { return Row(id)->bytesPerUnit; }
uint32_t PixFmtGetRedBits(uint32_t id) { return Row(id)->channelBits[0]; }
uint32_t PixFmtGetGreenBits(uint32_t id) { return Row(id)->channelBits[1]; }
uint32_t PixFmtGetBlueBits(uint32_t id) { return Row(id)->channelBits[2]; }
uint32_t PixFmtGetAlphaBits(uint32_t id) { return Row(id)->channelBits[3]; }
uint32_t PixFmtGetExtraBits(uint32_t id, uint32_t index) { return index < 6 ? Row(id)->extraBits[index] : 0; }
uint32_t PixFmtGetFamilyId(uint32_t id) { return Row(id)->familyId; }
uint32_t PixFmtGetConcreteId(uint32_t id) { return Row(id)->concreteId; }
uint32_t PixFmtGetSRGBCounterpartId(uint32_t id) { return Row(id)->srgbCounterpartId; }
uint32_t PixFmtGetLinearCounterpartId(uint32_t id) { return Row(id)->linearCounterpartId; }

/* Both indexes are checked because the arrays are 3 by 3; a 0 can therefore mean a bad index as
   well as a stored zero. */
uint32_t PixFmtGetPlaneValue(uint32_t id, uint32_t triple, uint32_t plane)
{
    return triple < 3 && plane < 3 ? Row(id)->planeValues[triple][plane] : 0;
}

/* Bit numbers follow the PIXFMT_FLAG_ values: id 94 carries 1 << 6, so bit 6 gives 1 and bit 1
   gives 0. */
static uint32_t FlagBit(uint32_t id, uint32_t bit) { return (Row(id)->flags >> bit) & 1u; }

uint32_t PixFmtIsPacked16(uint32_t id) { return FlagBit(id, 1); }
uint32_t PixFmtRowFlag2(uint32_t id) { return FlagBit(id, 2); }
uint32_t PixFmtIsInteger(uint32_t id) { return FlagBit(id, 3); }
uint32_t PixFmtIsFloat(uint32_t id) { return FlagBit(id, 4); }
uint32_t PixFmtRowFlag5(uint32_t id) { return FlagBit(id, 5); }
uint32_t PixFmtIsSRGB(uint32_t id) { return FlagBit(id, 6); }
uint32_t PixFmtIsCompressed(uint32_t id) { return FlagBit(id, 7); }
uint32_t PixFmtRowFlag8(uint32_t id) { return FlagBit(id, 8); }

/* Success only means that the id is in range. An id such as 40 that has no entry in the built-in
   set still returns 1, with an all-zero descriptor, so callers must look at its contents. */
uint32_t PixFmtGetDescriptor(uint32_t id, PixelFormatDesc *destination)
{
    if (id < PIXFMT_DESC_FIRST_ID || id > PIXFMT_DESC_LAST_ID || destination == NULL)
        return 0;
    *destination = s_tables->descriptors[id - 1];
    return 1;
}

/* ---- Hardware rows ---------------------------------------------------------------------- */

static int16_t s_imageIndex[PIXFMT_IMAGE_INDEX_SIZE];
static pthread_once_t s_imageIndexOnce = PTHREAD_ONCE_INIT;

/* Built once, before any look-up reads it, whichever thread comes first. */
static void BuildImageIndex(void)
{
    /* The static array starts as zeros and 0 is a valid row number, so without this fill every
       unknown id would resolve to the first row. */
    for (uint32_t i = 0; i < PIXFMT_IMAGE_INDEX_SIZE; i++)
        s_imageIndex[i] = -1;
    /* A later row with the same id overwrites the earlier one. Ids beyond the index are skipped,
       so they cannot write past the array. */
    for (size_t row = 0; row < g_imageFormatRowCount; row++) {
        if (g_imageFormatRows[row].id < PIXFMT_IMAGE_INDEX_SIZE)
            s_imageIndex[g_imageFormatRows[row].id] = (int16_t)row;
    }
}

/* The result points into the table in use and is not a copy, so it is good only as long as that
   table is. */
const HWFormatRow *PixFmtGetHWFormat(uint32_t id)
{
    if (id >= PIXFMT_IMAGE_INDEX_SIZE)
        return NULL;
    /* The index describes the built-in rows alone; using it for another set would return rows of
       the wrong table. */
    if (s_tables != &g_pixFmtBuiltinTables) {
        /* A swapped-in set is small and short-lived: scan it, last row of an id wins as in the index. */
        const HWFormatRow *found = NULL;
        for (size_t i = 0; i < s_tables->imageRowCount; i++) {
            if (s_tables->imageRows[i].id == id)
                found = &s_tables->imageRows[i];
        }
        return found;
    }
    /* pthread_once makes concurrent first callers wait until the index is complete, so none reads
       a half-filled one. */
    pthread_once(&s_imageIndexOnce, BuildImageIndex);
    const int16_t row = s_imageIndex[id];
    return row < 0 ? NULL : &g_imageFormatRows[row];
}

/* Shift and mask bind tighter than &&, so the result is 0 or 1, and an id without a row gives 0. */
uint32_t PixFmtHWFlag2(uint32_t id)
{
    const HWFormatRow *row = PixFmtGetHWFormat(id);
    return row != NULL && (row->flags >> 2) & 1u;
}

uint32_t PixFmtHWFlag3(uint32_t id)
{
    const HWFormatRow *row = PixFmtGetHWFormat(id);
    return row != NULL && (row->flags >> 3) & 1u;
}

uint32_t PixFmtGetHWFormatCode(uint32_t id, uint16_t *code)
{
    const HWFormatRow *row = PixFmtGetHWFormat(id);
    if (row == NULL || code == NULL)
        return 0;
    *code = row->code;
    return 1;
}

/* Codes 0 to 2 and 15 give 0x401D80, codes 3 and 4 give 0x301D80, and the remaining codes above 4
   give 0x1D80. */
static uint32_t EmitConstant(uint32_t code)
{
    if (code > 4)
        return code == 15 ? 0x401D80u : 0x1D80u;
    if (code >= 3)
        return 0x301D80u;
    return 0x401D80u;
}

uint32_t PixFmtGetPBEFormat(const uint32_t *id, PBEFormatInfo *info)
{
    if (id == NULL || info == NULL)
        return 0;
    const HWFormatRow *row = NULL;
    /* Stops at the first match, so the first row of a repeated id wins here, whereas the image
       look-up takes the last. */
    for (size_t i = 0; i < s_tables->pbeRowCount && row == NULL; i++) {
        if (s_tables->pbeRows[i].id == *id)
            row = &s_tables->pbeRows[i];
    }
    if (row == NULL)
        return 0;
    /* A row with plane count 0 still counts as found: only `format` is written and the other
       fields keep what the caller had in them. */
    info->format = row->planeCount;
    if (info->format == 0)
        return 1;
    /* The built-in rows have bit 3 clear and take the plain form: id 85 has code 20, giving 20 <<
       7 = 0xA00. */
    info->emitBits = (row->flags >> 3) & 1u ? ((uint32_t)row->code << 23) | EmitConstant(row->code)
                                            : (uint32_t)row->code << 7;
    /* Three bits per destination channel, channel 0 lowest. For id 85, {2, 1, 0, 4} gives 0x200000
       | 0x800000 | 0 | 0x80000000 = 0x80A00000. */
    info->swizzle = (uint64_t)row->swizzle[0] << 20 | (uint64_t)row->swizzle[1] << 23 |
                    (uint64_t)row->swizzle[2] << 26 | (uint64_t)row->swizzle[3] << 29;
    info->flags = (row->flags & 3u) | ((row->flags >> 2) & 1u ? 4u : 0u);
    return 1;
}

uint32_t PixFmtBuildImageWords(const PixFmtImageRequest *request, PixFmtImageWords *out)
{
    if (request == NULL || out == NULL)
        return 0;
    PixelFormatDesc desc;
    const HWFormatRow *row = PixFmtGetHWFormat(request->pixelFormat);
    /* Both look-ups are settled before `out` is cleared, so a failure leaves the caller's words
       untouched. */
    if (!PixFmtGetDescriptor(request->pixelFormat, &desc) || row == NULL)
        return 0;
    /* Limits the writes to the size of out->planes, while out->planeCount still reports the row's
       own number. */
    const uint32_t planes = row->planeCount < PIXFMT_MAX_PLANES ? row->planeCount : PIXFMT_MAX_PLANES;
    memset(out, 0, sizeof *out);
    out->planeCount = row->planeCount;
    for (uint32_t i = 0; i < planes; i++) {
        /* Here channel 0 has the highest swizzle field. Id 32 gives 12 << 27 | 1 << 11 | 2 << 8 |
           3 << 5 = 0x60000A60. The casts to 64 bits matter because a code of 32 or more reaches
           past bit 31. */
        uint64_t word0 = (uint64_t)row->code << 27 | (uint64_t)row->swizzle[0] << 14 |
                         (uint64_t)row->swizzle[1] << 11 | (uint64_t)row->swizzle[2] << 8 |
                         (uint64_t)row->swizzle[3] << 5;
        uint64_t word1 = 0;
        /* Bit 2 of a layout word marks alpha. Two channels whose second is not alpha select 0x18,
           other cases 0x8; a first channel that is not alpha also sets the bit in word1. */
        if ((row->flags >> 1) & 1u) {
            word0 |= desc.channelCount == 2 && !((desc.channelLayout[1] >> 2) & 1u) ? 0x18u : 0x8u;
            if (!((desc.channelLayout[0] >> 2) & 1u))
                word1 = 0x800000000000000ull;
        }
        /* Compression is read from the pixel-format row, not the hardware row, and is added to
           whatever word1 already holds. */
        if (PixFmtIsCompressed(request->pixelFormat))
            word1 |= 0x40000000000000ull;
        out->planes[i].word0 = word0;
        out->planes[i].word1 = word1;
        out->planes[i].flags = row->flags;
    }
    return 1;
}
