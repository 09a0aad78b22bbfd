/*
 * pds_dma.h - memory-to-register loads of a PDS program, cut into descriptor-driven DMA
 * transfers, and the two descriptor encoders.
 *
 * Format A moves 64-bit units into register pairs (kick 0xd0000000 | slot), format B dwords
 * into registers (kick 0xd0800000 | slot). Bit 44 of a descriptor is set when the encoder's
 * flag is 0; PDSAddDMA always encodes with the flag 0, so its descriptors carry bit 44.
 */
#ifndef PDS_DMA_H
#define PDS_DMA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PDS_DMA_KICK_UNITS 0xd0000000u
#define PDS_DMA_KICK_DWORDS 0xd0800000u
#define PDS_DMA_WAIT 0xd1000000u

/* Descriptors from an address in dwords (bits 0-37 go to bits 2-39); the size and the
 * destination (a register pair for format A, a register for format B) are masked to their
 * fields. */
uint64_t PDSEncodeDescriptorA(uint64_t addressInDwords, uint32_t units, uint32_t registerPair,
                              uint32_t flag);
uint64_t PDSEncodeDescriptorB(uint64_t addressInDwords, uint32_t dwords, uint32_t destination,
                              uint32_t flag);

/* Adds a load of `length` dwords from `address` into registers from `destination`.
 * Every chunk takes the next even data-word pair at *dataCursor (which advances, and
 * *dataSize with it) and one kick word (two with `wait`) counted in *codeSize.
 * Mode 0 counts only and returns NULL; mode 1 writes the kick words at `out` and returns the
 * word past them; mode 2 takes `out` as the start of the data segment, writes the descriptors
 * at their data words and returns the word past the last one.
 * Refused, with nothing written or counted and NULL returned: an odd length or an odd
 * destination in format A, a destination whose last register leaves its field, a slot past
 * the kick word's field, an unknown mode and a writing mode without `out`. A length of 0 adds
 * nothing and returns `out`. */
uint32_t *PDSAddDMA(uint32_t unitMode, uint32_t destination, uint64_t address, uint32_t length,
                    uint32_t *dataCursor, uint32_t *dataSize, uint32_t *codeSize, uint32_t *out,
                    uint32_t wait, uint32_t mode);

#ifdef __cplusplus
}
#endif

#endif /* PDS_DMA_H */
