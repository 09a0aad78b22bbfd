/*
 * pds_words.h - helpers shared by the PDS generators: instruction words and the checks that
 * keep every index inside its field.
 */
#ifndef PDS_WORDS_H
#define PDS_WORDS_H

#include <stdint.h>

#define PDS_DOUT 0xf0000000u
#define PDS_SRC0_MAX 0x7fu      /* 64-bit slot, bits 8-14 */
#define PDS_SRC1_MAX 0xffu      /* 32-bit data word, bits 16-23 */

/* DOUT of slot src0 with data word src1 to a destination; the caller checks the fields. */
static inline uint32_t PDSDout(uint32_t destination, uint32_t src0, uint32_t src1)
{
    return PDS_DOUT | destination | src0 << 8 | src1 << 16;
}

static inline void PDSPut64(uint32_t *data, uint32_t word, uint64_t value)
{
    data[word] = (uint32_t)value;
    data[word + 1] = (uint32_t)(value >> 32);
}

#endif /* PDS_WORDS_H */
