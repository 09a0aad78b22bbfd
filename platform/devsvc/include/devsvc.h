/*
 * devsvc.h - user-mode GPU services library.
 *
 * Application hints; connection, device memory contexts and named heaps; allocations and
 * their device and CPU mappings; sync primitives, fences, timelines, the global event
 * object and mutexes; error texts; and transfer-queue work submission.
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
#define KSXSRV_ERROR_INVALID_COMMAND   9u   /* a transfer command failed its checks */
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

/* Waits until no pending GPU job writes the allocation (used by display libraries before
 * a buffer is shown). */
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

#ifdef __cplusplus
}
#endif

#endif /* DEVSVC_H */
