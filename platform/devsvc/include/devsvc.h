/*
 * devsvc.h - user-mode GPU services library.
 *
 * Application hints; connection, device memory contexts and named heaps; allocations and
 * their device and CPU mappings; sync primitives, fences, timelines, the global event
 * object and mutexes; error texts; transfer-queue work submission; and render contexts,
 * parameter buffers, render targets and TA/3D kicks.
 *
 * Every operation that can fail returns a services error code (KSXSRV_ERROR, 0 =
 * success) and writes its results through named out-pointers, which it leaves untouched
 * on failure. Handles are opaque pointers; fences are signed 32-bit numbers with
 * KSXSRV_NO_FENCE (-1) for none. Time-outs are in milliseconds.
 */
#ifndef DEVSVC_H
#define DEVSVC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DEVSVC_EXPORT __attribute__((visibility("default")))

/* ---- Application hints ------------------------------------------------------------ */

/* Value type of KSXSRVGetAppHint: an unsigned 32-bit integer. */
#define KSXSRV_APPHINT_TYPE_UINT32 5u

/* Opens a hint state for the calling module; *state receives the state, or NULL when
 * none can be created. appName may be NULL (the process's own hints). */
DEVSVC_EXPORT void KSXSRVCreateAppHintState(uint32_t module, const char *appName, void **state);

/* Reads one hint of the given type into *value, or copies *defaultValue there when the
 * hint is not set (or cannot be read as that type). Returns 1 when the hint was set,
 * else 0. */
DEVSVC_EXPORT int KSXSRVGetAppHint(void *state, const char *hintName, uint32_t type,
                                   const void *defaultValue, void *value);

/* Frees a state made by KSXSRVCreateAppHintState; NULL is accepted. */
DEVSVC_EXPORT void KSXSRVFreeAppHintState(uint32_t module, void *state);

/* ---- Error codes -------------------------------------------------------------------- */

typedef uint32_t KSXSRV_ERROR;

#define KSXSRV_OK                      0u
#define KSXSRV_ERROR_INVALID_PARAMS    1u   /* a null out-pointer, a zero size, ... */
#define KSXSRV_ERROR_OUT_OF_MEMORY     2u   /* host memory or heap space exhausted */
#define KSXSRV_ERROR_UNKNOWN_HEAP      3u   /* no heap of that name */
#define KSXSRV_ERROR_INVALID_HANDLE    4u   /* unknown, destroyed or wrong kind of handle */
#define KSXSRV_ERROR_TIMEOUT           5u   /* a wait ran out of time */
#define KSXSRV_ERROR_BAD_ALIGNMENT     6u   /* alignment not a power of two */
#define KSXSRV_ERROR_MAPPING           7u   /* mapped twice, or not mapped */
#define KSXSRV_ERROR_OBJECTS_LIVE      8u   /* disconnect found live objects (strict switch) */
#define KSXSRV_ERROR_INVALID_COMMAND   9u   /* a transfer command or kick record failed its checks */
#define KSXSRV_ERROR_NOT_SUPPORTED    10u   /* something this library cannot do */
#define KSXSRV_ERROR_NO_CONNECTION   189u   /* a connection that was never established */

/* Text of any code, also of codes this library does not know. Never NULL. */
DEVSVC_EXPORT const char *KSXSRVGetErrorString(KSXSRV_ERROR error);

/* ---- Handles -------------------------------------------------------------------------- */

typedef struct KSXSRVConnection *KSXSRV_CONNECTION;
typedef struct KSXSRVDevMemContext *KSXSRV_DEVMEM_CONTEXT;
typedef struct KSXSRVHeap *KSXSRV_HEAP;
typedef struct KSXSRVSyncPrimContext *KSXSRV_SYNCPRIM_CONTEXT;
typedef struct KSXSRVSyncPrim *KSXSRV_SYNCPRIM;
typedef struct KSXSRVTimeline *KSXSRV_TIMELINE;
typedef struct KSXSRVEvent *KSXSRV_EVENT;
typedef struct KSXSRVMutex *KSXSRV_MUTEX;
typedef struct QNTTransferContext *QNT_TRANSFER_CONTEXT;
typedef struct QNTRenderContext *QNT_RENDER_CONTEXT;
typedef struct QNTGlobalPB *QNT_GLOBAL_PB;
typedef struct QNTRenderTarget *QNT_RENDER_TARGET;

