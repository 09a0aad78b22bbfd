/*
 * pds_dma.c - DMA loads of a PDS program.
 */
#include "pds_dma.h"

#include <stddef.h>

#include "pds_program.h"
#include "pds_words.h"

/* Cuts one DMA load into chunks, each with a 64-bit descriptor in the data words and a kick in the
   code words that names the descriptor's slot. PDSAddDMA handles sizes, code and data in separate
   modes that walk the same chunks, so the code and data calls need the same starting cursor and
   arguments for their slots to agree. Each mode advances the cursor and both size counters. */
#define DMA_UNITS_PER_CHUNK 6u      /* format A, for loads of 16 dwords and more */
#define DMA_DWORDS_PER_CHUNK 15u    /* format B */
#define DMA_PAIR_MAX 0x1fu          /* bits 47-51 */
#define DMA_REGISTER_MAX 0x3fu      /* bits 46-51 */
#define DMA_SLOT_MAX 0x7fu

/* A unit is two dwords and a register pair two registers, so both fields sit one bit higher than
   in format B. */
uint64_t PDSEncodeDescriptorA(uint64_t addressInDwords, uint32_t units, uint32_t registerPair,
                              uint32_t flag)
{
    return (addressInDwords & 0x3fffffffffull) << 2 | (uint64_t)(units & 7u) << 41 |
           (uint64_t)(flag == 0) << 44 | (uint64_t)(registerPair & DMA_PAIR_MAX) << 47;
}

uint64_t PDSEncodeDescriptorB(uint64_t addressInDwords, uint32_t dwords, uint32_t destination,
                              uint32_t flag)
{
    return (addressInDwords & 0x3fffffffffull) << 2 | (uint64_t)(dwords & 0xfu) << 40 |
           (uint64_t)(flag == 0) << 44 | (uint64_t)(destination & DMA_REGISTER_MAX) << 46;
}


/* The chunk sizes of a load; returns their count. */
static uint32_t CutLoad(uint32_t unitMode, uint32_t length, uint32_t *sizes, uint32_t capacity)
{
    uint32_t count = 0, left = unitMode ? length / 2 : length;
    /* Unit loads shorter than 16 dwords go in one chunk of at most 7 units, which fits the 3-bit
       field. 40 dwords become units of 6, 6, 6 and 2; without unit mode, 20 dwords become 15 and
       5. */
    const uint32_t step = unitMode ? (length >= 16 ? DMA_UNITS_PER_CHUNK : left) : DMA_DWORDS_PER_CHUNK;
    while (left > 0 && count < capacity) {
        const uint32_t n = left < step ? left : step;
        sizes[count++] = n;
        left -= n;
    }
    return left == 0 ? count : 0;
}

uint32_t *PDSAddDMA(uint32_t unitMode, uint32_t destination, uint64_t address, uint32_t length,
                    uint32_t *dataCursor, uint32_t *dataSize, uint32_t *codeSize, uint32_t *out,
                    uint32_t wait, uint32_t mode)
{
    if (mode > PDS_MODE_DATA || (mode != PDS_MODE_SIZES && out == NULL))
        return NULL;
    if (unitMode && ((length & 1u) || (destination & 1u)))
        return NULL;
    if (length == 0)
        return mode == PDS_MODE_SIZES ? NULL : out;
    /* Every chunk needs its own data slot, so a load has at most 64 of them. */
    uint32_t sizes[DMA_SLOT_MAX + 1];
    const uint32_t chunks = CutLoad(unitMode, length, sizes, DMA_SLOT_MAX + 1);
    const uint32_t lastRegister = destination + length - 1u;
    /* The second test catches a register sum that wrapped around. The last register may be at most
       63 in both forms. */
    if (chunks == 0 || lastRegister < destination || lastRegister > (unitMode ? 2 * DMA_PAIR_MAX + 1 : DMA_REGISTER_MAX))
        return NULL;
    uint32_t u = *dataCursor;
    const uint32_t firstSlot = (u + 1u) / 2u;
    if (firstSlot + chunks - 1u > DMA_SLOT_MAX || firstSlot + chunks - 1u < firstSlot)
        return NULL;

    uint32_t *code = out;
    uint32_t lastWord = 0;
    for (uint32_t i = 0; i < chunks; i++) {
        /* Descriptors start on an even word. A cursor of 5 moves to word 6, slot 3, and *dataSize
           grows by 3, counting the padding word. */
        const uint32_t word = (u + 1u) & ~1u;
        const uint32_t slot = word / 2u;
        if (mode == PDS_MODE_DATA) {
            const uint64_t dwords = address >> 2;
            PDSPut64(out, word, unitMode ? PDSEncodeDescriptorA(dwords, sizes[i], destination / 2u, 0)
                                         : PDSEncodeDescriptorB(dwords, sizes[i], destination, 0));
        } else if (mode == PDS_MODE_CODE) {
            *code++ = (unitMode ? PDS_DMA_KICK_UNITS : PDS_DMA_KICK_DWORDS) | slot;
            if (wait)
                *code++ = PDS_DMA_WAIT;
        }
        const uint32_t next = word + 2u;
        *dataSize += next - u;
        u = next;
        lastWord = next;
        const uint32_t dwords = unitMode ? 2u * sizes[i] : sizes[i];
        destination += dwords;
        address += 4ull * dwords;
    }
    *dataCursor = u;
    *codeSize += wait ? 2u * chunks : chunks;
    if (mode == PDS_MODE_SIZES)
        return NULL;
    /* In data mode out is the base that the cursor indexes, so the end is measured from there; in
       code mode out is where the new words begin. */
    return mode == PDS_MODE_CODE ? code : out + lastWord;
}
