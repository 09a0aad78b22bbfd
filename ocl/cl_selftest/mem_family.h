/*
 * The memory-bandwidth family: one engine runs a copy, read or write kernel once per
 * element type over 16 MiB buffers, times it with profiling events and checks the data.
 */
#ifndef CL_SELFTEST_MEM_FAMILY_H
#define CL_SELFTEST_MEM_FAMILY_H

#include <stdint.h>

#include "cl_selftest.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MEM_FAMILY_TYPES 7
#define MEM_FAMILY_BUFFER_BYTES 16777216u
#define MEM_FAMILY_WORDS (MEM_FAMILY_BUFFER_BYTES / 4u)
#define MEM_FAMILY_PER_ITEM 32u
/* What the checked buffer holds before each kernel: a word no right result has. */
#define MEM_FAMILY_POISON 0xA5A5A5A5u

typedef enum { MEM_ACCESS_COPY, MEM_ACCESS_READ, MEM_ACCESS_WRITE } MemAccess;

/* Which fields the result line prints between the per-instance count and the time. */
typedef enum {
    MEM_LINE_PLAIN,             /* MB */
    MEM_LINE_MB_THEN_LOCAL,     /* MB, work-group size */
    MEM_LINE_LOCAL_THEN_MB      /* work-group size, MB */
} MemResultLine;

typedef struct {
    const char *initStep;
    const char *verifyStep;
    const char *kernelName;
    /* Kernel sources: every "%s" becomes the type name, every "%u" the run length. */
    const char *source;
    const char *sequentialSource; /* for "uchar" to "uint"; NULL: always source */
    MemAccess access;
    int strided;                  /* work-group size 256 >> t instead of 4 */
    int mbShift;
    int perInstance;              /* printed count of accesses per instance */
    MemResultLine line;
    const char *resultFormat;
    cl_int resultAllocationStatus;
} MemFamilySpec;

extern const MemFamilySpec MemCopySpec, MemStrideCopySpec, MemReadSpec, MemStrideReadSpec,
    MemWriteSpec, MemStrideWriteSpec;

extern const char *const MemFamilyTypeNames[MEM_FAMILY_TYPES];

cl_int MemFamilyInit(UnitTestEntry *entry, const MemFamilySpec *spec);
cl_int MemFamilyVerify(UnitTestEntry *entry);

/* Work-items of type t, and the work-group size each row launches them in. */
size_t MemFamilyInstances(int t);
size_t MemFamilyLocalSize(const MemFamilySpec *spec, int t);
/* How many 32-bit words of the checked buffer the check covers, and what word i must be
   (copies and writes; the reads' words come from MemFamilyReadSums). */
size_t MemFamilyCheckedWords(const MemFamilySpec *spec, int t);
uint32_t MemFamilyExpectedWord(const MemFamilySpec *spec, int t, uint32_t index);
/* Word i of source buffer b (the copy's b; the read's a, b, c, d as 0 to 3): every word
   shows its place, and the read's four buffers differ. */
uint32_t MemFamilySourceWord(const MemFamilySpec *spec, int buffer, uint32_t i);
/* The element work-item g of type t touches at its k-th access, k below 32. */
size_t MemFamilyElementIndex(const MemFamilySpec *spec, int t, size_t g, uint32_t k);
/* The words the read kernel of type t stores: MemFamilyCheckedWords of them. */
void MemFamilyReadSums(const MemFamilySpec *spec, int t, uint32_t *words);
/* The kernel source of spec for type t (heap text), or NULL. */
char *MemFamilySource(const MemFamilySpec *spec, int t);

#ifdef __cplusplus
}
#endif

#endif
