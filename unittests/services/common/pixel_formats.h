/*
 * pixel_formats.h - the pixel-format table, indexed by display pixel-format id, and its
 * mapping to the GPU's image and pixel-back-end (PBE) format codes.
 *
 * Every accessor takes an id and refuses ids above 253 (it returns 0, or none).
 */
#ifndef PIXEL_FORMATS_H
#define PIXEL_FORMATS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PIXFMT_ROW_COUNT 254u      /* ids 0 to 253 */
#define PIXFMT_DESC_FIRST_ID 1u
#define PIXFMT_DESC_LAST_ID 252u
#define PIXFMT_IMAGE_INDEX_SIZE 253u  /* ids 0 to 252 */

/* Class flags of a row, by bit. */
#define PIXFMT_FLAG_PACKED16   (1u << 1)
#define PIXFMT_FLAG_CLASS16    (1u << 2)
#define PIXFMT_FLAG_INTEGER    (1u << 3)
#define PIXFMT_FLAG_FLOAT      (1u << 4)
#define PIXFMT_FLAG_CLASS5     (1u << 5)
#define PIXFMT_FLAG_SRGB       (1u << 6)
#define PIXFMT_FLAG_COMPRESSED (1u << 7)
#define PIXFMT_FLAG_CLASS8     (1u << 8)

typedef struct PixelFormatRow {
    uint32_t flags;
    uint16_t bitsPerPixel;
    uint16_t bytesPerUnit;      /* per pixel, or per block when compressed */
    uint8_t channelBits[4];     /* red, green, blue, alpha */
    uint8_t extraBits[6];
    uint8_t reserved[2];
    uint32_t familyId;          /* the typeless family */
    uint32_t concreteId;        /* the id itself, or a member of a typeless family */
    uint32_t srgbCounterpartId;
    uint32_t linearCounterpartId;
    uint16_t planeValues[3][3]; /* three triples, one value per plane */
} PixelFormatRow;

/* Channel types. */
#define PIXFMT_CHANNEL_NONE       0u
#define PIXFMT_CHANNEL_INTEGER    1u
#define PIXFMT_CHANNEL_NORMALISED 2u
#define PIXFMT_CHANNEL_FLOAT      3u
#define PIXFMT_CHANNEL_WIDE       4u

/* A channel position word: high byte the channel (0 red, 1 green, 2 blue, 3 alpha),
 * low byte bit 0 signed, bit 1 colour, bit 2 alpha, bit 7 red. */
#define PIXFMT_POS_RED   0x0082u
#define PIXFMT_POS_GREEN 0x0102u
#define PIXFMT_POS_BLUE  0x0202u
#define PIXFMT_POS_ALPHA 0x0304u

typedef struct PixelFormatDesc {
    uint16_t bitsPerPixel;
    uint8_t bytesPerUnit;
    uint8_t planeCount;
    uint8_t channelCount;
    uint8_t flagByte;           /* low byte of the row's flags */
    uint32_t channelType[4];    /* by channel position */
    uint16_t channelLayout[4];  /* by memory position */
    uint16_t channelBits[4];    /* red, green, blue, alpha */
    uint32_t reserved;
} PixelFormatDesc;

typedef struct HWFormatRow {
    uint32_t id;
    uint32_t planeCount;
    uint16_t code;              /* hardware format code */
    uint16_t flags;
    uint8_t swizzle[4];         /* sources of destination channels 0-3: 0-3 RGBA, 4 one, 5 zero */
} HWFormatRow;

typedef struct PBEFormatInfo {
    uint32_t format;            /* the row's plane-count word */
    uint32_t emitBits;
    uint64_t swizzle;
    uint32_t flags;
} PBEFormatInfo;

#define PIXFMT_MAX_PLANES 3u

typedef struct PixFmtImageRequest {
    uint32_t pixelFormat;
    uint32_t reserved[7];
} PixFmtImageRequest;

