/* Compiled as C11: the public header must stand alone in a C program. The offsets
 * seen here are compared with the C++ view in header_test.cpp. */
#include "ksxtenra.h"

#include <stddef.h>

#include "header_layout.h"

size_t TenraHeaderOffsetsFromC(size_t *out, size_t max)
{
    const size_t offsets[] = {
        TENRA_HEADER_LAYOUT
    };
    size_t n = sizeof offsets / sizeof offsets[0];
    for (size_t i = 0; i < n && i < max; i++)
        out[i] = offsets[i];
    return n;
}
