/*
 * graphforge.h - result records and entry points of libgraphforge.
 *
 * genKSXTENRAGraph compiles the network behind a set of requested output tensors into
 * OpenCL kernels and returns them as a KernelGraph; graphDestroy releases such a graph.
 * The records are plain C heap records owned by libgraphforge until graphDestroy;
 * callers only read them.
 */
#ifndef GRAPHFORGE_H
#define GRAPHFORGE_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include <CL/cl.h>

#include "ksxtenra.h"

#ifdef __cplusplus
extern "C" {
#endif

#define GRAPHFORGE_EXPORT __attribute__((visibility("default")))

/* What a listed kernel argument names (32-bit). 0 is never stored: a reader that
 * meets it stops reading the list. */
typedef uint32_t KernelArgKind;
enum {
    KERNEL_ARG_NONE = 0,
    KERNEL_ARG_INPUT = 1,      /* value: the caller's input ksxtenraTensor (binding key) */
    KERNEL_ARG_CONSTANT = 2,   /* value: cl_mem of a fixed tensor's data, owned by the graph */
    KERNEL_ARG_PRODUCER = 3,   /* value: producer KernelNode; passed and waited on */
    KERNEL_ARG_DEPENDENCY = 4  /* value: producer KernelNode; waited on, not passed */
};

/* One compiled kernel, or an ordering point without kernel. The kernel's own output
 * buffer is its last kernel argument, after the listed entries of kinds 1 to 3. */
typedef struct KernelNode {
    cl_kernel kernel;         /* none for a record that only orders its producers */
    cl_mem output;            /* one reference held; none when a requested output is written */
    KernelArgKind *argKinds;  /* argCount entries */
    uint64_t *argValues;      /* argCount entries */
    size_t global[3];
    size_t local[3];
    char *description;        /* heap text; " Wait" for a marker record */
    uint32_t kernelIndex;     /* dense from 0, producers before consumers */
    uint32_t outputIndex;     /* requested output whose caller buffer this record writes */
    uint32_t argCount;
} KernelNode;

/* The order of a graph's runs. A run writes the graph's own buffers and sets its
 * kernels' arguments, so enqueues of one graph hold the lock, and a run waits for the
 * ones before it (see graph_runs.c in libKSXTENRA). */
typedef struct KernelGraphRuns {
    pthread_mutex_t lock;
    cl_command_queue queue;   /* queue of the last run, one reference held; or none */
    cl_event *events;         /* eventCount events of the earlier runs' output launches
                                 not seen ended yet, in run order, one reference each */
    uint64_t *eventRuns;      /* eventCount entries: the number of each event's run */
    uint32_t eventCount;
    uint32_t capacity;        /* entries events and eventRuns have room for */
    uint64_t nextRun;         /* the number the next run gets */
    uint64_t queueSince;      /* the first of the runs since then all on queue */
} KernelGraphRuns;

/* The compiled graph: the public graph handle of libKSXTENRA. The fields after
 * kernelCount say what enqueue checks before it launches anything: the context every
 * buffer must belong to and the bytes each caller buffer must hold. */
typedef struct KernelGraph {
    KernelNode **outputs;     /* one record per requested output, in the caller's order */
    uint32_t outputCount;
    uint32_t kernelCount;     /* number of kernel indices handed out */
    cl_context context;       /* the context the graph was compiled for (not retained) */
    uint64_t *outputBytes;    /* outputCount entries: bytes written into each output buffer */
    const ksxtenraTensor **inputs; /* inputCount graph inputs the kernels read (binding keys) */
    uint64_t *inputBytes;     /* inputCount entries: bytes read through each bound buffer */
    uint32_t inputCount;
    KernelGraphRuns runs;     /* set up by genKSXTENRAGraph, released by graphDestroy */
} KernelGraph;

/* Compiles the network behind outputs[0..count). Returns the graph, or NULL with the
 * failure's status in *status (status may be NULL; it receives 0 on success). */
GRAPHFORGE_EXPORT KernelGraph *genKSXTENRAGraph(const ksxtenraContext *context, uint32_t count,
                                                ksxtenraTensor *const outputs[], int *status);

/* Releases every kernel and buffer of the graph once and frees its records. */
GRAPHFORGE_EXPORT void graphDestroy(KernelGraph *graph);

#ifdef __cplusplus
}
#endif

#endif /* GRAPHFORGE_H */
