/*
 * What the device's saturating conversions must give, computed on the host in the
 * current rounding mode (fesetround) for the conversions test.
 */
#ifndef CL_SELFTEST_CONVERSION_EXPECT_H
#define CL_SELFTEST_CONVERSION_EXPECT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    CONVERT_TO_UINT, CONVERT_TO_INT, CONVERT_TO_USHORT, CONVERT_TO_SHORT, CONVERT_TO_UCHAR,
    CONVERT_TO_CHAR, CONVERT_TARGETS
} ConvertTarget;

/* float v saturated to the target; the result's low bytes are the target's value. */
int64_t ExpectedFromFloat(ConvertTarget target, float v);
/* An int saturated to the target, as convert_<target>_sat gives it. */
int64_t ExpectedFromInt(ConvertTarget target, int32_t v);
/* Integers of each width converted to float in the current rounding mode. */
float IntToFloat(int64_t v);

#ifdef __cplusplus
}
#endif

#endif
