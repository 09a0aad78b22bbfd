/* The test table: 31 rows in run order. */
#include "steps.h"

/* Binds each test name to its help text and to the functions that carry the test out, and gives
   the rest of the program the table, its length and the help printer. A test is run by taking its
   row through init, compute and verify, with the row itself as the argument, so whatever one step
   leaves for the next travels in the row. The length is derived from the table and the help is
   printed from both, so a new row needs no other change here. */
#define FLOAT_DESCRIPTION                                                                 \
    "Floating Point Operations Kernel (Scalar):\n\tPerforms an online compilation of "   \
    "floating point add/mul/mad/div\n\tkernels which each perform a large number of one " \
    "specific operation,\n\tand calculates the floating point operations per second of "  \
    "the\n\tdevice. This test uses (scalar) float as its unit of computation."

/* Fills a row by position, so the order here must match the order of the members of UnitTestEntry.
   The last two members are the same for all rows: no state yet, and 0. The description may be
   spread over several literals, because literals with no comma between them count as one macro
   argument, and commas inside the quotes do not split it. For "float_parallel" the argument is
   FLOAT_DESCRIPTION followed by one more literal, which become a single string. */
#define ROW(name, description, init, compute, verify)                                     \
    { name, description, init, compute, verify, UNIT_TEST_STATE_EMPTY, 0 }

/* The array is not const because the steps write to their rows: Init_Transfer attaches a state
   record to its row and Verify_Transfer clears it again. A 0 in a step's place means that the test
   has no such step. Every row has a verify step, only "platform" lacks an init step, and many
   rows, such as "memcpy" or "atomics", have no compute step. Rows may share functions, as "float",
   "float_parallel" and "float_chain" do, since each call receives its own row. The platform and
   device checks come first, ahead of the tests that need both. */
