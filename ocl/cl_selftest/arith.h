/* The engine of the arithmetic-throughput rows. */
#ifndef CL_SELFTEST_ARITH_H
#define CL_SELFTEST_ARITH_H

#include "arith_kernels.h"
#include "cl_selftest.h"

#ifdef __cplusplus
extern "C" {
#endif

/* How the float rows launch their four kernels. */
typedef enum { ARITH_PLAIN, ARITH_PARALLEL, ARITH_CHAIN } ArithMode;

cl_int ArithInit(UnitTestEntry *entry, const ArithMember *member);
cl_int ArithCompute(UnitTestEntry *entry);
cl_int ArithComputeFloat(UnitTestEntry *entry, ArithMode mode);
cl_int ArithVerify(UnitTestEntry *entry);

#ifdef __cplusplus
}
#endif

#endif
