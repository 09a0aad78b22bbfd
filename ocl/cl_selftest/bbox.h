/* The bounding-box test's host reference and its kernel source, replaceable in tests. */
#ifndef CL_SELFTEST_BBOX_H
#define CL_SELFTEST_BBOX_H

#include <stddef.h>
#include <stdint.h>

#include "cl_selftest.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BBOX_OBJECTS 100
#define BBOX_VERTICES 46179
#define BBOX_TRIANGLES (BBOX_VERTICES / 3)

extern const char BBoxSource[];

/*
 * The box of the triangles the device counts: those whose three indices differ, read in
 * pairs, so an odd last triangle is left out. A box of no triangle is left at
 * (FLT_MAX, -FLT_MAX).
 */
void BBoxReference(const uint16_t *indices, size_t triangles, const float *vertices,
                   float minimum[3], float maximum[3]);

cl_int InitBBoxKernelSource(UnitTestEntry *entry, const char *source);

#ifdef __cplusplus
}
#endif

#endif
