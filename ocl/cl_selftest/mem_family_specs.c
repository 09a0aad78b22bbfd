/* The six memory-bandwidth rows: their kernels and result lines. */
#include "mem_family.h"

/* Index expressions shared by the strided kernels: each work-group covers
   lsize x n consecutive elements, each element exactly once. */
#define STRIDE_PROLOGUE                                                                   \
    "\tsize_t lsize = get_local_size(0);\n"                                               \
    "\tsize_t offset = get_group_id(0) * lsize * n;\n"
/* Needs i, lsize, offset and lid in scope. For uint8 the group size is 8, so in group 1 the item
   with local id 3 reaches 2 * 8 + 256 + 3 = 275 at i = 2. */
#define STRIDE_INDEX "i * lsize + offset + lid"
#define PLAIN_STRIDE_LOOP                                                                 \
    "\tsize_t lid = get_local_id(0);\n"                                                   \
    "\tfor (uint i = 0; i < n; ++i) {\n"                                                  \
    "\t\tsize_t k = " STRIDE_INDEX ";\n"
/* Each item takes a run of %u neighbouring elements before it jumps ahead, so its local id is
   scaled by the run length. The outer loop has no brace of its own, which lets the same body
   macros close this form and the plain one. The run length must divide n, and 16, 8 and 4 all
   divide 32. */
#define SEQUENTIAL_STRIDE_LOOP                                                            \
    "\tsize_t lid = get_local_id(0) * %u;\n"                                              \
    "\tfor (uint i = 0; i < n; i += %u)\n"                                                \
    "\tfor (uint j = 0; j < %u; ++j) {\n"                                                 \
    "\t\tsize_t k = " STRIDE_INDEX " + j;\n"

/* The bodies use the k that the loop macro declares, and they close both the loop and the
   function. */
#define COPY_BODY "\t\ta[k] = b[k];\n\t}\n}\n"
/* Storing x makes the loads count: without a visible result the device compiler could drop them.
   There is one output element per work-item, which is what MemFamilyCheckedWords counts for the
   reads. */
#define READ_BODY "\t\tx += a[k] + b[k] + c[k] + d[k];\n\t}\n\tout[get_global_id(0)] = x;\n}\n"
/* The value written is n itself, so MemFamilyExpectedWord depends on n being 32. */
#define WRITE_BODY "\t\ta[k] = n;\n\t\tb[k] = n;\n\t\tc[k] = n;\n\t\td[k] = n;\n\t}\n}\n"
/* Items own adjacent blocks: item 3 covers elements 96 to 127. */
#define PLAIN_LOOP                                                                        \
    "\tsize_t base = get_global_id(0) * n;\n"                                             \
    "\tfor (uint i = 0; i < n; ++i) {\n"                                                  \
    "\t\tsize_t k = base + i;\n"

/* The destination comes first: a is buffer 0 and b, the source, is buffer 1. */
static const char copySource[] =
    "__kernel void MemoryCopy(__global %s* a, __global %s* b, uint n)\n{\n" PLAIN_LOOP COPY_BODY;
static const char strideCopySource[] =
    "__kernel void MemoryStrideCopy(__global %s* a, __global %s* b, uint n)\n{\n" STRIDE_PROLOGUE
        PLAIN_STRIDE_LOOP COPY_BODY;
/* Has the same kernel name and parameters as the plain stride source, so one kernelName and one
   way of setting arguments serve both. */
static const char strideCopySequential[] =
    "__kernel void MemoryStrideCopy(__global %s* a, __global %s* b, uint n)\n{\n" STRIDE_PROLOGUE
        SEQUENTIAL_STRIDE_LOOP COPY_BODY;

/* Opens the function body and sets x to zero, in all components for a vector type. out is argument
   4, behind the four sources, and n is argument 5. */
#define READ_ARGS                                                                         \
    "(__global %s* a, __global %s* b, __global %s* c, __global %s* d,\n"                  \
    "\t__global %s* out, unsigned int n)\n{\n\t%s x = 0;\n"
static const char readSource[] = "__kernel void MemoryRead" READ_ARGS PLAIN_LOOP READ_BODY;
static const char strideReadSource[] =
    "__kernel void MemoryStrideRead" READ_ARGS STRIDE_PROLOGUE PLAIN_STRIDE_LOOP READ_BODY;
static const char strideReadSequential[] =
    "__kernel void MemoryStrideRead" READ_ARGS STRIDE_PROLOGUE SEQUENTIAL_STRIDE_LOOP READ_BODY;

