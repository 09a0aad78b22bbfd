/* The sizes and field offsets of the public records, as one list that the C and the
 * C++ side of the header test each evaluate with their own compiler. Valid C and C++. */
#ifndef TENRA_TESTS_HEADER_LAYOUT_H
#define TENRA_TESTS_HEADER_LAYOUT_H

#include "ksxtenra.h"

#include <stddef.h>

#define TENRA_HEADER_LAYOUT \
    sizeof(ksxtenraContext), \
    offsetof(ksxtenraContext, dumpTensorGraph), \
    offsetof(ksxtenraContext, printBuffers), \
    sizeof(ksxtenraDescriptor), \
    offsetof(ksxtenraDescriptor, dims), \
    sizeof(ksxtenraTensor), \
    offsetof(ksxtenraTensor, kind), \
    offsetof(ksxtenraTensor, params), \
    offsetof(ksxtenraTensor, inputs), \
    offsetof(ksxtenraTensor, params.join.joinOffset), \
    offsetof(ksxtenraTensor, params.broadcast.size), \
    offsetof(ksxtenraTensor, params.pooling.pad), \
    offsetof(ksxtenraTensor, params.lrn.beta), \
    offsetof(ksxtenraTensor, params.fixed.byteCount), \
    sizeof(ksxtenraPtrMap), \
    offsetof(ksxtenraPtrMap, colour), \
    offsetof(ksxtenraPtrMap, root), \
    offsetof(ksxtenraPtrMap, count), \
    sizeof(ksxtenraPtrMapNode), \
    offsetof(ksxtenraPtrMapNode, key), \
    offsetof(ksxtenraPtrMapNode, value), \
    sizeof(ksxtenraEventSlot),

#endif
