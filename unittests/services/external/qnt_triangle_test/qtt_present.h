/*
 * qtt_present.h - the present blit: a transfer-queue copy of a render thread's back buffer
 * to its cell of the acquired display surface.
 */
#ifndef QTT_PRESENT_H
#define QTT_PRESENT_H

#include <stdint.h>

#include "devsvc.h"
#include "ramk_display.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QTT_PRESENT_BLIT {
    QNT_TRANSFER_CONTEXT transferContext;
    RAMK_DISPLAY_CONTEXT displayContext;
    const RAMK_SURFACE_DESC *surface;   /* the acquired surface */
    RAMK_DISPLAY_BUFFER surfaceBuffer;  /* and its buffer */
    KSXSRV_MEMDESC backBuffer;          /* width x height pixels of the surface's format, rows packed */
    uint32_t dstX, dstY;                /* the cell's place on the surface */
    uint32_t width, height;             /* the cell's size */
    uint32_t use2DCore;                 /* "-b2" */
    uint32_t noTransfer;                /* "-nt" */
    KSXSRV_MUTEX lock;                  /* held around QNTQueueTransfer */
    uint32_t hwrBlitDue;                /* a simulated blit lockup is due */
} QTT_PRESENT_BLIT;

/* Queues the blit. It waits for the render fence and the previous blit fence (either may be
 * -1). The previous blit fence, and a fence merged from the two, are destroyed here; the
 * render fence stays the caller's. *blitFence receives the new blit fence, or -1 with
 * noTransfer. Failures take the error exit. */
void qtt_PresentBlit(const QTT_PRESENT_BLIT *blit, KSXSRV_FENCE renderFence,
                     KSXSRV_FENCE previousBlitFence, KSXSRV_FENCE *blitFence);

#ifdef __cplusplus
}
#endif

#endif
