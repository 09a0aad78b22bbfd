/* The microsecond sleep between frames, blended over a rotation from "-us" and "-us2". */
#include "qtt_writers.h"

uint32_t qtt_BlendSleepUs(uint32_t us, uint32_t us2, float t)
{
    /* In double, where every 32-bit count is exact (a float would turn 4294967168 into 2^32). */
    const double sum = (double)us2 * (1.0 - (double)t) + (double)us * (double)t + 0.5;
    return sum >= (double)UINT32_MAX ? UINT32_MAX : (uint32_t)sum;
}
