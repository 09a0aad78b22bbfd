/*
 * qtt_buffer.h - a write cursor over one device allocation. The frame writers append GPU
 * programs and commands to these; every write is bounds-checked against the allocation and
 * an overflow names the buffer and takes the error exit.
 */
#ifndef QTT_BUFFER_H
#define QTT_BUFFER_H

#include <stdint.h>

#include "devsvc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QTT_BUFFER {
    KSXSRV_MEMDESC memDesc;
    uint8_t *cpuAddr;
    uint32_t startOffset;
    uint32_t writeOffset;
    uint32_t heapRelative;
    uint64_t heapBase;
    KSXSRV_FENCE fence;
    char name[32];
} QTT_BUFFER;

void qtt_BufferSetHeapBase(QTT_BUFFER *buffer, KSXSRV_HEAP heap);
void qtt_BufferReset(QTT_BUFFER *buffer);
void qtt_BufferMark(QTT_BUFFER *buffer);
/* The next multiple of `alignment` (a power of two) above the offset, even from a multiple. */
void qtt_BufferSkipTo(QTT_BUFFER *buffer, uint32_t alignment);
void qtt_BufferAlign16(QTT_BUFFER *buffer);
uint32_t qtt_BufferGetStart(const QTT_BUFFER *buffer);
uint32_t qtt_BufferGetOffset(const QTT_BUFFER *buffer);
/* Room for `bytes` at the write offset; the error exit when the allocation has not got it. */
void *qtt_BufferCPUPointer(QTT_BUFFER *buffer, uint32_t bytes);
void qtt_BufferDevAddr(const QTT_BUFFER *buffer, uint64_t *devAddr);
/* Advances past what was written through a CPU pointer, from `begin` to `end`. */
void qtt_BufferCommit(QTT_BUFFER *buffer, const void *end, const void *begin);
void qtt_BufferWriteU32(QTT_BUFFER *buffer, uint32_t value);
void qtt_BufferWriteFloat(QTT_BUFFER *buffer, float value);
/* Copies `bytes` bytes and advances by `advance`. */
void qtt_BufferWriteBytes(QTT_BUFFER *buffer, const void *bytes, uint32_t size, uint32_t advance);

#ifdef __cplusplus
}
#endif

#endif
