/* The image-copy test's parts, for its tests. */
#ifndef CL_SELFTEST_IMGCPY_H
#define CL_SELFTEST_IMGCPY_H

#include <stddef.h>

#include "cl_selftest.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Kernel launches of a round that moves kilobytes through an image of imageBytes. */
int ImgCpyIterations(int kilobytes, size_t imageBytes);
/* Byte j of the source in round r: (j + r) % 255, never 255. */
unsigned char ImgCpyPatternByte(int round, size_t j);
cl_int ImgCpy_RunImgCpy(UnitTestEntry *entry, int pair);
cl_int InitImgCopyKernelSource(UnitTestEntry *entry, const char *source);

#ifdef __cplusplus
}
#endif

#endif
