/* The steps of the ten arithmetic-throughput rows. */
#include "arith.h"
#include "steps.h"

/* Routes the steps of each row to the shared arithmetic routines: Init hands over the row's
   ArithMembers record, while the Compute and Verify steps receive only the entry. */
#define ARITH_ROW(suffix, id)                                                             \
    cl_int Init_##suffix(UnitTestEntry *entry) { return ArithInit(entry, &ArithMembers[id]); } \
    cl_int Compute_##suffix(UnitTestEntry *entry) { return ArithCompute(entry); }         \
    cl_int Verify_##suffix(UnitTestEntry *entry) { return ArithVerify(entry); }

ARITH_ROW(Char, ARITH_CHAR)
ARITH_ROW(Short, ARITH_SHORT)
ARITH_ROW(Int, ARITH_INT)
ARITH_ROW(IntMod, ARITH_INTMOD)
ARITH_ROW(ShortMod, ARITH_SHORTMOD)
ARITH_ROW(Floatops, ARITH_FLOATVEC)
ARITH_ROW(Halfops, ARITH_HALFVEC)

cl_int Init_Float(UnitTestEntry *entry)
{
    return ArithInit(entry, &ArithMembers[ARITH_FLOAT]);
}

cl_int Compute_Float(UnitTestEntry *entry)
{
    /* The float row is written out because it has three Compute steps between one Init and one
       Verify; they differ only in the mode constant. */
    return ArithComputeFloat(entry, ARITH_PLAIN);
}

cl_int Compute_Float_Parallel(UnitTestEntry *entry)
{
    return ArithComputeFloat(entry, ARITH_PARALLEL);
}

cl_int Compute_Float_Chain(UnitTestEntry *entry)
{
    return ArithComputeFloat(entry, ARITH_CHAIN);
}

cl_int Verify_Float(UnitTestEntry *entry)
{
    return ArithVerify(entry);
}
