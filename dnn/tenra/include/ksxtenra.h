/*
 * ksxtenra.h - public C interface of libKSXTENRA, the DNN inference library.
 *
 * An application describes a network as ksxtenraTensor records (graph inputs, fixed
 * tensors over host data, views and operation nodes), compiles it for an OpenCL
 * context and device into a KernelGraph, binds OpenCL buffers to its inputs and
 * enqueues it on an in-order command queue. This is the only header an application
 * needs.
 *
 * Conventions: every creator returns a new record or NULL and writes its status
 * through a trailing int pointer that may be NULL (ksxtenraContextCreate writes it
 * only on failure). The other calls return their status; destroy calls return 0.
 * Statuses are OpenCL error codes: CL_SUCCESS, CL_OUT_OF_HOST_MEMORY (-6),
 * CL_INVALID_VALUE (-30), CL_INVALID_CONTEXT (-34), CL_INVALID_MEM_OBJECT (-38),
 * CL_INVALID_KERNEL_ARGS (-52), CL_INVALID_OPERATION (-59), CL_INVALID_BUFFER_SIZE
 * (-61), or the code of a failed OpenCL call (see ksxtenraGraphCreate and
 * ksxtenraGraphEnqueue for when).
 */
#ifndef KSXTENRA_H
#define KSXTENRA_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <CL/cl.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KSXTENRA_EXPORT __attribute__((visibility("default")))

/* Most dimensions a descriptor carries. */
#define KSXTENRA_MAX_DIMS 6
/* Most dimensions a pooling window covers. */
#define KSXTENRA_MAX_POOL_DIMS 4

/* ---- Enumerations (all unsigned 32-bit on the wire) ---------------------------- */

typedef uint32_t ksxtenraDataType;
enum {
    KSXTENRA_TYPE_I8 = 0,
    KSXTENRA_TYPE_U8 = 1,
    KSXTENRA_TYPE_I16 = 2,
    KSXTENRA_TYPE_U16 = 3,
    KSXTENRA_TYPE_I32 = 4,
    KSXTENRA_TYPE_U32 = 5,
    KSXTENRA_TYPE_F16 = 6,
    KSXTENRA_TYPE_F32 = 7,
    KSXTENRA_TYPE_CMPLX_F16 = 8,
    KSXTENRA_TYPE_CMPLX_F32 = 9
};
/* Highest valid ksxtenraDataType code. */
#define KSXTENRA_TYPE_LAST KSXTENRA_TYPE_CMPLX_F32

typedef uint32_t ksxtenraTensorKind;
enum {
    KSXTENRA_KIND_INPUT = 0,
    KSXTENRA_KIND_FIXED = 1,
    KSXTENRA_KIND_COPY = 2, /* whole input or strided sub-tensor */
    KSXTENRA_KIND_JOIN = 3,
    KSXTENRA_KIND_BROADCAST = 4,
    KSXTENRA_KIND_UNARY = 5,
    KSXTENRA_KIND_BINARY = 6,
    KSXTENRA_KIND_POOLING = 7,
    KSXTENRA_KIND_CONVOLUTION = 8,
    KSXTENRA_KIND_LRN = 9,
    KSXTENRA_KIND_RESHAPE = 10,
    KSXTENRA_KIND_CAST = 11,
    KSXTENRA_KIND_TRANSPOSE = 12
};

typedef uint32_t ksxtenraUnaryOp;
enum {
    KSXTENRA_UNARY_SIGN = 0,
    KSXTENRA_UNARY_SIGMOID = 1,
    KSXTENRA_UNARY_SOFTMAX = 2,
    KSXTENRA_UNARY_TANH = 3,
    KSXTENRA_UNARY_RELU = 4,       /* x if x > 0, NaN stays NaN, else +0 (f32 and f16 alike) */
    KSXTENRA_UNARY_NEGATE = 5,
    KSXTENRA_UNARY_ABS = 6,
    KSXTENRA_UNARY_NOT = 7,
    KSXTENRA_UNARY_LOG = 8,
    KSXTENRA_UNARY_SQRT = 9,
    KSXTENRA_UNARY_EXP = 10,
    KSXTENRA_UNARY_REVERSE = 11 /* made only inside the graph compiler */
};