typedef int32_t KSXSRV_FENCE;
#define KSXSRV_NO_FENCE (-1)

/* A memory descriptor: the handle of one allocation. Its public head gives the device
 * address (0 while the allocation is not mapped to the device) and the size in bytes. */
typedef struct KSXSRV_MEMDESC_T {
    uint64_t devVAddr;
    uint64_t size;
} KSXSRV_MEMDESC_T;
typedef KSXSRV_MEMDESC_T *KSXSRV_MEMDESC;

/* ---- Connection and device memory ---------------------------------------------------- */

/* flags: 0. */
DEVSVC_EXPORT KSXSRV_ERROR KSXSRVConnect(KSXSRV_CONNECTION *connection, uint32_t flags);
/* Waits for the connection's pending GPU work, lists objects still alive on stderr and
 * frees them. */
DEVSVC_EXPORT KSXSRV_ERROR KSXSRVDisconnect(KSXSRV_CONNECTION connection);

DEVSVC_EXPORT KSXSRV_ERROR KSXSRVCreateDeviceMemContext(KSXSRV_CONNECTION connection,
                                                        KSXSRV_DEVMEM_CONTEXT *context);
DEVSVC_EXPORT KSXSRV_ERROR KSXSRVDestroyDeviceMemContext(KSXSRV_DEVMEM_CONTEXT context);

/* Heaps: "General", "General NON-4K", "PDS Code and Data", "VBK Code". */
DEVSVC_EXPORT KSXSRV_ERROR KSXSRVFindHeapByName(KSXSRV_DEVMEM_CONTEXT context, const char *name,
                                                KSXSRV_HEAP *heap);
DEVSVC_EXPORT KSXSRV_ERROR KSXSRVGetHeapLog2PageSize(KSXSRV_HEAP heap, uint32_t *log2PageSize);
DEVSVC_EXPORT KSXSRV_ERROR KSXSRVDevmemGetHeapBaseDevVAddr(KSXSRV_HEAP heap, uint64_t *baseDevVAddr);

/* Allocates and maps to the device at once. one: 1. alignment: a power of two (bytes).
 * flags are recorded only. */
DEVSVC_EXPORT KSXSRV_ERROR KSXSRVSubAllocDeviceMemMIW(uint32_t one, KSXSRV_HEAP heap, uint64_t size,
                                                      uint64_t alignment, uint64_t flags,
                                                      const char *name, KSXSRV_MEMDESC *memDesc);
DEVSVC_EXPORT KSXSRV_ERROR KSXSRVFreeDeviceMemMIW(KSXSRV_MEMDESC memDesc);

/* Allocates without a device mapping; KSXSRVMapToDevice maps it into a heap. */
DEVSVC_EXPORT KSXSRV_ERROR KSXSRVSubAllocDeviceMem(uint32_t one, KSXSRV_HEAP heap, uint64_t size,
                                                   uint64_t alignment, uint64_t flags,
                                                   const char *name, KSXSRV_MEMDESC *memDesc);
DEVSVC_EXPORT KSXSRV_ERROR KSXSRVMapToDevice(KSXSRV_MEMDESC memDesc, KSXSRV_HEAP heap,
                                             uint64_t *devVAddr);
DEVSVC_EXPORT KSXSRV_ERROR KSXSRVReleaseDeviceMapping(KSXSRV_MEMDESC memDesc);
DEVSVC_EXPORT KSXSRV_ERROR KSXSRVFreeDeviceMem(KSXSRV_MEMDESC memDesc);

/* The CPU address stays valid until the mapping is released. */
DEVSVC_EXPORT KSXSRV_ERROR KSXSRVAcquireCPUMapping(KSXSRV_MEMDESC memDesc, void **cpuAddr);
DEVSVC_EXPORT KSXSRV_ERROR KSXSRVReleaseCPUMapping(KSXSRV_MEMDESC memDesc);
DEVSVC_EXPORT void KSXSRVMemSet(void *dst, int value, size_t size);
DEVSVC_EXPORT void KSXSRVMemCopy(void *dst, const void *src, size_t size);