UnitTestEntry UnitTestTable[] = {
    ROW("platform",
        "Platform Test:\n\tChecks that an OpenCL compatible platform is present\n\tfor the "
        "unit test to run.",
        0, 0, Verify_Platform),
    ROW("device",
        "Device Test:\n\tChecks that an OpenCL compatible device is present\n\tfor the unit "
        "test to run.",
        Init_Device, 0, Verify_Device),
    ROW("bbox",
        "Bounding Box:\n\tRuns the kernel that compute floating point minimum and "
        "maximum\n\tfor large number of vertices.\n",
        Init_BBoxKernel, 0, Verify_BBoxKernel),
    ROW("add",
        "Addition Kernel:\n\tPerforms an online compilation of an integer addition "
        "kernel\n\tand verifies that the output buffer is correct.",
        Init_Add, Compute_Add, Verify_Add),
    ROW("binary",
        "Binary Check:\n\tRuns the same kernel as the addition test however first "
        "saves\n\tthe binary version to the filsystem, recreates the OpenCL\n\tcontext and "
        "ensures the binary test computes the same results\n\tas the online test.",
        Init_Binary, Compute_Binary, Verify_Binary),
    ROW("errorlog",
        "Error Log Check:\n\tRuns an illegal kernel that contains a simple "
        "undeclared\n\tidentifier error and verifies that the build log provided\n\tby the "
        "OpenCL implementation is correct.",
        Init_Errorlog, 0, Verify_Errorlog),
    ROW("memcpy",
        "Memory Copy Kernel:\n\tPerforms an online compilation of a kernel which copies "
        "input\n\tto output, verifying the results and calculating the speed at\n\twhich "
        "the data is transferred.",
        Init_MemCopyKernel, 0, Verify_MemCopyKernel),
    ROW("memcpy_stride",
        "Memory Strided Copy Kernel:\n\tPerforms an online compilation of a kernel which "
        "copies input\n\tto output, verifying the results and calculating the speed "
        "at\n\twhich the data is transferred using strided pattern.",
        Init_MemStrideCopyKernel, 0, Verify_MemStrideCopyKernel),
    ROW("memread",
        "Memory Read Kernel:\n\tPerforms an online compilation of a kernel which reads "
        "large\n\tamounts of data each instance, calculating read bandwidth.",
        Init_MemReadKernel, 0, Verify_MemReadKernel),
    ROW("memread_stride",
        "Memory Strided Read Kernel:\n\tPerforms an online compilation of a kernel which "
        "reads large\n\tamounts of data each instance using stride pattern, "
        "\n\tcalculating read bandwidth.",
        Init_MemStrideReadKernel, 0, Verify_MemStrideReadKernel),
    ROW("memwrite",
        "Memory Write Kernel:\n\tPerforms an online compilation of a kernel which writes "
        "large\n\tamounts of data each instance, calculating write bandwidth.",
        Init_MemWriteKernel, 0, Verify_MemWriteKernel),
    ROW("memwrite_stride",
        "Memory Strided Write Kernel:\n\tPerforms an online compilation of a kernel which "
        "writes large\n\tamounts of data each instance using stride pattern, "
        "\n\tcalculating write bandwidth.",
        Init_MemStrideWriteKernel, 0, Verify_MemStrideWriteKernel),
    ROW("imgcpy", "Image Copy Kernel:\n\tPerforms an image direct copy.",
        Init_ImgCopyKernel, 0, Verify_ImgCopyKernel),
    ROW("float", FLOAT_DESCRIPTION, Init_Float, Compute_Float, Verify_Float),
    ROW("float_parallel",
        FLOAT_DESCRIPTION "\n\tKernels run in parallel without synchronization on host side.",
        Init_Float, Compute_Float_Parallel, Verify_Float),
    ROW("float_chain",
        FLOAT_DESCRIPTION "\n\tKernels run in order of their dependencies created by events.",
        Init_Float, Compute_Float_Chain, Verify_Float),
    ROW("floatvec",
        "Floating Point Operations Kernels for all vector sizes:\n\tPerforms an online "
        "compilation of floating point add/mul/mad/div\n\tkernels which each perform a large "
        "number of one specific operation,\n\tand calculates the floating point operations "
        "per second of the\n\tdevice. This test uses float{1,2,3,4,8,16} as its unit of "
        "computation.",
        Init_Floatops, Compute_Floatops, Verify_Floatops),
    ROW("halfvec",
        "16 bit floating Point Operations Kernels for all vector sizes:\n\tPerforms an "
        "online compilation of 16 bit floating point add/mul/mad/div\n\tkernels which each "
        "perform a large number of one specific operation,\n\tand calculates the 16 bit "
        "floating point operations per second of the\n\tdevice. This test uses "
        "half{1,2,3,4,8,16} as its unit of computation.",
        Init_Halfops, Compute_Halfops, Verify_Halfops),
    ROW("int",
        "Integer Operations Kernels:\n\tPerforms an online compilation of integer "
        "add/mul/mad/div\n\tkernels which each perform a large number of one "
        "specific\n\toperation, and calculates the operations per second of the\n\tdevice. "
        "This test uses int{1,2,3,4} as its unit of computation.",
        Init_Int, Compute_Int, Verify_Int),
    ROW("intmod",
        "Integer Operations Kernels:\n\tPerforms an online compilation of integer "
        "modulo\n\tkernels which each perform a large number of one specific\n\toperation, "
        "and calculates the operations per second of the\n\tdevice. This test uses "
        "int{1,2,3,4} as its unit of computation.",
        Init_IntMod, Compute_IntMod, Verify_IntMod),
    ROW("short",
        "Short Operations Kernels:\n\tPerforms an online compilation of short "
        "add/mul/mad/div\n\tkernels which each perform a large number of one "
        "specific\n\toperation, and calculates the operations per second of the\n\tdevice. "
        "This test uses short{1,2,3,4} as its unit of computation.",
        Init_Short, Compute_Short, Verify_Short),
    ROW("shortmod",
        "Short Operations Kernels:\n\tPerforms an online compilation of short "
        "modulo\n\tkernels which each perform a large number of one specific\n\toperation, "
        "and calculates the operations per second of the\n\tdevice. This test uses "
        "short{1,2,3,4} as its unit of computation.",
        Init_ShortMod, Compute_ShortMod, Verify_ShortMod),
    ROW("char",
        "Char Operations Kernels:\n\tPerforms an online compilation of char "
        "add/mul/mad/div\n\tkernels which each perform a large number of one "
        "specific\n\toperation, and calculates the operations per second of the\n\tdevice. "
        "This test uses char{1,2,3,4} as its unit of computation.",
        Init_Char, Compute_Char, Verify_Char),
    ROW("transfer",
        "Device Transfer Test:\n\tPerforms purely transfer operations using an OpenCL buffer "
        "from:\n\t host   --> device (Upload)\n\t device --> device (Copy)\n\t device --> "
        "host   (Download)\nIt reports the average speed of each operation on the device.",
        Init_Transfer, Compute_Transfer, Verify_Transfer),
    ROW("memcpy_workgroups",
        "Work-group Memory Copy Kernel:\n\tPerforms an online compilation of a kernel which "
        "copies input\n\tto output using work-groups, verifying the results.\n",
        Init_MemcpyWorkgroup, 0, Verify_MemcpyWorkgroup),
    ROW("memcpy_global_offsets",
        "Global-offset Memory Copy Kernel:\n\tPerforms an online compilation of a kernel "
        "which copies input\n\tto output using global offsets, verifying the results.\n",
        Init_MemcpyGlobalOffsets, 0, Verify_MemcpyGlobalOffsets),
    ROW("convolution",
        "Image Convolution Test:\n\tRuns a number of image convolution kernels on an image\n",
        Init_Images, Compute_Images, Verify_Images),
    ROW("conversions",
        "Conversions Test:\n\tTests conversions between various data types and\n\tverifies "
        "the results.\n",
        Init_Conversions, 0, Verify_Conversions),
    ROW("events",
        "Events Test:\n\tRuns a mixture of kernels using events and not using events\n\tall "
        "of which perform a mem copy and verify the result\n",
        Init_MulEvtKernel, 0, Verify_MulEvtKernel),
    ROW("atomics", "Atomics Test:\n\tRuns all atomic functions\n", Init_Atomics, 0,
        Verify_Atomics),
    ROW("nop", "NOP Test:\n\tRuns a kernel with no body effectively making it a NOP kernel\n",
        Init_NOP, Compute_NOP, Verify_NOP),
};

/* The size of the whole array divided by the size of one row gives the number of rows, 31 at
   present, and follows the table when rows are added or removed. This has to stand in the file
   that defines the table, after it: a declaration with empty brackets elsewhere has no size for
   sizeof to take. The cast turns the size_t result into the int that the constant holds. */
const int UnitTestCount = (int)(sizeof UnitTestTable / sizeof UnitTestTable[0]);

/* Prints the help for the built-in tests by handing the table to PrintHelpFor, which takes the
   rows and their number as parameters and so is not tied to this table. */
void PrintHelp(void)
{
    /* The array is passed as a pointer to its first row, which carries no length, so the count has
       to go with it. */
    PrintHelpFor(UnitTestTable, UnitTestCount);
}