typedef uint32_t ksxtenraBinaryOp;
enum {
    KSXTENRA_BINARY_ADD = 0,
    KSXTENRA_BINARY_SUB = 1,
    KSXTENRA_BINARY_MUL = 2,
    KSXTENRA_BINARY_DIV = 3,
    KSXTENRA_BINARY_AND = 4,
    KSXTENRA_BINARY_OR = 5,
    KSXTENRA_BINARY_XOR = 6,
    KSXTENRA_BINARY_MAX = 7,
    KSXTENRA_BINARY_MIN = 8,
    KSXTENRA_BINARY_MATMUL = 9
};

typedef uint32_t ksxtenraPoolingOp;
enum {
    KSXTENRA_POOLING_MAX = 0,
    KSXTENRA_POOLING_MAX_PARTIAL = 1, /* accepted and stored as KSXTENRA_POOLING_MAX */
    KSXTENRA_POOLING_AVERAGE = 2,
    KSXTENRA_POOLING_MIN = 3,
    KSXTENRA_POOLING_L2 = 4
};

/* The library always stores KSXTENRA_CONVOLUTION_IM2COL; the graph compiler chooses
 * its own strategy. */
typedef uint32_t ksxtenraConvolutionMethod;
enum {
    KSXTENRA_CONVOLUTION_IM2COL = 0,
    KSXTENRA_CONVOLUTION_IM2ROW = 1,
    KSXTENRA_CONVOLUTION_FFT = 2,
    KSXTENRA_CONVOLUTION_WINOGRAD = 3,
    KSXTENRA_CONVOLUTION_SEPARABLE = 4
};

typedef uint32_t ksxtenraLRNRegion;
enum {
    KSXTENRA_LRN_ACROSS = 0,
    KSXTENRA_LRN_WITHIN = 1 /* rejected by ksxtenraNodeAddLRN */
};

/* ---- Records -------------------------------------------------------------------- */

/* One per context; flags are read from application hints once, at creation. */
typedef struct ksxtenraContext {
    cl_context clContext;     /* not retained */
    cl_device_id clDevice;    /* one reference held while the record lives */
    uint32_t dumpTensorGraph; /* hint "DumpTensorGraph", default 0 */
    uint32_t dumpSPIR;        /* hint "DumpSPIR", default 0 */
    uint32_t reuseBuffers;    /* hint "ReuseBuffers", default 1 */
    uint32_t printBuffers;    /* hint "PrintBuffers", default 0 */
} ksxtenraContext;

/* A tensor shape; the first ndims extents count, the others are carried along. */
typedef struct ksxtenraDescriptor {
    int32_t ndims;         /* 0 to KSXTENRA_MAX_DIMS */
    ksxtenraDataType type; /* 0 to KSXTENRA_TYPE_LAST */
    uint64_t dims[KSXTENRA_MAX_DIMS];
} ksxtenraDescriptor;

/* Parameter blocks of ksxtenraTensor, one per kind. */
typedef struct ksxtenraFixedParams {
    const void *hostData; /* the caller's data, kept by reference */
    size_t byteCount;     /* bytes the caller vouched for; may be below the full size */
} ksxtenraFixedParams;

typedef struct ksxtenraCopyParams {
    uint64_t start[KSXTENRA_MAX_DIMS];
    uint64_t end[KSXTENRA_MAX_DIMS]; /* inclusive */
    uint64_t step[KSXTENRA_MAX_DIMS];
} ksxtenraCopyParams;

typedef struct ksxtenraJoinParams {
    int32_t axis;
    uint64_t joinOffset;
    uint64_t joinStride;
} ksxtenraJoinParams;

typedef struct ksxtenraBroadcastParams {
    int32_t axis;
    uint64_t size;
} ksxtenraBroadcastParams;

/* Unary (ksxtenraUnaryOp) and binary (ksxtenraBinaryOp) nodes. */
typedef struct ksxtenraOpParams {
    uint32_t op;
} ksxtenraOpParams;

/* Pooling, and convolution (op = ksxtenraConvolutionMethod, window unused, only the
 * first two stride and pad entries set). */
