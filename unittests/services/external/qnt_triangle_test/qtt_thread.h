/*
 * qtt_thread.h - what main shares with the render threads, and the thread body. While the
 * threads run, the shared record is read only, except the error flag and the last-acquired
 * surface, which the threads write atomically.
 */
#ifndef QTT_THREAD_H
#define QTT_THREAD_H

#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>

#include "devsvc.h"
#include "qtt_options.h"
#include "ramk_display.h"
#include "srv_unittest_utils.h"

/* Every fence wait of the triangle test, in milliseconds. */
#define QTT_FENCE_TIMEOUT_MS 15000u

typedef struct QTT_SHARED_DATA {
    RAMK_LOGGER log;
    RAMK_CHECKER check;
    KSXSRV_CONNECTION connection;
    KSXSRV_SYNCPRIM_CONTEXT syncPrimContext;
    RAMK_DISPLAY_CONTEXT hDisplayContext;
    RAMK_WINDOW_DRAWABLE hWindowDrawable;
    RAMK_DRAWABLE_DESC drawable;
    KSXSRV_EVENT globalEvent;
    KSXSRV_HEAP generalHeap, pdsHeap, codeHeap;
    uint32_t generalLog2PageSize;
    KSXSRV_MUTEX topLevelLock;
    uint32_t renderWidth, renderHeight;
    uint32_t bytesPerPixel;
    QNT_TRANSFER_CONTEXT transferContext;
    QNT_RENDER_CONTEXT renderContext;
    QNT_GLOBAL_PB globalPB;
    KSXSRV_DEVMEM_CONTEXT devMemContext;
    _Atomic(KSXSRV_MEMDESC) lastSurface;
    atomic_uint errorFlag;
} QTT_SHARED_DATA;

typedef struct QTT_THREAD_DATA {
    pthread_t thread;
    QTT_OPTIONS *options;
    QTT_SHARED_DATA *shared;
    uint32_t cellX, cellY;
    uint32_t index;
} QTT_THREAD_DATA;

/* One render thread: its cell for every frame, then its own teardown. Returns NULL; any
 * failure ends the process through the error exit. */
void *qtt_PerThread(void *threadData);

#endif
