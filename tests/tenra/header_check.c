/* Compiled as C11: the public header must stand alone in a C program. The offsets
 * seen here are compared with the C++ view in header_test.cpp. */
#include "ksxtenra.h"

#include <stddef.h>

size_t TenraHeaderOffsetsFromC(size_t *out, size_t max)
{
    const size_t offsets[] = {
        sizeof(ksxtenraContext),
        offsetof(ksxtenraContext, dumpTensorGraph),
        offsetof(ksxtenraContext, printBuffers),
        sizeof(ksxtenraDescriptor),
        offsetof(ksxtenraDescriptor, dims),
        sizeof(ksxtenraTensor),
        offsetof(ksxtenraTensor, kind),
        offsetof(ksxtenraTensor, params),
        offsetof(ksxtenraTensor, inputs),
        offsetof(ksxtenraTensor, params.join.joinOffset),
        offsetof(ksxtenraTensor, params.broadcast.size),
        offsetof(ksxtenraTensor, params.pooling.pad),
        offsetof(ksxtenraTensor, params.lrn.beta),
        offsetof(ksxtenraTensor, params.fixed.byteCount),
        sizeof(ksxtenraPtrMap),
        offsetof(ksxtenraPtrMap, colour),
        offsetof(ksxtenraPtrMap, root),
        offsetof(ksxtenraPtrMap, count),
        sizeof(ksxtenraPtrMapNode),
        offsetof(ksxtenraPtrMapNode, key),
        offsetof(ksxtenraPtrMapNode, value),
        sizeof(ksxtenraEventSlot),
    };
    size_t n = sizeof offsets / sizeof offsets[0];
    for (size_t i = 0; i < n && i < max; i++)
        out[i] = offsets[i];
    return n;
}