typedef struct ksxtenraPoolingParams {
    uint32_t op;
    uint64_t window[KSXTENRA_MAX_POOL_DIMS];
    uint64_t stride[KSXTENRA_MAX_POOL_DIMS];
    uint64_t pad[KSXTENRA_MAX_POOL_DIMS];
} ksxtenraPoolingParams;

typedef struct ksxtenraLRNParams {
    uint32_t op; /* ksxtenraLRNRegion, always KSXTENRA_LRN_ACROSS */
    uint64_t size;
    float alpha;
    float beta;
} ksxtenraLRNParams;

typedef struct ksxtenraTransposeParams {
    int64_t perm[KSXTENRA_MAX_DIMS]; /* sign-extended from the caller's entries */
} ksxtenraTransposeParams;

/* The one record for graph inputs, fixed tensors, views and operation nodes. Every
 * field a creator does not set reads 0. inputs point at the application's records
 * (for a convolution: filter first, input second). */
typedef struct ksxtenraTensor {
    ksxtenraDescriptor desc; /* shape and type of the record's own value */
    ksxtenraTensorKind kind;
    union {
        ksxtenraFixedParams fixed;           /* KSXTENRA_KIND_FIXED */
        ksxtenraCopyParams copy;             /* KSXTENRA_KIND_COPY */
        ksxtenraJoinParams join;             /* KSXTENRA_KIND_JOIN */
        ksxtenraBroadcastParams broadcast;   /* KSXTENRA_KIND_BROADCAST */
        ksxtenraOpParams unary;              /* KSXTENRA_KIND_UNARY */
        ksxtenraOpParams binary;             /* KSXTENRA_KIND_BINARY */
        ksxtenraPoolingParams pooling;       /* KSXTENRA_KIND_POOLING */
        ksxtenraPoolingParams convolution;   /* KSXTENRA_KIND_CONVOLUTION */
        ksxtenraLRNParams lrn;               /* KSXTENRA_KIND_LRN */
        ksxtenraTransposeParams transpose;   /* KSXTENRA_KIND_TRANSPOSE */
    } params;
    struct ksxtenraTensor *inputs[2];
} ksxtenraTensor;

/* Ordered map from one address to another: a red-black tree whose header doubles as
 * the nil sentinel (every link that leads nowhere points at the header). */
#define KSXTENRA_PTRMAP_RED 0
#define KSXTENRA_PTRMAP_BLACK 1

typedef struct ksxtenraPtrMapNode {
    struct ksxtenraPtrMapNode *parent;
    struct ksxtenraPtrMapNode *left;
    struct ksxtenraPtrMapNode *right;
    int32_t colour; /* KSXTENRA_PTRMAP_RED or KSXTENRA_PTRMAP_BLACK */
    const void *key;
    void *value;
} ksxtenraPtrMapNode;

typedef struct ksxtenraPtrMap {
    struct ksxtenraPtrMapNode *parent; /* the header itself */
    struct ksxtenraPtrMapNode *left;   /* the header itself */
    struct ksxtenraPtrMapNode *right;  /* the header itself */
    int32_t colour;                    /* always black */
    struct ksxtenraPtrMapNode *root;   /* the header itself when empty */
    int32_t count;
} ksxtenraPtrMap;

/* Input records -> bound cl_mem. Holds no OpenCL reference. */
typedef ksxtenraPtrMap ksxtenraBindingDescriptor;

/* Compiled graph and its kernel records, defined by the graph compiler. */
typedef struct KernelGraph KernelGraph;
typedef struct KernelNode KernelNode;

/* Per-kernel-index slot of one enqueue (and the marks of the kernel graph dump). */
typedef struct ksxtenraEventSlot {
    float timeMs;   /* kernel time in milliseconds when profiling, -1 when unknown */
    cl_event event; /* the record's launch or marker; NULL until enqueued */
} ksxtenraEventSlot;

/* ---- Context and descriptors ------------------------------------------------------ */

/* Takes one reference to device (when given) and reads the four hint flags. The third
 * argument is not read. */
KSXTENRA_EXPORT ksxtenraContext *ksxtenraContextCreate(cl_context context, cl_device_id device,
                                                       uint32_t flags, int *status);
KSXTENRA_EXPORT int ksxtenraContextDestroy(ksxtenraContext *context);

