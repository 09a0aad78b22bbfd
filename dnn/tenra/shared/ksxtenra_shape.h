/*
 * ksxtenra_shape.h - the one definition of a tensor's size and of the shape rules
 * that both the creators of libKSXTENRA and the graph compiler apply.
 *
 * Everything here is static inline C so that the C library and every stage of the
 * compiler (C++) read the same rule; nothing here is part of the public interface.
 * Every size is formed in 64 bits with an overflow check: a shape whose size does
 * not fit is no shape at all, never a wrapped one.
 */
#ifndef KSXTENRA_SHAPE_H
#define KSXTENRA_SHAPE_H

#include <stdint.h>

#include "ksxtenra.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes per element of a data type; 0 for a code above KSXTENRA_TYPE_LAST. */
static inline uint64_t ksxtenraShapeElementSize(uint32_t type)
{
    static const uint8_t sizes[KSXTENRA_TYPE_LAST + 1] = {1, 1, 2, 2, 4, 4, 2, 4, 4, 8};
    return type <= KSXTENRA_TYPE_LAST ? sizes[type] : 0;
}

/* Product of count extents into *elements; 0 when it does not fit in 64 bits. */
static inline int ksxtenraShapeElements(const uint64_t *dims, int32_t count, uint64_t *elements)
{
    uint64_t n = 1;
    for (int32_t i = 0; i < count; i++) {
        if (__builtin_mul_overflow(n, dims[i], &n))
            return 0;
    }
    *elements = n;
    return 1;
}

/* Byte size of a descriptor (element size times its first ndims extents) into *bytes;
 * 0 for a bad ndims or type, or a size that does not fit in 64 bits. */
static inline int ksxtenraShapeBytes(const ksxtenraDescriptor *desc, uint64_t *bytes)
{
    uint64_t elements = 0;
    if (desc == 0 || desc->ndims < 0 || desc->ndims > KSXTENRA_MAX_DIMS ||
        desc->type > KSXTENRA_TYPE_LAST ||
        !ksxtenraShapeElements(desc->dims, desc->ndims, &elements))
        return 0;
    return !__builtin_mul_overflow(elements, ksxtenraShapeElementSize(desc->type), bytes);
}

/* Whether a window over one dimension has no place at all: a zero extent holds no
 * window unless padding on both sides makes room for one. A zero extent is no error,
 * so this is checked before the window is held against the padded extent. */
static inline int ksxtenraShapeNoWindows(uint64_t extent, uint64_t window, uint64_t twicePad)
{
    return extent == 0 && (twicePad == 0 || window > twicePad);
}

/* Output extent of a window over one dimension: (extent + 2 pad [+ stride - 1 for a
 * partial max] - window) / stride + 1, all in 64 bits, or 0 where there is no room
 * for a window (ksxtenraShapeNoWindows). The window may be 0 (a filter with a zero
 * extent). 0 when the window is larger than the padded extent of a non-empty
 * dimension, the stride is 0, or a sum overflows. */
static inline int ksxtenraShapeSpanExtent(uint64_t extent, uint64_t window, uint64_t stride,
                                          uint64_t pad, int partial, uint64_t *out)
{
    uint64_t twice, padded;
    if (stride == 0 || __builtin_mul_overflow(pad, 2, &twice) ||
        __builtin_add_overflow(extent, twice, &padded))
        return 0;
    if (ksxtenraShapeNoWindows(extent, window, twice)) {
        *out = 0;
        return 1;
    }
    if (partial && __builtin_add_overflow(padded, stride - 1, &padded))
        return 0;
    if (window > padded)
        return 0;
    *out = (padded - window) / stride + 1;
    return 1;
}

/* ksxtenraShapeSpanExtent of a pooling window, which may not be 0. */
static inline int ksxtenraShapeWindowExtent(uint64_t extent, uint64_t window, uint64_t stride,
                                            uint64_t pad, int partial, uint64_t *out)
{
    return window != 0 && ksxtenraShapeSpanExtent(extent, window, stride, pad, partial, out);
}

/* Extent of a slice of one dimension: (end - start) / step + 1 for start <= end below
 * the extent (end inclusive). A dimension of extent 0 has the one range start 0, end
 * UINT64_MAX (its extent - 1, as a whole view of it has), of extent 0. 0 for any other
 * range or a step of 0. */
static inline int ksxtenraShapeSliceExtent(uint64_t extent, uint64_t start, uint64_t end,
                                           uint64_t step, uint64_t *out)
{
    if (step == 0)
        return 0;
    if (extent == 0 && start == 0 && end == extent - 1) {
        *out = 0;
        return 1;
    }
    if (start >= extent || end >= extent || end < start)
        return 0;
    *out = (end - start) / step + 1;
    return 1;
}

/* Whether a join of extents a and b along its axis is defined: the joined extent
 * fits in 64 bits and joinOffset lies within a (at most a's extent). */
static inline int ksxtenraShapeJoinParamsFit(uint64_t extentA, uint64_t extentB,
                                             uint64_t joinOffset)
{
    uint64_t total;
    return !__builtin_add_overflow(extentA, extentB, &total) && joinOffset <= extentA;
}

/* A join stride larger than a's extent gives the same layout as a's extent (one
 * group takes what is left of a either way), so it is read as that extent. */
static inline uint64_t ksxtenraShapeJoinStride(uint64_t extentA, uint64_t joinStride)
{
    return joinStride < extentA ? joinStride : extentA;
}

/* Whether an LRN of size over a channel extent is defined: 1 to channels, or any size
 * from 1 over no channels (the result is empty). */
static inline int ksxtenraShapeLrnSizeFits(uint64_t size, uint64_t channels)
{
    return size >= 1 && (size <= channels || channels == 0);
}

#ifdef __cplusplus
}
#endif

#endif /* KSXTENRA_SHAPE_H */
