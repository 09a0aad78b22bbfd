/* Shared between the context and the compile of the libvbk stand-in. */
#ifndef QUILLET_INTERNAL_H
#define QUILLET_INTERNAL_H

#include "vbk_quillet.h"

#define QUILLET_EXPORT __attribute__((visibility("default")))

/* A block of compiled code handed out by a compile; the code bytes follow the node. */
typedef struct QuilletCodeBlock {
    struct QuilletCodeBlock *next;
    size_t size;
} QuilletCodeBlock;

struct KSXQuilletContext {
    KSXQuilletAllocFn alloc;
    KSXQuilletFreeFn release;
    KSXQuilletLogFn log;
    QuilletCodeBlock *blocks;   /* code not yet cleaned up */
};

struct KSXQuilletRenderTargetSetup {
    KSXQuilletContext *context;
    KSXQuilletRenderTargetDesc desc;
    uint32_t targetCount;
};

#endif