/* Byte size of the described tensor: element size times the first ndims extents. */
KSXTENRA_EXPORT uint64_t ksxtenraDescriptorTotalSize(const ksxtenraDescriptor *desc, int *status);
KSXTENRA_EXPORT ksxtenraDescriptor ksxtenraTensorDescriptor(const ksxtenraTensor *tensor,
                                                            int *status);

/* Reads one application hint; 1 when its value is non-zero. Every hint reads 0 when no
 * hint state can be created. */
KSXTENRA_EXPORT uint32_t ksxtenraGetAppHintFlag(const char *name, uint32_t defaultValue);

/* ---- Graph inputs and constants ------------------------------------------------------ */

KSXTENRA_EXPORT ksxtenraTensor *ksxtenraInputCreate(const ksxtenraDescriptor *desc, int *status);
/* Whole-input copy view of an input record. */
KSXTENRA_EXPORT ksxtenraTensor *ksxtenraTensorFromInput(ksxtenraTensor *input, int *status);
/* Keeps the caller's pointer: data must stay valid until ksxtenraGraphCreate returns. */
KSXTENRA_EXPORT ksxtenraTensor *ksxtenraFixedTensorCreate(const ksxtenraDescriptor *desc,
                                                          size_t byteCount, const void *data,
                                                          int *status);
KSXTENRA_EXPORT int ksxtenraInputDestroy(ksxtenraTensor *input);
KSXTENRA_EXPORT int ksxtenraTensorDestroy(ksxtenraTensor *tensor);

/* ---- Views and shape changes ----------------------------------------------------------- */

/* end is inclusive; all three arrays hold one entry per dimension of x. A dimension of
 * extent 0 takes start 0 and end UINT64_MAX (its extent - 1), giving extent 0. */
KSXTENRA_EXPORT ksxtenraTensor *ksxtenraSubTensor(ksxtenraTensor *x, const uint64_t start[],
                                                  const uint64_t end[], const uint64_t step[],
                                                  int *status);
/* Joins a and b along axis; the result's extent there is the sum of theirs. With
 * joinStride 0 it holds a's first joinOffset slices, then all of b, then the rest of a.
 * With joinStride s > 0: a's first joinOffset slices, then k groups each of one slice
 * of b followed by the next s slices of a (the last group takes what is left of a),
 * then the rest of a, then the rest of b, with k = min((extent of a - joinOffset) / s
 * + 1, extent of b). */
KSXTENRA_EXPORT ksxtenraTensor *ksxtenraJoinTensor(ksxtenraTensor *a, ksxtenraTensor *b, int axis,
                                                   uint64_t joinOffset, uint64_t joinStride,
                                                   int *status);
KSXTENRA_EXPORT ksxtenraTensor *ksxtenraTensorBroadcast(ksxtenraTensor *x, int axis, uint64_t size,
                                                        int *status);
KSXTENRA_EXPORT ksxtenraTensor *ksxtenraTensorReshape(ksxtenraTensor *x,
                                                      const ksxtenraDescriptor *desc, int *status);
KSXTENRA_EXPORT ksxtenraTensor *ksxtenraTensorCast(ksxtenraTensor *x, uint32_t type, int *status);
KSXTENRA_EXPORT ksxtenraTensor *ksxtenraTensorTranspose(ksxtenraTensor *x, const int32_t perm[],
                                                        int *status);

/* ---- Operations ------------------------------------------------------------------------- */

KSXTENRA_EXPORT ksxtenraTensor *ksxtenraNodeAddUnary(ksxtenraTensor *x, uint32_t op, int *status);
KSXTENRA_EXPORT ksxtenraTensor *ksxtenraNodeAddBinary(ksxtenraTensor *a, ksxtenraTensor *b,
                                                      uint32_t op, int *status);
/* window, stride and pad hold one entry per dimension of x (at most 4). Average
 * pooling divides by the full window, padding included; for integer types the result
 * is rounded to nearest, halves away from zero. */
KSXTENRA_EXPORT ksxtenraTensor *ksxtenraNodeAddPooling(ksxtenraTensor *x, const uint32_t window[],
                                                       const uint32_t stride[],
                                                       const uint32_t pad[], uint32_t op,
                                                       int *status);