/* Waits until every GPU job that writes the allocation and was submitted before the call
 * has ended, as a wait on the fences of those jobs would (display libraries call it before
 * a buffer is shown). Jobs submitted during the wait are not waited for. */
DEVSVC_EXPORT KSXSRV_ERROR KSXSRVDevmemWaitIdle(KSXSRV_MEMDESC memDesc, uint32_t timeoutMs);

/* ---- Synchronisation -------------------------------------------------------------------- */

DEVSVC_EXPORT KSXSRV_ERROR KSXSRVSyncPrimContextCreate(KSXSRV_CONNECTION connection,
                                                       KSXSRV_SYNCPRIM_CONTEXT *context);
DEVSVC_EXPORT KSXSRV_ERROR KSXSRVSyncPrimContextDestroy(KSXSRV_SYNCPRIM_CONTEXT context);
DEVSVC_EXPORT KSXSRV_ERROR KSXSRVSyncPrimAlloc(KSXSRV_SYNCPRIM_CONTEXT context, KSXSRV_SYNCPRIM *prim,
                                               const char *name);
DEVSVC_EXPORT KSXSRV_ERROR KSXSRVSyncPrimFree(KSXSRV_SYNCPRIM prim);

/* Fences. A wait on KSXSRV_NO_FENCE returns 0 at once; dup and merge treat it as "no
 * fence". A wait that runs out of time returns KSXSRV_ERROR_TIMEOUT. */
DEVSVC_EXPORT KSXSRV_ERROR KSXSRVFenceWaitI(KSXSRV_FENCE fence, uint32_t timeoutMs);
DEVSVC_EXPORT KSXSRV_ERROR KSXSRVFenceDupI(KSXSRV_FENCE fence, KSXSRV_FENCE *dupFence);
DEVSVC_EXPORT KSXSRV_ERROR KSXSRVFenceMergeI(KSXSRV_FENCE fence1, KSXSRV_FENCE fence2,
                                             const char *name, KSXSRV_FENCE *mergedFence);
/* The same as KSXSRVFenceMergeI. */
DEVSVC_EXPORT KSXSRV_ERROR KSXSRVFenceAccumulateI(KSXSRV_FENCE fence1, KSXSRV_FENCE fence2,
                                                  const char *name, KSXSRV_FENCE *accumulatedFence);
DEVSVC_EXPORT KSXSRV_ERROR KSXSRVFenceDestroyI(KSXSRV_FENCE fence);
/* 1 for a live fence handle, else 0. */
DEVSVC_EXPORT int32_t KSXSRVIsFenceValid(KSXSRV_FENCE fence);

DEVSVC_EXPORT KSXSRV_ERROR KSXSRVTimelineCreateI(KSXSRV_TIMELINE *timeline, const char *name);
DEVSVC_EXPORT KSXSRV_ERROR KSXSRVTimelineDestroyI(KSXSRV_TIMELINE timeline);
DEVSVC_EXPORT KSXSRV_ERROR KSXSRVAcquireGlobalEventHandle(KSXSRV_CONNECTION connection,
                                                          KSXSRV_EVENT *event);
DEVSVC_EXPORT KSXSRV_ERROR KSXSRVReleaseGlobalEventHandle(KSXSRV_CONNECTION connection,
                                                          KSXSRV_EVENT event);

DEVSVC_EXPORT KSXSRV_ERROR KSXSRVCreateMutex(KSXSRV_MUTEX *mutex);
DEVSVC_EXPORT KSXSRV_ERROR KSXSRVLockMutex(KSXSRV_MUTEX mutex);
DEVSVC_EXPORT KSXSRV_ERROR KSXSRVUnlockMutex(KSXSRV_MUTEX mutex);
DEVSVC_EXPORT KSXSRV_ERROR KSXSRVDestroyMutex(KSXSRV_MUTEX mutex);
DEVSVC_EXPORT KSXSRV_ERROR KSXSRVWaitus(uint32_t microseconds);

/* ---- Transfer queue ---------------------------------------------------------------------- */

typedef struct QNT_TRANSFER_CONTEXT_CREATE {
    KSXSRV_DEVMEM_CONTEXT devMemContext;
    uint32_t priority;
} QNT_TRANSFER_CONTEXT_CREATE;

