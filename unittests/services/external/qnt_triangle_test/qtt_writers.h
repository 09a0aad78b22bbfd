/*
 * qtt_writers.h - the frame writers: they put one frame's shader code, PDS programs, VDM
 * control stream and PPP state into the seven buffers of a set and fill the 3D state record
 * the kick is made from.
 */
#ifndef QTT_WRITERS_H
#define QTT_WRITERS_H

#include <stdint.h>

#include "qtt_buffer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Stands in for a program or surface address when a simulated lockup is due. */
#define QTT_DUMMY_DEV_ADDR 0xFFBABABAB0ull

typedef enum QTT_BUFFER_ROLE {
    QTT_FRAGMENT_PDS,
    QTT_VERTEX_PDS,
    QTT_VERTEX_DATA,
    QTT_VDM_CONTROL_STREAM,
    QTT_PPP_STATE,
    QTT_VERTEX_CODE,
    QTT_FRAGMENT_CODE,
    QTT_BUFFER_ROLE_COUNT
} QTT_BUFFER_ROLE;

typedef struct QTT_BUFFER_SET {
    QTT_BUFFER buffers[QTT_BUFFER_ROLE_COUNT];
} QTT_BUFFER_SET;

/* Simulated lockups due in this kick. */
enum {
    QTT_HWR_VDM = 1u << 0,
    QTT_HWR_PBE = 1u << 1,
    QTT_HWR_PS = 1u << 2,
    QTT_HWR_VS = 1u << 3,
    QTT_HWR_VSPDSFETCH = 1u << 4,
    QTT_HWR_BLIT = 1u << 5,
};

typedef struct QTT_WRITER_FLAGS {
    uint32_t printAddresses;    /* "-dpa" */
    uint32_t hwrDue;            /* QTT_HWR_* */
} QTT_WRITER_FLAGS;

/* The 3D state record, filled by several writers and read by the kick set-up. */
typedef struct QTT_3D_STATE {
    uint64_t word0;                 /* 0x1003F800000 */
    uint32_t words1[2];             /* 0x1E3CE508 each */
    uint64_t zeros[3];
    uint64_t word233;
    uint32_t pixelEventDataSize;
    uint64_t pixelEventCode;
    uint64_t pixelEventData;
    uint64_t pbeState[3];
    uint64_t word300000000;
    uint64_t stateUpdatePDS;
    uint64_t background[4];
} QTT_3D_STATE;

/* The pixel-event (end-of-tile) program's inputs, from the end-of-tile writer. */
typedef struct QTT_PIXEL_EVENT {
    uint64_t doutuWord;
    uint64_t emitWord;          /* the two PBE emit words, low word first */
} QTT_PIXEL_EVENT;

/* The render target the end-of-tile program writes. */
typedef struct QTT_TARGET {
    uint64_t address;
    uint32_t pitchPixels;
    uint32_t width, height;
    uint32_t pixelFormat;
    uint32_t fbc;
} QTT_TARGET;

void qtt_WriteEOTProgram(QTT_BUFFER_SET *set, const QTT_TARGET *target, QTT_PIXEL_EVENT *event,
                         QTT_3D_STATE *state, const QTT_WRITER_FLAGS *flags);
void qtt_WritePixelEventProgram(QTT_BUFFER_SET *set, const QTT_PIXEL_EVENT *event,
                                QTT_3D_STATE *state, const QTT_WRITER_FLAGS *flags);
void qtt_PackSurfaceImageWords(uint32_t pitchPixels, uint32_t height, uint32_t pixelFormat,
                               uint64_t address, uint64_t words[3]);
/* Compiles the background shader for the target's format (the error exit when it fails)
 * and fills the background object's part of the 3D state. */
void qtt_WriteBackgroundPixelShader(QTT_BUFFER_SET *set, const QTT_TARGET *target,
                                    QTT_3D_STATE *state, const QTT_WRITER_FLAGS *flags);
/* shadeModel 0 flat, 1 Gouraud; writes the six triangle program words. */
void qtt_WritePrimaryPixelCode(QTT_BUFFER_SET *set, uint32_t shadeModel,
                               uint32_t triangleProgram[6], const QTT_WRITER_FLAGS *flags);

void qtt_WriteVertexShaderProgram(QTT_BUFFER_SET *set, uint64_t vertexDataAddress,
                                  const QTT_WRITER_FLAGS *flags);
void qtt_WriteIndexedDraw(QTT_BUFFER_SET *set, uint64_t indexAddress, uint32_t triangleCount);
/* `triangleCount` triangles of 16-bit indices from `firstIndex` on, split over `drawCalls`
 * draws of equal size (the last takes what is left); returns the index after them. */
uint32_t qtt_WriteIndexedDraws(QTT_BUFFER_SET *set, uint64_t indexBase, uint32_t firstIndex,
                               uint32_t triangleCount, uint32_t drawCalls);
void qtt_WritePPPStateWords(QTT_BUFFER_SET *set, const uint32_t triangleProgram[6]);
void qtt_WriteVDMControlStream(QTT_BUFFER_SET *set, uint32_t width, uint32_t height, uint32_t link);
void qtt_WriteStateUpdateProgram(QTT_BUFFER_SET *set, QTT_3D_STATE *state);

/* The services library's TA/3D kick record. */
#define QTT_KICK_RECORD_SIZE QNT_KICK_RECORD_SIZE

typedef struct QTT_KICK_INPUTS {
    uint64_t renderContext;     /* services handles, as the record carries them */
    uint64_t renderTarget;
    uint64_t perThreadRecord;
    uint64_t vdmStart;
    uint32_t frameNumber;
    uint32_t firstKick, lastKick;
    uint32_t maxPending3D;      /* "-pend3d" */
    KSXSRV_FENCE presentFence;
    uint32_t useSync;
} QTT_KICK_INPUTS;

/* Fills the kick record (cleared by the caller) and returns the wait fence it names: -1, or
 * a fence merged from the present fence that the caller destroys after the kick. */
KSXSRV_FENCE qtt_SetupTAKick(uint8_t record[QTT_KICK_RECORD_SIZE], const QTT_KICK_INPUTS *in,
                             const QTT_3D_STATE *state, const QTT_WRITER_FLAGS *flags);

/* The microseconds to sleep before a frame whose rotation blend is `t`: us2 x (1 - t) + us x t,
 * rounded to the nearest integer. At t = 1 it is exactly `us` and at t = 0 exactly `us2`, for
 * every 32-bit count; in between it stays within the two. */
uint32_t qtt_BlendSleepUs(uint32_t us, uint32_t us2, float t);

#ifdef __cplusplus
}
#endif

#endif
