/*
 * Produces a 32-bit texel array for a test image, either read from a 24-bit BMP file or computed
 * as a pattern. Loading checks the 54-byte header first and then hands the still open file to the
 * texel reader, which continues where the header read stopped. Both routes return heap memory that
 * the caller frees, and they set the dimensions only on success.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bmp.h"
#include "cl_selftest.h"

#define HEADER_BYTES 54

/* The bytes are joined lowest first, so 00 01 00 00 gives 256. Widening to uint32_t before the
   shift keeps a top byte of 128 or more from overflowing a signed int. */
static int32_t readInt32(const unsigned char *p)
{
    return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
                     (uint32_t)p[3] << 24);
}

static uint32_t *readTexels(FILE *file, const char *path, long width, long height)
{
    /* Zero, negative and oversized edges are unusable (a zero-sized image cannot exist). */
    if (width <= 0 || height <= 0 || width > BMP_MAX_EDGE || height > BMP_MAX_EDGE)
        return NULL;
    /* With both edges capped at 16384 the count is at most 2^28 texels, so the 2^30 bytes fit even
       a 32-bit size_t. */
    size_t count = (size_t)width * (size_t)height;
    uint32_t *texels = calloc(count, sizeof *texels);
    if (!texels) {
        LogMessage("Allocation failure while loading %lix%li image from %s\n", width, height,
                   path);
        return NULL;
    }
    for (size_t i = 0; i < count; ++i) {
        unsigned char pixel[3];
        if (fread(pixel, 1, 3, file) != 3) {
            LogMessage("ERROR: Unexpected return value from fread.\n");
            free(texels);
            return NULL;
        }
        unsigned char *texel = (unsigned char *)&texels[i];
        texel[0] = pixel[0];
        texel[1] = pixel[1];
        texel[2] = pixel[2];
        texel[3] = 255;
    }
    return texels;
}

uint32_t *LoadBmpTexels(const char *path, uint32_t *width, uint32_t *height)
{
    FILE *file = fopen(path, "rb");
    if (!file) {
        LogMessage("Failed to open %s for reading\n", path);
        return NULL;
    }
    unsigned char header[HEADER_BYTES];
    uint32_t *texels = NULL;
    if (fread(header, 1, sizeof header, file) != sizeof header) {
        LogMessage("ERROR: Unexpected return value from fread.\n");
    } else if (header[0] != 'B' || header[1] != 'M') {
        LogMessage("%s does not appear to be a 24bpp bitmap\n", path);
    } else {
        int bits = header[28] | header[29] << 8;
        long w = readInt32(header + 18), h = readInt32(header + 22);
        if (bits != 24)
            LogMessage("err: cannot read %s, unsupported number of bits (%d)\n", path, bits);
        else if ((texels = readTexels(file, path, w, h)) != NULL) {
            *width = (uint32_t)w;
            *height = (uint32_t)h;
        }
    }
    fclose(file);
    return texels;
}

uint32_t *MakeCheckerboard(uint32_t *width, uint32_t *height)
{
    uint32_t *texels = malloc(CHECKERBOARD_EDGE * CHECKERBOARD_EDGE * sizeof *texels);
    if (!texels)
        return NULL;
    /* Bit 3 of i ^ j flips every 8 rows or columns: (0, 8) gives 8 and is white, (8, 8) gives 0
       and is black. */
    for (uint32_t i = 0; i < CHECKERBOARD_EDGE; ++i)
        for (uint32_t j = 0; j < CHECKERBOARD_EDGE; ++j)
            texels[i * CHECKERBOARD_EDGE + j] = ((i ^ j) & 8) ? 0xFFFFFFFFu : 0;
    *width = *height = CHECKERBOARD_EDGE;
    return texels;
}
