/* Built with -frounding-math: every conversion here happens in the current rounding mode. */
#include <limits.h>
#include <math.h>

#include "conversion_expect.h"

static int64_t clamp(int64_t v, int64_t low, int64_t high)
{
    return v < low ? low : v > high ? high : v;
}

int64_t ExpectedFromFloat(ConvertTarget target, float v)
{
    /* Rounded first, then saturated: 65535.75 rounded up is 65536, which saturates. A
       float of 2^31 or more has no integer of the int type, so it saturates too. */
    float r = rintf(v);
    switch (target) {
    case CONVERT_TO_UINT:
        return r >= 4294967296.0f ? 0xFFFFFFFFll : r < 0 ? 0 : (int64_t)r;
    case CONVERT_TO_INT:
        return r >= 2147483648.0f ? INT_MAX : r < -2147483648.0f ? INT_MIN : (int64_t)r;
    case CONVERT_TO_USHORT:
        return clamp((int64_t)fmaxf(fminf(r, 1e6f), -1e6f), 0, 65535);
    case CONVERT_TO_SHORT:
        return clamp((int64_t)fmaxf(fminf(r, 1e6f), -1e6f), -32768, 32767);
    case CONVERT_TO_UCHAR:
        return clamp((int64_t)fmaxf(fminf(r, 1e6f), -1e6f), 0, 255);
    default:
        return clamp((int64_t)fmaxf(fminf(r, 1e6f), -1e6f), -128, 127);
    }
}

int64_t ExpectedFromInt(ConvertTarget target, int32_t v)
{
    switch (target) {
    case CONVERT_TO_UINT:
        return v < 0 ? 0 : v;
    case CONVERT_TO_INT:
        return v;
    case CONVERT_TO_USHORT:
        return clamp(v, 0, 65535);
    case CONVERT_TO_SHORT:
        return clamp(v, -32768, 32767);
    case CONVERT_TO_UCHAR:
        return clamp(v, 0, 255);
    default:
        return clamp(v, -128, 127);
    }
}

float IntToFloat(int64_t v)
{
    return (float)v;
}
