/* What the memory family launches and expects, per element type. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mem_family.h"

/* The position is the type number t, and an element of type t has 1 << t bytes: uchar 1, uint 4,
   uint16 64. The shifts throughout the family rely on this order. */
const char *const MemFamilyTypeNames[MEM_FAMILY_TYPES] = {"uchar", "ushort", "uint",  "uint2",
                                                          "uint4", "uint8",  "uint16"};

/* Each work-item touches 32 elements, so together they cover the buffer once: 524288 items for
   uchar, 8192 for uint16. */
size_t MemFamilyInstances(int t)
{
    return MEM_FAMILY_BUFFER_BYTES / (MEM_FAMILY_PER_ITEM << t);
}

/* The strided size falls from 256 for uchar to 4 for uint16, which makes 2048 work-groups for
   every type. */
size_t MemFamilyLocalSize(const MemFamilySpec *spec, int t)
{
    return spec->strided ? (size_t)256 >> t : 4;
}

/* Both MemFamilySource and MemFamilyElementIndex ask here, so the kernel text and the expected
   indices always follow the same form. */
static int usesSequentialForm(const MemFamilySpec *spec, int t)
{
    return spec->sequentialSource && t <= 2;
}

uint32_t MemFamilySourceWord(const MemFamilySpec *spec, int buffer, uint32_t i)
{
    if (spec->access == MEM_ACCESS_COPY)
        return i;
    /* A multiplicative hash of the place, different per buffer. */
    return (i * 2654435761u) ^ (0x01010101u * (uint32_t)(2 * buffer + 1));
}

/* Must mirror the index expressions in the kernel sources. Plain: item 2, access 5 gives 2 * 32 +
   5 = 69. Strided uint2: item 33, access 2 has a group size of 32, lid 1 and offset 1024, which
   gives 64 + 1024 + 1 = 1089. */
size_t MemFamilyElementIndex(const MemFamilySpec *spec, int t, size_t g, uint32_t k)
{
    const size_t n = MEM_FAMILY_PER_ITEM;
    if (!spec->strided)
        return g * n + k;
    const size_t lsize = MemFamilyLocalSize(spec, t);
    const size_t lid = g % lsize, offset = (g / lsize) * lsize * n;
    if (!usesSequentialForm(spec, t))
        return (size_t)k * lsize + offset + lid;
    const size_t seq = (size_t)16 >> t;
    /* Accesses come in runs of seq neighbours. For uchar seq is 16 and lsize 256, so item 1,
       access 17 gives 1 * 16 * 256 + 0 + 16 + 1 = 4113. */
    return (k / seq) * seq * lsize + offset + lid * seq + k % seq;
}

/* Component c (of size bytes) of element e of type t in source buffer b. */
static uint32_t sourceComponent(const MemFamilySpec *spec, int b, size_t e, int t, size_t c,
                                size_t size)
{
    /* Components are found by byte position in little-endian words. Element 3 of ushort starts at
       byte 6, so it is the upper half of word 1. */
    size_t byte = (e << t) + c * size;
    uint32_t word = MemFamilySourceWord(spec, b, (uint32_t)(byte / 4));
    uint32_t value = word >> (8 * (byte % 4));
    /* Four bytes are handled apart because shifting a 32-bit value by 32 is undefined. */
    return size == 4 ? value : value & ((1u << (8 * size)) - 1);
}

void MemFamilyReadSums(const MemFamilySpec *spec, int t, uint32_t *words)
{
    const size_t elementBytes = (size_t)1 << t;
    /* Types wider than uint are vectors of 4-byte components, each summed by itself: uint4 has 16
       bytes and thus 4 components. */
    const size_t size = elementBytes < 4 ? elementBytes : 4;
    const size_t components = elementBytes / size;
    unsigned char *bytes = (unsigned char *)words;
    for (size_t g = 0; g < MemFamilyInstances(t); ++g)
        for (size_t c = 0; c < components; ++c) {
            uint32_t sum = 0; /* in the component's own width: kept below */
            for (uint32_t k = 0; k < MEM_FAMILY_PER_ITEM; ++k) {
                size_t e = MemFamilyElementIndex(spec, t, g, k);
                for (int b = 0; b < 4; ++b)
                    sum += sourceComponent(spec, b, e, t, c, size);
            }
            /* Storing only the low size bytes wraps the sum as the kernel's variable does: a uchar
               sum is kept modulo 256. */
            for (size_t i = 0; i < size; ++i) /* little-endian, as the device */
                bytes[g * elementBytes + c * size + i] = (unsigned char)(sum >> (8 * i));
        }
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
        return 0; /* sums of the sources: MemFamilyReadSums */
    case MEM_ACCESS_WRITE:
        /* The kernels store n, which is 32 or 0x20, in each component, so a word holds four of
           them for uchar, two for ushort and one from uint upwards. */
        return t == 0 ? 0x20202020u : t == 1 ? 0x00200020u : MEM_FAMILY_PER_ITEM;
    }
    return 0;
}


char *MemFamilySource(const MemFamilySpec *spec, int t)
{
    const char *pattern = usesSequentialForm(spec, t) ? spec->sequentialSource : spec->source;
    const char *type = MemFamilyTypeNames[t];
    char run[16];
    /* Gives 16, 8 and 4 for the three types that use the sequential form; the other sources
       contain no "%u". */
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
        /* The extra 1 keeps room for the terminating zero after the loop. */
        if (used + length + 1 > capacity) {
            capacity = capacity * 2 + length;
            char *grown = realloc(text, capacity);
            /* A failed realloc leaves the old block allocated, so it still has to be freed. */
            if (!grown) {
                free(text);
                return NULL;
            }
            text = grown;
        }
        if (insert) {
            memcpy(text + used, insert, length);
            /* Skips the letter of the placeholder; the loop itself steps over the percent sign. */
            ++p;
        } else {
            text[used] = *p;
        }
        used += length;
    }
    text[used] = '\0';
    return text;
}
