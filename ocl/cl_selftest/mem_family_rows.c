/* The steps of the six memory-bandwidth rows. */
#include "mem_family.h"
#include "steps.h"

/* Each use defines two whole functions, hence no semicolon after it. Only the first step names the
   spec; the second finds it in the record that the first left in entry, so it depends on that step
   having run. */
#define FAMILY_ROW(initName, verifyName, spec)                                            \
    cl_int initName(UnitTestEntry *entry) { return MemFamilyInit(entry, &spec); }         \
    cl_int verifyName(UnitTestEntry *entry) { return MemFamilyVerify(entry); }

FAMILY_ROW(Init_MemCopyKernel, Verify_MemCopyKernel, MemCopySpec)
FAMILY_ROW(Init_MemStrideCopyKernel, Verify_MemStrideCopyKernel, MemStrideCopySpec)
FAMILY_ROW(Init_MemReadKernel, Verify_MemReadKernel, MemReadSpec)
FAMILY_ROW(Init_MemStrideReadKernel, Verify_MemStrideReadKernel, MemStrideReadSpec)
FAMILY_ROW(Init_MemWriteKernel, Verify_MemWriteKernel, MemWriteSpec)
FAMILY_ROW(Init_MemStrideWriteKernel, Verify_MemStrideWriteKernel, MemStrideWriteSpec)
