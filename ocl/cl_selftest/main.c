/* cl_selftest: runs the named tests of the table (all of them without arguments). */
#include "cl_selftest.h"

int main(int argc, char **argv)
{
    return RunSelfTest(UnitTestTable, UnitTestCount, argc, argv);
}