/* A surface record, 128 bytes (byte offsets). */
#define QNT_SURFACE_SIZE            128u
#define QNT_SURFACE_FAULT_WORD        0u  /* 32-bit; not 0 makes the job fault */
#define QNT_SURFACE_MEMDESC           8u  /* KSXSRV_MEMDESC, 64-bit */
#define QNT_SURFACE_WIDTH            72u
#define QNT_SURFACE_HEIGHT           76u
#define QNT_SURFACE_PITCH            84u  /* row pitch in pixels */
#define QNT_SURFACE_FORMAT           88u  /* pixel-format id */
#define QNT_SURFACE_RECT_X0         108u  /* rectangle x0, y0, x1, y1 (exclusive ends) */
#define QNT_SURFACE_RECT_Y0         112u
#define QNT_SURFACE_RECT_X1         116u
#define QNT_SURFACE_RECT_Y1         120u

/* A transfer command, 2736 bytes (byte offsets). */
#define QNT_TQ_COMMAND_SIZE        2736u
#define QNT_TQ_MAX_SOURCES            3u
#define QNT_TQ_ROUTE                  8u
#define QNT_TQ_CLIP_MODE             12u  /* 0 none, 2 clip */
#define QNT_TQ_FILL_MODE             16u  /* 0 none, 1 fill, 2 raster operation */
#define QNT_TQ_CLIP_COUNT(j)  (20u + 4u * (j))  /* clip windows of source j */
#define QNT_TQ_ROP_CODE              20u  /* raster mode */
#define QNT_TQ_FILL_COLOUR           24u  /* fill mode; read as pixel format 32 */
#define QNT_TQ_CLIP_RECORDS(j) (32u + 8u * (j)) /* pointer to source j's clip records */
#define QNT_TQ_NUM_SOURCES           96u
#define QNT_TQ_SOURCE(j)     (104u + 128u * (j))
#define QNT_TQ_DESTINATION          512u
#define QNT_TQ_WAIT_FENCE          1936u  /* KSXSRV_FENCE to wait for, -1 none */

#define QNT_TQ_CLIP_MODE_CLIP         2u
#define QNT_TQ_FILL_MODE_FILL         1u
#define QNT_TQ_FILL_MODE_ROP          2u

/* One clip record: a source window and its place on the destination, each x0, y0, x1, y1. */
typedef struct QNT_TQ_CLIP_RECORD {
    uint32_t srcX0, srcY0, srcX1, srcY1;
    uint32_t dstX0, dstY0, dstX1, dstY1;
} QNT_TQ_CLIP_RECORD;

DEVSVC_EXPORT KSXSRV_ERROR QNTCreateTransferContext(KSXSRV_CONNECTION connection,
                                                    const QNT_TRANSFER_CONTEXT_CREATE *create,
                                                    QNT_TRANSFER_CONTEXT *context);
/* Checks the command, then queues its work. *fence: on entry, when syncCount is not 0,
 * a fence the work waits for; on return the transfer's own fence, which the caller
 * destroys. A refused command writes nothing and returns an error. */
DEVSVC_EXPORT KSXSRV_ERROR QNTQueueTransfer(QNT_TRANSFER_CONTEXT context, const void *command,
                                            KSXSRV_FENCE *fence, uint32_t syncCount);
DEVSVC_EXPORT KSXSRV_ERROR QNTDestroyTransferContext(QNT_TRANSFER_CONTEXT context);


/* ---- Render -------------------------------------------------------------------------------- */

/* Creation record of a render context. */
typedef struct QNT_RENDER_CONTEXT_CREATE {
    uint64_t reserved0[2];                  /* 0 */
    KSXSRV_DEVMEM_CONTEXT devMemContext;    /* of the same connection */
    uint32_t one;                           /* 1 */
    uint32_t priority;
    uint64_t reserved1;                     /* 0 */
} QNT_RENDER_CONTEXT_CREATE;

DEVSVC_EXPORT KSXSRV_ERROR QNTCreateRenderContext(KSXSRV_CONNECTION connection,
                                                  const QNT_RENDER_CONTEXT_CREATE *create,
                                                  QNT_RENDER_CONTEXT *context);
