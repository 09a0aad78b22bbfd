/*
 * ramk_display.h - off-screen display library.
 *
 * A display context over a services connection; window drawables whose buffers are
 * General-heap allocations of the services library; acquire, release and present of
 * those buffers; and helpers that aim GPU work at a buffer. Calls that can fail return a
 * services error code (KSXSRV_ERROR); creators return none on failure.
 */
#ifndef RAMK_DISPLAY_H
#define RAMK_DISPLAY_H

#include <stdint.h>

#include "devsvc.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RAMK_EXPORT __attribute__((visibility("default")))

typedef struct RAMKDisplayContext *RAMK_DISPLAY_CONTEXT;
typedef struct RAMKWindowDrawable *RAMK_WINDOW_DRAWABLE;
typedef struct RAMKDisplayBuffer *RAMK_DISPLAY_BUFFER;

typedef struct RAMK_DISPLAY_CAPS {
    uint32_t minSwapInterval;
    uint32_t maxSwapInterval;
    uint32_t maxSwapDepth;
} RAMK_DISPLAY_CAPS;

typedef struct RAMK_WINDOW_REQUEST {
    uint32_t swapInterval;
    uint32_t bufferCount;   /* 0: the display's default */
    uint32_t fbcEnabled;    /* frame buffer compression: not available off-screen */
    uint32_t fbcMode;
} RAMK_WINDOW_REQUEST;

typedef struct RAMK_DRAWABLE_DESC {
    uint32_t width;
    uint32_t height;
    uint32_t bufferCount;
    uint32_t pixelFormat;   /* display pixel-format id: 85, 89 or 90 */
    uint32_t stride;        /* bytes from one row to the next */
    uint32_t swapInterval;
} RAMK_DRAWABLE_DESC;

/* One acquired buffer. */
typedef struct RAMK_SURFACE_DESC {
    KSXSRV_MEMDESC memDesc;
    void *cpuAddr;
    uint32_t stride;        /* bytes */
    uint32_t layout;        /* 0: linear rows */
    uint32_t pixelFormat;
    uint32_t width;
    uint32_t height;
    uint64_t size;          /* bytes: stride x height */
} RAMK_SURFACE_DESC;

/* "offscreen". */
RAMK_EXPORT const char *ramk_DisplayGetTypeName(void);

/* maxSwapDepth may be NULL or point to 0: no limit. */
RAMK_EXPORT RAMK_DISPLAY_CONTEXT ramk_DisplayCreateContext(KSXSRV_CONNECTION connection,
                                                           KSXSRV_DEVMEM_CONTEXT devMemContext,
                                                           const uint32_t *maxSwapDepth);
RAMK_EXPORT KSXSRV_ERROR ramk_DisplayDestroyContext(RAMK_DISPLAY_CONTEXT context);

RAMK_EXPORT KSXSRV_ERROR ramk_DisplayQueryCapabilities(RAMK_DISPLAY_CONTEXT context, RAMK_DISPLAY_CAPS *caps);
/* Checks a swap interval and depth against the capabilities; with adjust set, moves them
 * into range. Returns 0 when they were in range. */
RAMK_EXPORT KSXSRV_ERROR ramk_DisplayCheckCapabilities(RAMK_DISPLAY_CONTEXT context, uint32_t *swapInterval,
                                                       uint32_t *maxSwapDepth, uint32_t adjust);

/* desc may be NULL. A request for compression gets no drawable. */
RAMK_EXPORT RAMK_WINDOW_DRAWABLE ramk_DisplayCreateWindowDrawable(RAMK_DISPLAY_CONTEXT context,
                                                                  const RAMK_WINDOW_REQUEST *request,
                                                                  RAMK_DRAWABLE_DESC *desc);
/* waitIdle: wait for pending work on the buffers first. */
RAMK_EXPORT KSXSRV_ERROR ramk_DisplayDestroyWindowDrawable(RAMK_DISPLAY_CONTEXT context,
                                                           RAMK_WINDOW_DRAWABLE drawable, uint32_t waitIdle);

/* The buffer to draw into next; the same one until it is presented. */
RAMK_EXPORT RAMK_DISPLAY_BUFFER ramk_DisplayWindowDrawableAcquire(RAMK_DISPLAY_CONTEXT context,
                                                                  RAMK_WINDOW_DRAWABLE drawable,
                                                                  RAMK_SURFACE_DESC *surface);
RAMK_EXPORT KSXSRV_ERROR ramk_DisplayWindowDrawableRelease(RAMK_DISPLAY_CONTEXT context,
                                                           RAMK_WINDOW_DRAWABLE drawable,
                                                           RAMK_DISPLAY_BUFFER buffer);
/* Waits for every pending job that writes the buffer, shows it, and moves on to the next
 * buffer. *presentCount (may be NULL) receives the number of presents so far. */
RAMK_EXPORT KSXSRV_ERROR ramk_DisplayWindowDrawablePresent(RAMK_DISPLAY_CONTEXT context,
                                                           RAMK_WINDOW_DRAWABLE drawable,
                                                           RAMK_DISPLAY_BUFFER buffer,
                                                           uint32_t *presentCount);

/* Completes a transfer command aimed at a buffer: writes the destination record at
 * QNT_TQ_DESTINATION. *fence receives the fence to hand to QNTQueueTransfer (none here)
 * and *syncCount its count (0). */
RAMK_EXPORT KSXSRV_ERROR ramk_DisplayHelperTQCommand(RAMK_DISPLAY_CONTEXT context, void *command,
                                                     const RAMK_SURFACE_DESC *surface,
                                                     RAMK_DISPLAY_BUFFER buffer, const void *destination,
                                                     KSXSRV_FENCE **fence, uint32_t *syncCount);

/* Names the buffer a render kick writes: its device address and its index. */
RAMK_EXPORT KSXSRV_ERROR ramk_DisplayHelperKickTA(RAMK_DISPLAY_CONTEXT context, RAMK_DISPLAY_BUFFER buffer,
                                                  uint64_t *devVAddr, uint32_t *bufferIndex);

#ifdef __cplusplus
}
#endif

#endif /* RAMK_DISPLAY_H */
