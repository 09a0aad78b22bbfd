/* The host's bounding box, counted as the device counts it. */
#include <float.h>

#include "bbox.h"

void BBoxReference(const uint16_t *indices, size_t triangles, const float *vertices,
                   float minimum[3], float maximum[3])
{
    for (int c = 0; c < 3; ++c) {
        minimum[c] = FLT_MAX;
        maximum[c] = -FLT_MAX;
    }
    /* The kernel reads indices in pairs of triangles; an odd last one stays out. */
    size_t counted = triangles & ~(size_t)1;
    for (size_t t = 0; t < counted; ++t) {
        const uint16_t *v = indices + 3 * t;
        if (v[0] == v[1] || v[0] == v[2] || v[1] == v[2])
            continue;
        for (int k = 0; k < 3; ++k)
            for (int c = 0; c < 3; ++c) {
                float value = vertices[3 * (size_t)v[k] + c];
                if (value < minimum[c])
                    minimum[c] = value;
                if (value > maximum[c])
                    maximum[c] = value;
            }
    }
}
