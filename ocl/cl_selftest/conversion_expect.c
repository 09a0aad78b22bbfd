/* Built with -frounding-math: every conversion here happens in the current rounding mode. */
#include <limits.h>
#include <math.h>

#include "conversion_expect.h"

int64_t ExpectedFromFloat(ConvertTarget target, float v)
{
    /* The upper bounds include the first value past the range: 2^31 or 2^32 as a float
       has no integer of the type, and the device saturates it. */
    switch (target) {
    case CONVERT_TO_UINT:
        return v >= 4294967296.0f ? 0xFFFFFFFFll : v < 0 ? 0 : (int64_t)rintf(v);
    case CONVERT_TO_INT:
        return v >= 2147483648.0f ? INT_MAX : v < -2147483648.0f ? INT_MIN : (int64_t)rintf(v);
    case CONVERT_TO_USHORT:
        return v > 65535 ? 0xFFFF : v < 0 ? 0 : (int64_t)rintf(v);
    case CONVERT_TO_SHORT:
        return v > 32767 ? 32767 : v < -32768 ? -32768 : (int64_t)rintf(v);
    case CONVERT_TO_UCHAR:
        return v > 255 ? 255 : v < 0 ? 0 : (int64_t)rintf(v);
    default:
        return v > 127 ? 127 : v < -128 ? -128 : (int64_t)rintf(v);
    }
}

static int64_t clamp(int64_t v, int64_t low, int64_t high)
{
    return v < low ? low : v > high ? high : v;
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
