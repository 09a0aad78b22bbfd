/* Write cursors over the frame buffers; each write checks the allocation's size. */
#include "qtt_buffer.h"

#include <stdio.h>
#include <string.h>

#include "srv_unittest_utils.h"

/* Appends data at writeOffset, while startOffset remembers where the current piece began once
   qtt_BufferMark has been called. Callers either use the write functions, which check and advance
   in one step, or take a CPU pointer, fill it and then commit the bytes. Skipping and aligning
   move the offset unchecked, so passing the end is noticed at the next write, pointer request or
   commit. */
#define SOURCE_PATH "unittests/services/external/qnt_triangle_test/qtt_buffer.c"

static void qtt_BufferOverflow(const QTT_BUFFER *buffer, uint64_t end)
{
    printf("%s: writing up to byte %llu of a %llu-byte buffer\n", buffer->name,
           (unsigned long long)end, (unsigned long long)buffer->memDesc->size);
    ramk_error_exit(__func__, SOURCE_PATH, __LINE__);
}

void qtt_BufferSetHeapBase(QTT_BUFFER *buffer, KSXSRV_HEAP heap)
{
    ramk_fail_if_error_quietI(KSXSRVDevmemGetHeapBaseDevVAddr(heap, &buffer->heapBase));
    buffer->heapRelative = 1;
}

void qtt_BufferReset(QTT_BUFFER *buffer) { buffer->startOffset = buffer->writeOffset = 0; }

void qtt_BufferMark(QTT_BUFFER *buffer) { buffer->startOffset = buffer->writeOffset; }

void qtt_BufferSkipTo(QTT_BUFFER *buffer, uint32_t alignment)
{
    /* With alignment 64, offset 70 becomes 128, and so does offset 64. */
    buffer->writeOffset = (buffer->writeOffset & ~(alignment - 1)) + alignment;
}

/* Unlike the skip, an offset already on a multiple of 16 stays: 16 gives 16, 17 gives 32. */
void qtt_BufferAlign16(QTT_BUFFER *buffer) { buffer->writeOffset = (buffer->writeOffset + 15) & ~15u; }

uint32_t qtt_BufferGetStart(const QTT_BUFFER *buffer) { return buffer->startOffset; }

uint32_t qtt_BufferGetOffset(const QTT_BUFFER *buffer) { return buffer->writeOffset; }

void *qtt_BufferCPUPointer(QTT_BUFFER *buffer, uint32_t bytes)
{
    /* The 64-bit sum cannot wrap, and the offset itself does not move here. */
    const uint64_t end = (uint64_t)buffer->writeOffset + bytes;
    if (end > buffer->memDesc->size)
        qtt_BufferOverflow(buffer, end);
    return buffer->cpuAddr + buffer->writeOffset;
}

void qtt_BufferDevAddr(const QTT_BUFFER *buffer, uint64_t *devAddr)
{
    *devAddr = buffer->memDesc->devVAddr + buffer->writeOffset;
    /* After qtt_BufferSetHeapBase, addresses are offsets from the heap's base. */
    if (buffer->heapRelative)
        *devAddr -= buffer->heapBase;
}

void qtt_BufferCommit(QTT_BUFFER *buffer, const void *end, const void *begin)
{
    const uint64_t bytes = (uint64_t)((const uint8_t *)end - (const uint8_t *)begin);
    if (buffer->writeOffset + bytes > buffer->memDesc->size)
        qtt_BufferOverflow(buffer, buffer->writeOffset + bytes);
    buffer->writeOffset += (uint32_t)bytes;
}

void qtt_BufferWriteU32(QTT_BUFFER *buffer, uint32_t value)
{
    memcpy(qtt_BufferCPUPointer(buffer, 4), &value, 4);
    buffer->writeOffset += 4;
}

void qtt_BufferWriteFloat(QTT_BUFFER *buffer, float value)
{
    memcpy(qtt_BufferCPUPointer(buffer, 4), &value, 4);
    buffer->writeOffset += 4;
}

void qtt_BufferWriteBytes(QTT_BUFFER *buffer, const void *bytes, uint32_t size, uint32_t advance)
{
    /* Checking the larger value keeps both the copy and the new offset inside: size 12 with
       advance 16 needs 16 bytes, and the last 4 keep their old contents. */
    const uint32_t room = size > advance ? size : advance;
    memcpy(qtt_BufferCPUPointer(buffer, room), bytes, size);
    buffer->writeOffset += advance;
}
