/* The rounds of the transfer test: sizes and offsets. */
#ifndef CL_SELFTEST_TRANSFER_H
#define CL_SELFTEST_TRANSFER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TRANSFER_BYTES 67108864u
#define TRANSFER_ROUNDS 16

/* Megabytes printed for round i (64 / (16 - i)) and its size in bytes. */
int TransferRoundMB(int round);
size_t TransferRoundBytes(int round);
/* The offset a transfer of size bytes takes from the random value r. */
size_t TransferOffset(int r, size_t size);
/* Microseconds as the speeds count them: a transfer under 1 us counts as 1 us. */
uint64_t TransferCountedUs(uint64_t us);

#ifdef __cplusplus
}
#endif

#endif