typedef struct PixFmtImageWords {
    uint32_t planeCount;
    struct {
        uint64_t word0;
        uint64_t word1;
        uint16_t flags;
    } planes[PIXFMT_MAX_PLANES];
} PixFmtImageWords;

/* Row accessors. */
uint32_t PixFmtGetFlags(uint32_t id);
uint32_t PixFmtGetBitsPerPixel(uint32_t id);
uint32_t PixFmtGetBytesPerUnit(uint32_t id);
uint32_t PixFmtGetRedBits(uint32_t id);
uint32_t PixFmtGetGreenBits(uint32_t id);
uint32_t PixFmtGetBlueBits(uint32_t id);
uint32_t PixFmtGetAlphaBits(uint32_t id);
uint32_t PixFmtGetExtraBits(uint32_t id, uint32_t index);   /* index 0 to 5 */
uint32_t PixFmtGetFamilyId(uint32_t id);
uint32_t PixFmtGetConcreteId(uint32_t id);
uint32_t PixFmtGetSRGBCounterpartId(uint32_t id);
uint32_t PixFmtGetLinearCounterpartId(uint32_t id);
uint32_t PixFmtGetPlaneValue(uint32_t id, uint32_t triple, uint32_t plane);  /* 0 to 2 each */

/* Flag queries: 0 or 1. */
uint32_t PixFmtIsPacked16(uint32_t id);
uint32_t PixFmtRowFlag2(uint32_t id);
uint32_t PixFmtIsInteger(uint32_t id);
uint32_t PixFmtIsFloat(uint32_t id);
uint32_t PixFmtRowFlag5(uint32_t id);
uint32_t PixFmtIsSRGB(uint32_t id);
uint32_t PixFmtIsCompressed(uint32_t id);
uint32_t PixFmtRowFlag8(uint32_t id);

/* Copies the descriptor of an id 1 to 252; 0 for other ids or a NULL destination. */
uint32_t PixFmtGetDescriptor(uint32_t id, PixelFormatDesc *destination);

/* The image-table row of an id, or NULL. */
const HWFormatRow *PixFmtGetHWFormat(uint32_t id);
uint32_t PixFmtHWFlag2(uint32_t id);
uint32_t PixFmtHWFlag3(uint32_t id);
/* Writes the image row's hardware format code; 1, or 0 without a row. */
uint32_t PixFmtGetHWFormatCode(uint32_t id, uint16_t *code);

/* Fills *info from the PBE row of *id; 1, or 0 without a row (info untouched). */
uint32_t PixFmtGetPBEFormat(const uint32_t *id, PBEFormatInfo *info);

/* Image words of the format in request->pixelFormat; 1, or 0 without a descriptor or
 * an image row. */
uint32_t PixFmtBuildImageWords(const PixFmtImageRequest *request, PixFmtImageWords *out);

/* The tables the look-ups read. The built-in set carries only the formats the programs use;
 * a test may swap in a set of its own to reach other format classes. */
typedef struct PixFmtTables {
    const PixelFormatRow *rows;         /* PIXFMT_ROW_COUNT rows, id = index */
    const PixelFormatDesc *descriptors; /* ids 1 to 252, at id - 1 */
    const HWFormatRow *imageRows;
    size_t imageRowCount;
    const HWFormatRow *pbeRows;
    size_t pbeRowCount;
} PixFmtTables;

extern const PixFmtTables g_pixFmtBuiltinTables;

/* Makes every look-up read `tables` (NULL: the built-in set) and returns the set in use
 * before. Not thread-safe: swap only while no other thread uses the look-ups. */
const PixFmtTables *PixFmtSetTables(const PixFmtTables *tables);

/* The tables themselves, for tests that check their shape. */
extern const PixelFormatRow g_pixelFormatRows[PIXFMT_ROW_COUNT];
extern const HWFormatRow g_imageFormatRows[];
extern const size_t g_imageFormatRowCount;
extern const HWFormatRow g_pbeFormatRows[];
extern const size_t g_pbeFormatRowCount;

#ifdef __cplusplus
}
#endif

#endif /* PIXEL_FORMATS_H */