DEVSVC_EXPORT KSXSRV_ERROR QNTDestroyRenderContext(KSXSRV_CONNECTION connection, QNT_RENDER_CONTEXT context);

/* The global parameter buffer: 0 < initialBytes <= maxBytes. The event and the sync
 * primitive context belong to the connection. */
DEVSVC_EXPORT KSXSRV_ERROR QNTCreateGlobalPB(KSXSRV_CONNECTION connection, KSXSRV_DEVMEM_CONTEXT devMemContext,
                                             uint64_t initialBytes, uint64_t maxBytes, KSXSRV_EVENT event,
                                             KSXSRV_SYNCPRIM_CONTEXT syncPrimContext, QNT_GLOBAL_PB *globalPB);
DEVSVC_EXPORT KSXSRV_ERROR QNTDestroyGlobalPB(KSXSRV_CONNECTION connection, QNT_GLOBAL_PB globalPB,
                                              KSXSRV_EVENT event);

/* Description of a render target. */
#define QNT_RENDER_TARGET_MAX_SIZE 16384u   /* width and height: 1 to this */
typedef struct QNT_RENDER_TARGET_DESC {
    uint64_t reserved0;                     /* 0 */
    QNT_GLOBAL_PB globalPB;
    KSXSRV_SYNCPRIM_CONTEXT syncPrimContext;
    KSXSRV_DEVMEM_CONTEXT devMemContext;
    KSXSRV_EVENT event;
    uint64_t reserved1;                     /* 0 */
    uint32_t width, height;                 /* pixels */
    uint32_t layersAndSamples;              /* 0x10001: one layer, one sample */
    uint32_t reserved2[5];                  /* 0 */
    uint16_t viewCount;                     /* 1 */
    uint64_t reserved3;                     /* 0 */
} QNT_RENDER_TARGET_DESC;
#define QNT_RENDER_TARGET_LAYERS_AND_SAMPLES 0x10001u

DEVSVC_EXPORT KSXSRV_ERROR QNTAddRenderTarget(KSXSRV_CONNECTION connection, const QNT_RENDER_TARGET_DESC *desc,
                                              QNT_RENDER_TARGET *target);
DEVSVC_EXPORT KSXSRV_ERROR QNTRemoveRenderTarget(KSXSRV_CONNECTION connection, QNT_RENDER_TARGET target);

/* The TA/3D kick record, 3824 bytes (byte offsets); every byte not named here is 0. */
#define QNT_KICK_RECORD_SIZE          3824u
#define QNT_KICK_FRAME                   0u  /* 32-bit frame number */
#define QNT_KICK_FLAGS                   4u  /* 32-bit QNT_KICK_FLAGS_* */
#define QNT_KICK_FRAME_AGAIN            12u  /* 32-bit, equal to QNT_KICK_FRAME */
#define QNT_KICK_VDM_STREAM             16u  /* 64-bit address of the VDM control stream */
#define QNT_KICK_STATE_UPDATE_PDS       24u  /* 64-bit PDS address of the state-update program */
#define QNT_KICK_PIXEL_EVENT_CODE       40u  /* 64-bit PDS addresses of the pixel-event program */
#define QNT_KICK_PIXEL_EVENT_DATA       48u
#define QNT_KICK_PIXEL_EVENT_DATA_SIZE  64u  /* 32-bit: data size in 4-dword units | 0x200 */
#define QNT_KICK_PBE_STATE(i)   (72u + 8u * (i))    /* the three 64-bit PBE state words */
#define QNT_KICK_CONST_128             472u  /* 32-bit, 128 */
#define QNT_KICK_BACKGROUND(i)  (528u + 8u * (i))   /* the four 64-bit background words */
#define QNT_KICK_CONST_3               640u  /* 32-bit, 3 */
#define QNT_KICK_CONST_3F800000        644u  /* 32-bit, 0x3F800000 */
#define QNT_KICK_CONST_100             648u  /* 32-bit, 0x100 */
#define QNT_KICK_CONST_20000           656u  /* 32-bit, 0x20000 */
#define QNT_KICK_CONST_32              704u  /* 32-bit, 32 */
#define QNT_KICK_CONST_4               728u  /* 32-bit, 4 */
#define QNT_KICK_TA_SYNC_COUNT         760u  /* 32-bit, at most QNT_KICK_MAX_TA_SYNCS */
#define QNT_KICK_3D_SYNC_COUNT         764u  /* 32-bit, at most QNT_KICK_MAX_3D_SYNCS */
#define QNT_KICK_TA_SYNC(i)     (768u + 24u * (i))  /* client sync records */
#define QNT_KICK_3D_SYNC(i)     (1536u + 24u * (i))
#define QNT_KICK_RENDER_CONTEXT       2304u  /* QNT_RENDER_CONTEXT */
#define QNT_KICK_RENDER_TARGET        2312u  /* QNT_RENDER_TARGET */
#define QNT_KICK_CLIENT_RECORD        2320u  /* a pointer of the caller's; not read */
#define QNT_KICK_MAX_PENDING_3D       2360u  /* 32-bit; 0: no limit */
#define QNT_KICK_WAIT_FENCE           2364u  /* KSXSRV_FENCE the kick's work waits for, -1 none */
#define QNT_KICK_UPDATE_COUNT         2384u  /* 32-bit, at most QNT_KICK_MAX_UPDATES */
#define QNT_KICK_UPDATE_HANDLE(i) (2392u + 8u * (i))  /* KSXSRV_SYNCPRIM */
#define QNT_KICK_UPDATE_VALUE(i)  (2648u + 4u * (i))  /* 32-bit */

