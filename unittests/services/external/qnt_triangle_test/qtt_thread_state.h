/*
 * qtt_thread_state.h - one render thread's own objects: its four buffer sets, fences,
 * timeline, back buffers and counters. Nothing here is shared with another thread.
 *
 * Fence ownership: every fence has exactly one owner field and is destroyed once, through
 * qtt_FenceRelease, which sets the field to -1; a field of -1 is never waited on or
 * destroyed.
 */
#ifndef QTT_THREAD_STATE_H
#define QTT_THREAD_STATE_H

#include "qtt_present.h"
#include "qtt_thread.h"
#include "qtt_writers.h"

#define QTT_BUFFER_SET_COUNT 4u

typedef struct QTT_THREAD_STATE {
    QTT_THREAD_DATA *data;
    const QTT_OPTIONS *options;
    QTT_SHARED_DATA *shared;
    char prefix[32];

    QTT_BUFFER_SET sets[QTT_BUFFER_SET_COUNT];
    uint32_t setIndex;
    uint32_t bufferSizes[QTT_BUFFER_ROLE_COUNT];
    uint32_t vertexDataAlignment;
    KSXSRV_MEMDESC indexBuffer, largeCaptureBuffer, pixelWriteTest, vertexWriteTest;
    QNT_RENDER_TARGET renderTarget;

    KSXSRV_FENCE kickFence;     /* the last kick's fence */
    KSXSRV_FENCE presentFence;  /* what a present of this frame waits for */
    KSXSRV_FENCE blitFence;     /* the last present blit's fence */
    KSXSRV_TIMELINE timeline;

    KSXSRV_MEMDESC *apsBackBufferMemInfo;
    KSXSRV_FENCE *ahBackBufferFence;
    uint32_t backBufferIndex;

    /* The frame being drawn. */
    uint32_t frameCounter, frameNumber, phase;
    uint32_t startTime, lastTimingTime;
    RAMK_DISPLAY_BUFFER acquired;
    RAMK_SURFACE_DESC surface;
    QTT_TARGET target;
    QTT_3D_STATE state;
    QTT_PIXEL_EVENT pixelEvent;
    uint32_t triangleProgram[6];
    uint8_t kick[QTT_KICK_RECORD_SIZE];
} QTT_THREAD_STATE;

/* Destroys the fence when there is one and sets it to -1. */
void qtt_FenceRelease(KSXSRV_FENCE *fence, const char *function);
/* Waits for the fence when there is one. */
void qtt_FenceWait(KSXSRV_FENCE fence, const char *function);

/* 1 when the "-hwr" unit's lockup is due on this frame. */
uint32_t qtt_HwrDue(const QTT_THREAD_STATE *t, QTT_HWR_UNIT unit);

/* The blend of the rotation at phase `phase`: 1 at its start and end, 0 half-way. */
float qtt_RotationBlend(const QTT_OPTIONS *o, uint32_t phase);

/* The number of triangles of the frame at phase `phase`. */
uint32_t qtt_TriangleCount(const QTT_OPTIONS *o, uint32_t phase);

/* Writes the frame's vertices, VDM stream and PPP state kick by kick and submits the kicks. */
void qtt_DrawTriangles(QTT_THREAD_STATE *t, uint32_t triangleCount);

#endif
