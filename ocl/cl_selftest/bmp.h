/* The convolution test's texture: "source.bmp" when it is usable, else a checkerboard. */
#ifndef CL_SELFTEST_BMP_H
#define CL_SELFTEST_BMP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BMP_MAX_EDGE 16384
#define CHECKERBOARD_EDGE 256

/*
 * Reads a 24-bit BMP into RGBA texels (byte 3 of each 255); NULL, after saying why where
 * there is something to say, when the file is missing or unusable.
 */
uint32_t *LoadBmpTexels(const char *path, uint32_t *width, uint32_t *height);

/* A 256 x 256 checkerboard of 8 x 8 squares, white and transparent black; NULL when
   it cannot be allocated. */
uint32_t *MakeCheckerboard(uint32_t *width, uint32_t *height);

#ifdef __cplusplus
}
#endif

#endif
