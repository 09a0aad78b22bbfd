/* The present blit: one transfer from the back buffer to the thread's cell of the surface. */
#include "qtt_present.h"

#include <stdio.h>
#include <string.h>

#include "pixel_formats.h"
#include "srv_unittest_utils.h"

/* Presents one cell by filling a stack-built transfer command with a route, a source record for
   the back buffer and a wait fence, then a separate destination record for the surface. The
   display helper receives both, and may supply the fence pointer and sync count that the queue
   call then uses. Input fences are released last, once the command naming them has been handled. */
#define SOURCE_PATH "unittests/services/external/qnt_triangle_test/qtt_present.c"

#define QTT_BLIT_ROUTE_2D       0x1000000u
#define QTT_BLIT_ROUTE_TRANSFER 0x2000000u
/* Written into the source record when a blit lockup is due: the transfer faults. */
#define QTT_BLIT_FAULT_WORD     0xFFFFFFF0u

/* Only the plain row layout has a transfer form. */
static void _KSXSRVSurfaceMemLayoutToTSLMemLayout(uint32_t layout)
{
    if (layout != 0) {
        printf("%s: Failed to convert mem layout (eInMemLayout = %d)\n", __func__, (int)layout);
        ramk_error_exit(__func__, SOURCE_PATH, __LINE__);
    }
}

void qtt_PresentBlit(const QTT_PRESENT_BLIT *blit, KSXSRV_FENCE renderFence,
                     KSXSRV_FENCE previousBlitFence, KSXSRV_FENCE *blitFence)
{
    const RAMK_SURFACE_DESC *surface = blit->surface;
    _KSXSRVSurfaceMemLayoutToTSLMemLayout(surface->layout);
    const uint32_t bitsPerPixel = PixFmtGetBitsPerPixel(surface->pixelFormat);
    /* The stride is in bytes while the record takes pixels: at 32 bits per pixel, a stride of 7680
       gives 1920. Formats under 8 bits would divide by zero, so they get a pitch of 0. */
    const uint32_t pitch = bitsPerPixel >= 8 ? surface->stride / (bitsPerPixel / 8) : 0;

    /* Only a fence made by the merge here is this call's to destroy. */
    KSXSRV_FENCE wait = renderFence, merged = KSXSRV_NO_FENCE;
    /* With one fence, that fence is waited on directly; with neither, the wait stays -1; only with
       both is a merge made. */
    if (renderFence == KSXSRV_NO_FENCE) {
        wait = previousBlitFence;
    } else if (previousBlitFence != KSXSRV_NO_FENCE) {
        ramk_fail_if_error_quietI(
            KSXSRVFenceMergeI(renderFence, previousBlitFence, "KickTQ_RenderFence", &merged));
        wait = merged;
    }

    uint8_t command[QNT_TQ_COMMAND_SIZE];
    memset(command, 0, sizeof command);
    ramk_put32(command, QNT_TQ_ROUTE, blit->use2DCore ? QTT_BLIT_ROUTE_2D : QTT_BLIT_ROUTE_TRANSFER);
    ramk_put32(command, QNT_TQ_NUM_SOURCES, 1);
    ramk_write_surface_record(command + QNT_TQ_SOURCE(0), blit->backBuffer, blit->width,
                              blit->height, blit->width, surface->pixelFormat, 0, 0, blit->width,
                              blit->height);
    /* This has to follow the source record's write, which would otherwise overwrite the fault
       word. */
    if (blit->hwrBlitDue)
        ramk_put32(command + QNT_TQ_SOURCE(0), QNT_SURFACE_FAULT_WORD, QTT_BLIT_FAULT_WORD);
    ramk_put32(command, QNT_TQ_WAIT_FENCE, (uint32_t)wait);
    uint8_t destination[QNT_SURFACE_SIZE];
    ramk_write_surface_record(destination, surface->memDesc, surface->width, surface->height,
                              pitch, surface->pixelFormat, blit->dstX, blit->dstY, blit->width,
                              blit->height);

    *blitFence = KSXSRV_NO_FENCE;
    KSXSRV_FENCE *fence = NULL;
    uint32_t syncCount = 0;
    ramk_fail_if_error_quietI(ramk_DisplayHelperTQCommand(blit->displayContext, command, surface,
                                                          blit->surfaceBuffer, destination,
                                                          &fence, &syncCount));
    KSXSRV_FENCE transferFence = KSXSRV_NO_FENCE;
    /* When the helper leaves the pointer NULL, the transfer's fence lands in the local variable
       instead. */
    if (fence == NULL)
        fence = &transferFence;
    if (!blit->noTransfer) {
        ramk_fail_if_error_quietI(KSXSRVLockMutex(blit->lock));
        /* The result is held until the mutex is released, so a failed transfer doesn't take the
           error exit with the lock held. */
        const KSXSRV_ERROR error =
            QNTQueueTransfer(blit->transferContext, command, fence, syncCount);
        ramk_fail_if_error_quietI(KSXSRVUnlockMutex(blit->lock));
        ramk_fail_if_error_quietI(error);
        *blitFence = *fence;
    }

    /* The previous fence is destroyed even with noTransfer, so the caller must replace its copy
       with *blitFence. */
    if (previousBlitFence != KSXSRV_NO_FENCE)
        ramk_fail_if_error_quietI(KSXSRVFenceDestroyI(previousBlitFence));
    if (merged != KSXSRV_NO_FENCE)
        ramk_fail_if_error_quietI(KSXSRVFenceDestroyI(merged));
}