/* input [N, C, H, W], filter [K, C, kH, kW]; result [N, K, outH, outW]. The graph
 * compiler convolves one image: ksxtenraGraphCreate refuses N above 1 with
 * CL_INVALID_VALUE (N = 0 gives an empty result). */
KSXTENRA_EXPORT ksxtenraTensor *ksxtenraNodeAddConvolution2d(ksxtenraTensor *input,
                                                             ksxtenraTensor *filter,
                                                             const uint32_t stride[2],
                                                             const uint32_t pad[2], int *status);
/* Across channels: x / (1 + alpha / size * sum of x^2)^beta, the sum over the channels
 * c - (size - 1) / 2 to c + size / 2 that exist. size may exceed 0 channels (the result
 * is empty), never a channel extent above 0. */
KSXTENRA_EXPORT ksxtenraTensor *ksxtenraNodeAddLRN(ksxtenraTensor *x, uint32_t region, size_t size,
                                                   float alpha, float beta, int *status);

/* ---- Graphs ----------------------------------------------------------------------------- */

/* Statuses:
 *   CL_INVALID_VALUE (-30): no context, no outputs array, an output that is NULL, a
 *     graph input or a fixed tensor; or a record anywhere in the network whose shape
 *     or parameters break its kind's rule against its operands (records edited after
 *     creation are checked again), whose byte size does not fit in 64 bits, that
 *     reads itself through its operands, a join offset beyond the first part, an LRN
 *     of size 0, a convolution of more than one image, operands of mixed types;
 *   CL_INVALID_OPERATION (-59): a well formed network (no record in any output gives
 *     -30, which takes precedence) in a form the compiler does not build: an
 *     operator, type or size without a kernel, a tensor of more than
 *     2^31 - 1 elements or a window, stride or pad beyond that, a join of 5 or 6
 *     dimensions that is not realised in place;
 *   CL_OUT_OF_HOST_MEMORY (-6), or the code of a failed OpenCL call (buffer,
 *     program or kernel creation).
 * A zero extent is no error: its result is empty. A window or filter extent over an
 * input extent of 0 without room in the padding gives an output extent of 0. A result
 * with elements that sums over nothing is zeros: a matrix product over K = 0, a
 * convolution over 0 channels, a filter of 0 rows or columns, or an image of 0 rows
 * or columns (every window on padding), an average pooling of an empty input (every
 * window on padding). A join with an empty part is its other part. The one refusal:
 * max or min pooling of an empty input whose result has elements (every window holds
 * only padding, which has no maximum or minimum) gives CL_INVALID_VALUE. An empty
 * result runs no kernel and leaves its output buffer untouched; its buffer needs
 * 0 bytes. */
KSXTENRA_EXPORT KernelGraph *ksxtenraGraphCreate(ksxtenraContext *context, uint32_t count,
                                                 ksxtenraTensor *outputs[], int *status);
/* outputs holds one buffer per requested output; wait and done may be NULL. The
 * caller releases *done. Every buffer is checked before anything is enqueued; a
 * refused enqueue leaves the queue and the buffers as they were:
 *   CL_INVALID_VALUE (-30): no graph;
 *   CL_INVALID_MEM_OBJECT (-38): no outputs array or a NULL output buffer; an output
 *     buffer the device may not write (CL_MEM_READ_ONLY); an output buffer whose bytes
 *     are also bytes of an input buffer or of another output buffer (the same buffer,
 *     sub-buffers of one parent whose ranges overlap, or buffers over the same host
 *     memory), since every kernel reads its inputs while it writes;
 *   CL_INVALID_CONTEXT (-34): the queue, a buffer or the wait event belongs to another
 *     context than the graph's;
 *   CL_INVALID_KERNEL_ARGS (-52): an input the kernels read is not bound;
 *   CL_INVALID_BUFFER_SIZE (-61): a buffer (CL_MEM_SIZE) holds fewer bytes than its
 *     input or output tensor;
 *   or the code of a failed OpenCL call (an invalid queue, buffer or event among them).
 * Runs of one graph never overlap: they share the graph's own buffers and kernels. A
 * graph may be enqueued on several queues and from several threads; enqueues of one
 * graph take turns, and a run on another queue than the graph's last run (or on an
 * out-of-order queue, or after runs on several queues) waits for the commands of the
 * earlier runs that have not ended; the graph leaves no command of its own on the
 * queue. So a caller who sets an earlier run's wait event only after a later run on
 * another queue has ended waits forever: that later run waits for the earlier one. A
 * run whose wait event fails does not run, nor does a run waiting for it: their done
 * events end with a negative execution status, clWaitForEvents on them returns
 * CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST, and their outputs keep their bytes. A
 * failed run's done event may end before the earlier runs it waited for have run
 * (those that wait for a user event not set yet); the next run still waits for them.
 * On an in-order queue a failure also reaches every command behind one it reached,
 * whoever enqueued it. So on an in-order queue that other callers (another thread, say)
 * also use for commands that wait for events that fail, a run may end negative with
 * part of its output written (its launches may be enqueued among theirs), and the
 * caller's later commands on that queue, its reads among them, may fail too. A queue of
 * the caller's own avoids it. The graph keeps a reference to the queue of its last run
 * until the next run or ksxtenraGraphDestroy. */