/* All four pointers are outputs, and n follows them as argument 4. */
#define WRITE_ARGS                                                                        \
    "(__global %s* a, __global %s* b, __global %s* c, __global %s* d,\n\tuint n)\n{\n"
static const char writeSource[] = "__kernel void MemoryWrite" WRITE_ARGS PLAIN_LOOP WRITE_BODY;
static const char strideWriteSource[] =
    "__kernel void MemoryStrideWrite" WRITE_ARGS STRIDE_PROLOGUE PLAIN_STRIDE_LOOP WRITE_BODY;
static const char strideWriteSequential[] =
    "__kernel void MemoryStrideWrite" WRITE_ARGS STRIDE_PROLOGUE SEQUENTIAL_STRIDE_LOOP WRITE_BODY;

/* The conversions must match logResult's arguments in type and order: text, size_t, int, int. */
#define COPY_LINE                                                                         \
    "  BufferType: %8s, Instances: %8zu, Copies Per Instance: %4d, Copied: %4d MBs, "
/* Ends before the megabytes because the strided read prints its work-group size first. */
#define READ_LINE "  BufferType: %8s, Instances: %8zu, Reads per instance: %4d, "
#define WRITE_LINE                                                                        \
    "  BufferType: %8s, Instances: %8zu, Writes Per Instance: %4d, Written: %4d MBs, "
#define TIME_AND_RATE "Time: %10fs, %10fMB/s\n"

/* The initialisers are positional, so a new field in MemFamilySpec must be added to all six. The
   null sequential source makes every type use copySource. */
const MemFamilySpec MemCopySpec = {
    "Init_MemCopyKernel", "Verify_MemCopyKernel", "MemoryCopy", copySource, NULL,
    MEM_ACCESS_COPY, 0, 15, 32, MEM_LINE_PLAIN, COPY_LINE TIME_AND_RATE,
    CL_OUT_OF_RESOURCES};
/* Its format has the work-group size after the megabytes, as MEM_LINE_MB_THEN_LOCAL says. */
const MemFamilySpec MemStrideCopySpec = {
    "Init_MemStrideCopyKernel", "Verify_MemStrideCopyKernel", "MemoryStrideCopy",
    strideCopySource, strideCopySequential, MEM_ACCESS_COPY, 1, 15, 32,
    MEM_LINE_MB_THEN_LOCAL, COPY_LINE "Workgroup Size: %zu, " TIME_AND_RATE,
    CL_OUT_OF_HOST_MEMORY};
/* Each instance reads 32 elements from each of four buffers, hence 128. */
const MemFamilySpec MemReadSpec = {
    "Init_MemReadKernel", "Verify_MemReadKernel", "MemoryRead", readSource, NULL,
    MEM_ACCESS_READ, 0, 13, 128, MEM_LINE_PLAIN, READ_LINE "Read: %4d MBs, " TIME_AND_RATE,
    CL_OUT_OF_RESOURCES};
/* Here the work-group size precedes the megabytes, so the line kind differs from the strided
   copy's. */
const MemFamilySpec MemStrideReadSpec = {
    "Init_MemStrideReadKernel", "Verify_MemStrideReadKernel", "MemoryStrideRead",
    strideReadSource, strideReadSequential, MEM_ACCESS_READ, 1, 13, 128,
    MEM_LINE_LOCAL_THEN_MB, READ_LINE "WG size %zu, Read: %4d MBs, " TIME_AND_RATE,
    CL_OUT_OF_RESOURCES};
const MemFamilySpec MemWriteSpec = {
    "Init_MemWriteKernel", "Verify_MemWriteKernel", "MemoryWrite", writeSource, NULL,
    MEM_ACCESS_WRITE, 0, 13, 128, MEM_LINE_PLAIN, WRITE_LINE TIME_AND_RATE,
    CL_OUT_OF_RESOURCES};
/* Strided, yet MEM_LINE_PLAIN, because its format prints no work-group size. */
const MemFamilySpec MemStrideWriteSpec = {
    "Init_MemStrideWriteKernel", "Verify_MemStrideWriteKernel", "MemoryStrideWrite",
    strideWriteSource, strideWriteSequential, MEM_ACCESS_WRITE, 1, 13, 128, MEM_LINE_PLAIN,
    WRITE_LINE TIME_AND_RATE, CL_OUT_OF_RESOURCES};
