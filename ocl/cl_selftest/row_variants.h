/*
 * Steps of some rows with the kernel source as a parameter, so that a faulty kernel can
 * show how the row fails. The table's steps call them with the row's own source.
 */
#ifndef CL_SELFTEST_ROW_VARIANTS_H
#define CL_SELFTEST_ROW_VARIANTS_H

#include "cl_selftest.h"

#ifdef __cplusplus
extern "C" {
#endif

cl_int VerifyErrorlogSource(UnitTestEntry *entry, const char *source);
cl_int InitMemcpyWorkgroupSource(UnitTestEntry *entry, const char *source);
cl_int InitMemcpyGlobalOffsetsSource(UnitTestEntry *entry, const char *source);
cl_int InitMulEvtKernelSource(UnitTestEntry *entry, const char *source);
/* The scalar conversion kernels from scalarTemplate (NULL: the row's own). */
cl_int VerifyConversionsSource(UnitTestEntry *entry, const char *scalarTemplate);

#ifdef __cplusplus
}
#endif

#endif