KSXTENRA_EXPORT int ksxtenraGraphEnqueue(cl_command_queue queue, KernelGraph *graph,
                                         ksxtenraBindingDescriptor *binding, cl_mem outputs[],
                                         cl_event wait, cl_event *done);
KSXTENRA_EXPORT int ksxtenraGraphDestroy(KernelGraph *graph);

/* Enqueues one kernel record after its producers (used by ksxtenraGraphEnqueue). */
KSXTENRA_EXPORT int ksxtenraEnqueueKernelRecord(cl_command_queue queue, KernelNode *record,
                                                ksxtenraBindingDescriptor *binding,
                                                cl_mem outputs[], cl_event wait,
                                                uint32_t profile, ksxtenraEventSlot *slots);

/* ---- Dot dumps ----------------------------------------------------------------------------- */

/* Writes one tensor record and, recursively, its operands; visited holds the records
 * already written. */
KSXTENRA_EXPORT void ksxtenraDumpTensorDot(FILE *file, ksxtenraPtrMap *visited,
                                           const ksxtenraTensor *record);
/* Writes "tenra_graph.dot" or "profile_graph.dot"; slots carries the marks (and times). */
KSXTENRA_EXPORT void ksxtenraWriteKernelGraphDot(const KernelGraph *graph, const char *path,
                                                 uint32_t withTimes, ksxtenraEventSlot *slots);
KSXTENRA_EXPORT void ksxtenraDumpKernelRecordDot(FILE *file, const KernelNode *record,
                                                 uint32_t withTimes, ksxtenraEventSlot *slots);

/* ---- Bindings and the pointer map ------------------------------------------------------------ */

KSXTENRA_EXPORT ksxtenraBindingDescriptor *ksxtenraBindingDescriptorCreate(int *status);
/* Binds buffer to the input record, replacing an earlier binding of that input. */
KSXTENRA_EXPORT int ksxtenraBindingAdd(ksxtenraBindingDescriptor *binding, ksxtenraTensor *input,
                                       cl_mem buffer);
/* Frees the entries and the descriptor; the bound buffers stay the caller's. */
KSXTENRA_EXPORT int ksxtenraBindingDescriptorDestroy(ksxtenraBindingDescriptor *binding);

KSXTENRA_EXPORT void ksxtenraPtrMapInit(ksxtenraPtrMap *map);
/* Returns the address of the key's value, or NULL when the key is absent. */
KSXTENRA_EXPORT void **ksxtenraPtrMapFind(const ksxtenraPtrMap *map, const void *key);
/* Returns 1 when a new entry was inserted; 0 when the key was present (nothing
 * changes) or the entry could not be allocated. */
KSXTENRA_EXPORT int ksxtenraPtrMapInsert(ksxtenraPtrMap *map, const void *key, void *value);
/* Frees every entry; the header is left as it was (re-initialise or free it). */
KSXTENRA_EXPORT void ksxtenraPtrMapClear(ksxtenraPtrMap *map);

#ifdef __cplusplus
}
#endif

#endif /* KSXTENRA_H */
