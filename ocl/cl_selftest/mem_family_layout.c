/* What the memory family launches and expects, per element type. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mem_family.h"

const char *const MemFamilyTypeNames[MEM_FAMILY_TYPES] = {"uchar", "ushort", "uint",  "uint2",
                                                          "uint4", "uint8",  "uint16"};

size_t MemFamilyInstances(int t)
{
    return MEM_FAMILY_BUFFER_BYTES / (MEM_FAMILY_PER_ITEM << t);
}

size_t MemFamilyLocalSize(const MemFamilySpec *spec, int t)
{
    return spec->strided ? (size_t)256 >> t : 4;
}

size_t MemFamilyCheckedWords(const MemFamilySpec *spec, int t)
{
    /* The read kernels write one element per instance. */
    if (spec->access == MEM_ACCESS_READ)
        return (MemFamilyInstances(t) << t) / 4;
    return MEM_FAMILY_WORDS;
}

uint32_t MemFamilyExpectedWord(const MemFamilySpec *spec, int t, uint32_t index)
{
    switch (spec->access) {
    case MEM_ACCESS_COPY:
        return index;
    case MEM_ACCESS_READ:
        /* 32 elements from each of 4 buffers whose 32-bit words are all 1: of the bytes
           one in four is 1, of the shorts one in two, of wider components all. */
        return t == 0 ? 0x20202020u : t == 1 ? 0x00400040u : 128u;
    case MEM_ACCESS_WRITE:
        return t == 0 ? 0x20202020u : t == 1 ? 0x00200020u : MEM_FAMILY_PER_ITEM;
    }
    return 0;
}

static int usesSequentialForm(const MemFamilySpec *spec, int t)
{
    return spec->sequentialSource && t <= 2;
}

char *MemFamilySource(const MemFamilySpec *spec, int t)
{
    const char *pattern = usesSequentialForm(spec, t) ? spec->sequentialSource : spec->source;
    const char *type = MemFamilyTypeNames[t];
    char run[16];
    snprintf(run, sizeof run, "%u", 16u >> t);
    size_t capacity = strlen(pattern) * 4 + 64, used = 0;
    char *text = malloc(capacity);
    if (!text)
        return NULL;
    for (const char *p = pattern; *p; ++p) {
        const char *insert = NULL;
        if (p[0] == '%' && p[1] == 's')
            insert = type;
        else if (p[0] == '%' && p[1] == 'u')
            insert = run;
        size_t length = insert ? strlen(insert) : 1;
        if (used + length + 1 > capacity) {
            capacity = capacity * 2 + length;
            char *grown = realloc(text, capacity);
            if (!grown) {
                free(text);
                return NULL;
            }
            text = grown;
        }
        if (insert) {
            memcpy(text + used, insert, length);
            ++p;
        } else {
            text[used] = *p;
        }
        used += length;
    }
    text[used] = '\0';
    return text;
}