#define QNT_KICK_MAX_TA_SYNCS           31u
#define QNT_KICK_MAX_3D_SYNCS           30u
#define QNT_KICK_MAX_UPDATES            32u
/* A client sync record, 24 bytes: 32-bit flags (1 or 2), then at +8 the KSXSRV_SYNCPRIM,
 * then at +16 a 64-bit value. */
#define QNT_KICK_SYNC_FLAGS              0u
#define QNT_KICK_SYNC_PRIM               8u

/* Kick flags. The kicks of one render on one timeline run first (or first and last),
 * then any number of middle kicks, then last. */
#define QNT_KICK_FLAGS_FIRST_AND_LAST   35u
#define QNT_KICK_FLAGS_FIRST             3u
#define QNT_KICK_FLAGS_LAST             48u
#define QNT_KICK_FLAGS_MIDDLE            2u

/* What QNTKickTA hands back. */
typedef struct QNT_KICK_TA_RESULT {
    KSXSRV_FENCE fence;     /* signalled when the kick's work has ended; the caller destroys it */
} QNT_KICK_TA_RESULT;

/* Checks the kick record, then queues its work: after the wait fence, the VDM control
 * stream is read and its triangles drawn into the render target the PBE words name (see
 * README.md for the render model). A refused record queues nothing, writes nothing and
 * returns an error. A kick whose streams fault is accepted: nothing of it is drawn and
 * its render context records reset reason 1 with the kick's frame. displayDevVAddr and
 * displayBufferIndex name the display buffer the kick writes, or are 0; they are not read. */
DEVSVC_EXPORT KSXSRV_ERROR QNTKickTA(KSXSRV_CONNECTION connection, const void *kick, QNT_KICK_TA_RESULT *result,
                                     KSXSRV_TIMELINE timeline, uint64_t displayDevVAddr,
                                     uint32_t displayBufferIndex);

/* Reset reasons. */
#define QNT_RESET_REASON_NONE                0u
#define QNT_RESET_REASON_GUILTY_LOCKUP       1u
#define QNT_RESET_REASON_INNOCENT_LOCKUP     2u
#define QNT_RESET_REASON_GUILTY_OVERRUN      3u
#define QNT_RESET_REASON_INNOCENT_OVERRUN    4u

/* The context's last reset since the previous call: its reason and the frame of the kick
 * that was reset; reason 0 (and frame 0) when there was none. Each reset is reported once. */
DEVSVC_EXPORT KSXSRV_ERROR QNTGetLastRenderContextResetReason(KSXSRV_CONNECTION connection,
                                                              QNT_RENDER_CONTEXT context, uint32_t *reason,
                                                              uint32_t *frame);

#ifdef __cplusplus
}
#endif

#endif /* DEVSVC_H */
