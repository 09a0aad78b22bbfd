/*
 * pbe_state.h - pixel-back-end (PBE) words, vertex-output limits and the surface, tile and
 * register-budget arithmetic that goes with them. Pure functions over caller records.
 */
#ifndef PBE_STATE_H
#define PBE_STATE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PBESurfaceDesc {
    uint32_t pixelFormat;       /* display pixel-format id */
    uint32_t narrowChannelFlag;
    uint64_t address;           /* device address of the first byte */
    uint32_t memoryLayout;      /* 0 plain; 1 to 4 a layout code */
    uint32_t stride;            /* row pitch */
    uint32_t depth;             /* layout 2 only */
    uint32_t width, height;
    uint32_t stateBit58Flag, emitBit6Flag, stateBit56Flag;
    uint32_t sourceMode;        /* in and out: set to 3 for formats that need it */
    uint32_t compressionMode;   /* 0 none; 1, 2, 4, 5, 6, 7 */
} PBESurfaceDesc;

typedef struct PBERenderDesc {
    uint32_t rotation;          /* quarter turns */
    uint32_t baseValue;
    uint32_t xMax, xMin;
    uint32_t yMax;
    uint32_t emitCode;
    uint32_t yMin;
    uint32_t emitHigh;
} PBERenderDesc;

/* Packs the two emit words and three state words of a surface. The address keeps bits 2
 * to 39: emit word 0 holds bits 2-33 and bits 0-5 of emit word 1 hold bits 34-39. */
void PackPBEState(PBESurfaceDesc *surface, const PBERenderDesc *render, uint32_t emitWords[2],
                  uint64_t stateWords[3]);

/* The VDM vertex-output limits for an output count; returns 1. */
uint32_t CalcVertexOutputLimits(uint32_t outputCount, uint32_t extended, uint32_t *firstLimit,
                                uint32_t *secondLimit);

/* ceil(log2(v)) kept to 4 bits, as the PBE size fields hold it. */
uint32_t PBECeilLog2(uint32_t v);

/* ---- Surface, tile and budget arithmetic (all unsigned 32-bit) ---------------------------
 * Nothing in the test programs calls these; divisions by a zero count and shifts past the
 * word are guarded as each comment says. */

/* Vertices per batch from 4608 / (vertexCount x output size). count: with a request the
 * budget below 20 else 16, without one the budget below 32 else 0; a budget of 0 gives count 1
 * and the result 0 (else 1). The companions are always 63 and 0. */
uint32_t CalcVertexBatchBudget(uint32_t outputCount, uint32_t vertexCount, uint32_t extended,
                               uint32_t request, uint32_t *count, uint32_t *companionA,
                               uint32_t *companionB);

/* ((n / 2 + 3072) / n) x 4 capped at 16; 16 for n = 0. */
uint32_t CalcPerOutputLimit(uint32_t n);

/* per = (flag ? 16 : 32) / a (1 when that is 0), limit = min(b c per, min(request, 4096)) / c / b,
 * count = min(d / b, limit): writes b c count to *total and count to *single when below 32
 * (else leaves it). Returns 0 without writing for b or c of 0. */
uint32_t CalcBatchLimit(uint32_t a, uint32_t flag, uint32_t b, uint32_t c, uint32_t request,
                        uint32_t d, uint32_t *total, uint32_t *single);

/* a = 0xffffffff: 6144 / (2 min(b, 4)) (0 for b = 0); a = 0: 4; else min(6144 / (2a), 4). */
uint32_t CalcSharedBudget(uint32_t a, uint32_t b);

/* (40 - ((16a + 138) >> 6)) / b capped at 10; 0 for b = 0 and where the difference falls
 * below zero. */
uint32_t CalcRegisterBudget(uint32_t a, uint32_t b);

/* Counts of 16-pixel tiles for a sample layout; 1 with the counts written, 0 (all 0) for a
 * layout other than 0, 1, 2 and 4. */
uint32_t CalcTileCounts(uint32_t sampleLayout, uint32_t width, uint32_t height, uint32_t *tilesX,
                        uint32_t *tilesY, uint32_t *factor);

/* The compression tile in pixels; rotation 1 or 3 swaps its width and height. */
void CalcCompressionTile(uint32_t compressionMode, uint32_t bitsPerPixel, uint32_t memoryLayout,
                         uint32_t rotation, uint32_t *tileWidth, uint32_t *tileHeight);

/* Width and height rounded up to the compression tile; 0 when a result would not fit 32 bits.
 * The rotated form swaps the width and height first when the rotation is 1 or 3. */
uint32_t RoundToCompressionTile(uint32_t compressionMode, uint32_t bitsPerPixel,
                                uint32_t memoryLayout, uint32_t rotation, uint32_t width,
                                uint32_t height, uint32_t *outWidth, uint32_t *outHeight);
uint32_t RoundRotatedToCompressionTile(uint32_t compressionMode, uint32_t bitsPerPixel,
                                       uint32_t memoryLayout, uint32_t rotation, uint32_t width,
                                       uint32_t height, uint32_t *outWidth, uint32_t *outHeight);

/* For 16-bit layouts: 1 for a above 23, else whether (a x 256 / max(b, 4)) & 0x7ff is
 * non-zero. */
uint32_t CalcLayout16Flag(uint32_t a, uint32_t b);

/* Mode 1: ceil(a / 32) x 128; 2: a rounded up to 128; 3: ceil(a / 256) x 128; else 0.
 * Returns 0 (size 0) when the size would not fit 32 bits. */
uint32_t CalcModeAlignedSize(uint32_t mode, uint32_t a, uint32_t *size);

/* min(a x 2560, 5120) / (a x 256), a x 2560 above 5631 counting as 5120; 0 for a = 0. */
uint32_t CalcSampleRatio(uint32_t a);

/* (a == 4) | 4 | (low b bits set) << 3; b of 32 or more sets every bit. */
uint32_t CalcSampleMaskWord(uint32_t a, uint32_t b);

/* ORs min(a, 4, b) - 1 into bits 12 and up of *word; nothing when that minimum is 0. */
void OrMinCountField(uint32_t a, uint32_t b, uint32_t *word);

uint32_t PBEConstantZero(void);
uint32_t PBEConstantPageSize(void);

#ifdef __cplusplus
}
#endif

#endif /* PBE_STATE_H */
