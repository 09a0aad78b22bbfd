/* Sizes and offsets of the transfer rounds. */
#include "transfer.h"

int TransferRoundMB(int round)
{
    return 64 / (TRANSFER_ROUNDS - round);
}

size_t TransferRoundBytes(int round)
{
    return TRANSFER_BYTES / (size_t)(TRANSFER_ROUNDS - round);
}

size_t TransferOffset(int r, size_t size)
{
    /* Below size x f, so offset + size never passes the end of the 64 MiB buffers. */
    float f = 1.0f - (float)size / (float)TRANSFER_BYTES;
    return (size_t)((float)(r % 1000) / 1000.0f * f * (float)size);
}

uint64_t TransferCountedUs(uint64_t us)
{
    return us ? us : 1;
}
