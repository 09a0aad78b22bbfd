/* The step functions of the test table, one group per test family. */
#ifndef CL_SELFTEST_STEPS_H
#define CL_SELFTEST_STEPS_H

#include "cl_selftest.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the functions that the rows of the test table point at, so that the table can name
   steps defined in other source files. The macro gives each one the signature that the init,
   compute and verify slots share: it takes the row and returns an OpenCL status. The steps of a
   row pass data on through that row, as the transfer steps do with their state record. */
#define STEP(name) cl_int name(UnitTestEntry *entry)

/* Platform, device, compiler and program-binary tests. */
STEP(Verify_Platform);
STEP(Init_Device);
STEP(Verify_Device);
STEP(Init_Add);
STEP(Compute_Add);
STEP(Verify_Add);
STEP(Init_Binary);
STEP(Compute_Binary);
STEP(Verify_Binary);
STEP(Init_Errorlog);
STEP(Verify_Errorlog);
STEP(Init_NOP);
STEP(Compute_NOP);
STEP(Verify_NOP);

/* Memory bandwidth and transfer tests. */
STEP(Init_MemCopyKernel);
STEP(Verify_MemCopyKernel);
STEP(Init_MemStrideCopyKernel);
STEP(Verify_MemStrideCopyKernel);
STEP(Init_MemReadKernel);
STEP(Verify_MemReadKernel);
STEP(Init_MemStrideReadKernel);
STEP(Verify_MemStrideReadKernel);
STEP(Init_MemWriteKernel);
STEP(Verify_MemWriteKernel);
STEP(Init_MemStrideWriteKernel);
STEP(Verify_MemStrideWriteKernel);
STEP(Init_MemcpyWorkgroup);
STEP(Verify_MemcpyWorkgroup);
STEP(Init_MemcpyGlobalOffsets);
STEP(Verify_MemcpyGlobalOffsets);
STEP(Init_Transfer);
STEP(Compute_Transfer);
STEP(Verify_Transfer);

/* Arithmetic throughput, image, conversion, event, atomic and bounding-box tests. */
STEP(Init_BBoxKernel);
STEP(Verify_BBoxKernel);
STEP(Init_ImgCopyKernel);
STEP(Verify_ImgCopyKernel);
STEP(Init_Float);
STEP(Compute_Float);
/* The table pairs this step, Compute_Float and Compute_Float_Chain with the same Init_Float and
   Verify_Float. A change to what those two set up or read has to suit all three compute steps. */
STEP(Compute_Float_Parallel);
STEP(Compute_Float_Chain);
STEP(Verify_Float);
STEP(Init_Floatops);
STEP(Compute_Floatops);
STEP(Verify_Floatops);
STEP(Init_Halfops);
STEP(Compute_Halfops);
STEP(Verify_Halfops);
STEP(Init_Int);
STEP(Compute_Int);
STEP(Verify_Int);
STEP(Init_IntMod);
STEP(Compute_IntMod);
STEP(Verify_IntMod);
STEP(Init_Short);
STEP(Compute_Short);
STEP(Verify_Short);
STEP(Init_ShortMod);
STEP(Compute_ShortMod);
STEP(Verify_ShortMod);
STEP(Init_Char);
STEP(Compute_Char);
STEP(Verify_Char);
STEP(Init_Images);
STEP(Compute_Images);
STEP(Verify_Images);
STEP(Init_Conversions);
STEP(Verify_Conversions);
STEP(Init_MulEvtKernel);
STEP(Verify_MulEvtKernel);
STEP(Init_Atomics);
STEP(Verify_Atomics);

#undef STEP

#ifdef __cplusplus
}
#endif

#endif
