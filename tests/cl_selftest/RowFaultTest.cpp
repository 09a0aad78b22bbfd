// Rows run in-process with faulty kernels, to show that each fault fails its row, and
// the build-log reader and binary loader on inputs a clean run never gives them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "ScratchDir.h"
#include "atomics.h"
#include "bbox.h"
#include "cl_selftest.h"
#include "imgcpy.h"
#include "mem_family.h"
#include "program_binaries.h"
#include "row_variants.h"
#include "steps.h"

using namespace cl_selftest_test;

namespace {

// Runs single rows of the self test inside the test process, mostly with kernel source that holds
// a known fault, and checks that the row notices. A typical test enters a ScratchDir, makes an
// entry with Row, calls the row's init function and then its verify function. It then compares the
// returned status, the failure message, the captured stdout and the log file in the working
// directory with what that fault must produce. Where a row leaves a failure message, the test
// reads it before calling ClearState. A few runs use unchanged kernels, so that a check which
// rejects everything would show too.
UnitTestEntry Row(const char *name)
{
    return UnitTestEntry{name, "", nullptr, nullptr, nullptr, UNIT_TEST_STATE_EMPTY, nullptr};
}

// Ends the capture begun by testing::internal::CaptureStdout and returns its text, so each call
// needs its own CaptureStdout before it.
std::string Captured()
{
    // Output still in the stdio buffer has not reached the captured descriptor, and would be
    // missing from the text without this flush.
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// A copy that leaves each work-item's last element alone.
const char kCopySkippingLast[] =
    "__kernel void MemoryCopy(__global %s* a, __global %s* b, uint n)\n{\n"
    "\tsize_t base = get_global_id(0) * n;\n"
    "\tfor (uint i = 0; i + 1 < n; ++i)\n\t\ta[base + i] = b[base + i];\n}\n";
// A copy that writes nothing: only a buffer cleared between types shows it.
const char kCopyWritingNothing[] =
    "__kernel void MemoryCopy(__global %s* a, __global %s* b, uint n) { }\n";
// A read whose sum misses the fourth buffer.
const char kReadMissingD[] =
    "__kernel void MemoryRead(__global %s* a, __global %s* b, __global %s* c, __global %s* d,\n"
    "\t__global %s* out, unsigned int n)\n{\n\t%s x = 0;\n"
    "\tsize_t base = get_global_id(0) * n;\n"
    "\tfor (uint i = 0; i < n; ++i)\n\t\tx += a[base + i] + b[base + i] + c[base + i];\n"
    "\tout[get_global_id(0)] = x;\n}\n";

// A read whose work-items sum the mirrored elements.
const char kReadMirrored[] =
    "__kernel void MemoryRead(__global %s* a, __global %s* b, __global %s* c, __global %s* d,\n"
    "\t__global %s* out, unsigned int n)\n{\n\t%s x = 0;\n"
    "\tsize_t last = get_global_size(0) * n - 1, base = get_global_id(0) * n;\n"
    "\tfor (uint i = 0; i < n; ++i)\n"
    "\t\tx += a[last - base - i] + b[last - base - i] + c[last - base - i] + d[last - base - i];\n"
    "\tout[get_global_id(0)] = x;\n}\n";
// A write whose stores to b are lost.
const char kWriteLosingB[] =
    "__kernel void MemoryWrite(__global %s* a, __global %s* b, __global %s* c, __global %s* d,\n"
    "\tuint n)\n{\n\tsize_t base = get_global_id(0) * n;\n"
    "\tfor (uint i = 0; i < n; ++i) {\n\t\ta[base + i] = n;\n\t\tc[base + i] = n;\n"
    "\t\td[base + i] = n;\n\t}\n}\n";

// One wrong kernel, the family spec it is put into, and the traces it must leave in the log. Each
// %s in the source stands where an element type goes, so one text serves for all the types
// measured.
struct FamilyFault {
    const MemFamilySpec *spec;
    const char *source;
    size_t resultLines;    // types measured before the row stops
    size_t mismatchLines;  // types whose mismatch is logged
};

// Status, message and log lines are checked together. An error status alone could also come from a
// kernel that did not build; the counted lines show that data was measured and compared.
TEST(ClSelftestFamilyFaults, AWrongKernelFailsTheRow)
{
    // The copy family goes on after a mismatch, so a fault that hits each of its seven types logs
    // seven lines. The read and write families stop at the first bad type and log one.
    const FamilyFault faults[] = {
        {&MemCopySpec, kCopySkippingLast, 7, 7},
        {&MemCopySpec, kCopyWritingNothing, 7, 7},
        {&MemReadSpec, kReadMissingD, 1, 1},
        {&MemReadSpec, kReadMirrored, 1, 1},
        {&MemWriteSpec, kWriteLosingB, 1, 1},
    };
    for (const FamilyFault &fault : faults) {
        // A new directory for each fault keeps the counts below to the lines of this one run.
        ScratchDir dir;
        // Changes a copy, so the shared spec keeps its own kernel for the other tests. Access mode
        // and all other settings stay those of the real row.
        MemFamilySpec spec = *fault.spec;
        spec.source = fault.source;
        UnitTestEntry entry = Row("family");
        ASSERT_EQ(MemFamilyInit(&entry, &spec), CL_SUCCESS);
        EXPECT_EQ(MemFamilyVerify(&entry), CL_INVALID_VALUE);
        EXPECT_STREQ(GetFailureMessage(&entry), "Verification failure");
        ClearState(&entry);
        std::string log = ReadFile(CL_SELFTEST_LOG_FILE);
        EXPECT_EQ(CountOccurrences(log, "  BufferType: "), fault.resultLines) << log;
        // The families word their mismatches differently. For read and write the index is part of
        // the text: these faults already spoil element 0, so a first error reported anywhere else
        // would not be counted.
        size_t mismatches = fault.spec->access == MEM_ACCESS_COPY
                                ? CountOccurrences(log, "Verify_MemCopyKernel: Verification failure at ")
                                : CountOccurrences(log, "Verification Error at 0, got ");
        EXPECT_EQ(mismatches, fault.mismatchLines) << log;
    }
}

// The source holds word i at index i and the destination starts as a5 bytes, so the logged value
// shows which bytes were never written. In a5000007 the low three bytes were copied and the top
// one was not; in a5a5a5a5 nothing was.
TEST(ClSelftestFamilyFaults, TheSkippedElementIsReportedAgainstTheHostData)
{
    ScratchDir dir;
    MemFamilySpec spec = MemCopySpec;
    spec.source = kCopySkippingLast;
    UnitTestEntry entry = Row("family");
    ASSERT_EQ(MemFamilyInit(&entry, &spec), CL_SUCCESS);
    EXPECT_EQ(MemFamilyVerify(&entry), CL_INVALID_VALUE);
    ClearState(&entry);
    std::string log = ReadFile(CL_SELFTEST_LOG_FILE);
    // uchar: work-item 0 leaves its 32nd byte, the top byte of word 7.
    EXPECT_NE(log.find("Verify_MemCopyKernel: Verification failure at 7, expected 00000007 got "
                       "a5000007.\n"),
              std::string::npos)
        << log;
    // uint: its last element is word 31.
    EXPECT_NE(log.find("Verify_MemCopyKernel: Verification failure at 31, expected 0000001f got "
                       "a5a5a5a5.\n"),
              std::string::npos)
        << log;
}

// Builds a three-dimensional copy in which work-items that meet the condition return before
// storing. The skip text is pasted in as OpenCL C and may use x, y and z: "z > 0" becomes "if (z >
// 0) return;", so just the first plane is copied.
std::string WorkgroupSource(const char *skip)
{
    return std::string("__kernel void MemoryCopyWorkgroup(global unsigned int* a, global unsigned "
                       "int* b)\n{\n"
                       "\tsize_t x = get_global_id(0), y = get_global_id(1), z = get_global_id(2);\n"
                       "\tif (") +
           skip +
           ") return;\n"
           "\ta[z * get_global_size(0) * get_global_size(1) + y * get_global_size(0) + x] =\n"
           "\t\tb[z * get_global_size(0) * get_global_size(1) + y * get_global_size(0) + x];\n}\n";
}

// As WorkgroupSource, but with the edge length d passed in. get_global_id includes the offset of a
// launch while get_global_size covers that launch alone, so the index into the whole cube has to
// be built from d. With d = 16, the item at x 3, y 2, z 1 copies word 256 + 32 + 3 = 291.
std::string OffsetsSource(const char *skip)
{
    return std::string("__kernel void MemoryCopyOffsets(global unsigned int* a, global unsigned "
                       "int* b, unsigned int d)\n{\n"
                       "\tsize_t x = get_global_id(0), y = get_global_id(1), z = get_global_id(2);\n"
                       "\tif (") +
           skip + ") return;\n\ta[z * d * d + y * d + x] = b[z * d * d + y * d + x];\n}\n";
}

// Each condition leaves a correct beginning: one plane, four planes, or the first row of each
// plane. A check that looks at just the start of the buffer would let such a copy pass.
TEST(ClSelftestShapeFaults, CopiesThatSkipPlanesFail)
{
    // z >= 4 is past the first 1,024 words; y > 0 past the first row.
    for (const char *skip : {"z > 0", "z >= 4", "y > 0"}) {
        {
            ScratchDir dir;
            // Restarts rand() from a fixed seed, so anything the row draws from it is the same for
            // each condition and each run.
            srand(1);
            UnitTestEntry entry = Row("memcpy_workgroups");
            // Held in a local so that the text behind c_str() lives until the row has been
            // verified.
            std::string source = WorkgroupSource(skip);
            ASSERT_EQ(InitMemcpyWorkgroupSource(&entry, source.c_str()), CL_SUCCESS);
            // Capturing starts after the ASSERT, which returns from the test when it fails. A
            // capture left open there would break the next CaptureStdout.
            testing::internal::CaptureStdout();
            EXPECT_EQ(Verify_MemcpyWorkgroup(&entry), CL_INVALID_VALUE) << skip;
            std::string out = Captured();
            EXPECT_STREQ(GetFailureMessage(&entry), "Verification failure");
            // This row prints its mismatch on stdout, so the captured text is searched here and
            // not the log file.
            EXPECT_NE(out.find("Verify_MemcpyWorkgroup: Verification failure at "),
                      std::string::npos)
                << out;
            ClearState(&entry);
        }
        {
            ScratchDir dir;
            UnitTestEntry entry = Row("memcpy_global_offsets");
            std::string source = OffsetsSource(skip);
            ASSERT_EQ(InitMemcpyGlobalOffsetsSource(&entry, source.c_str()), CL_SUCCESS);
            testing::internal::CaptureStdout();
            EXPECT_EQ(Verify_MemcpyGlobalOffsets(&entry), CL_INVALID_VALUE) << skip;
            std::string out = Captured();
            // Unlike the workgroup row, this one reports through its status and stdout and sets no
            // message, so no ClearState follows.
            EXPECT_EQ(GetFailureMessage(&entry), nullptr);
            EXPECT_NE(out.find("Verify_MemcpyGlobalOffsets: Verification failure at "),
                      std::string::npos)
                << out;
            // The summary belongs to a full, successful check; TheRightCopiesCheckEveryElement
            // shows the form it takes when the copy is right.
            EXPECT_EQ(out.find("elements checked"), std::string::npos);
        }
    }
}

// These kernels write each destination word once, but in reverse order. A check that asks whether
// words were written, or that compares totals, would accept them; comparing word by word with the
// source does not.
TEST(ClSelftestShapeFaults, MirroredStoresFail)
{
    {
        ScratchDir dir;
        srand(1);
        UnitTestEntry entry = Row("memcpy_workgroups");
        const char *source =
            "__kernel void MemoryCopyWorkgroup(global unsigned int* a, global unsigned int* b)\n"
            "{\n\tsize_t n = get_global_size(0) * get_global_size(1) * get_global_size(2);\n"
            "\tsize_t ith = get_global_id(2) * get_global_size(0) * get_global_size(1) +\n"
            "\t\tget_global_id(1) * get_global_size(0) + get_global_id(0);\n"
            "\ta[n - 1 - ith] = b[ith];\n}\n";
        ASSERT_EQ(InitMemcpyWorkgroupSource(&entry, source), CL_SUCCESS);
        testing::internal::CaptureStdout();
        EXPECT_EQ(Verify_MemcpyWorkgroup(&entry), CL_INVALID_VALUE);
        // Word 0 receives the last source word, so the very first comparison must already fail.
        EXPECT_NE(Captured().find("Verify_MemcpyWorkgroup: Verification failure at 0, "),
                  std::string::npos);
        ClearState(&entry);
    }
    {
        ScratchDir dir;
        UnitTestEntry entry = Row("memcpy_global_offsets");
        // With d = 16 there are 4096 words, and work-item 0 stores b[0] at 4095 while a[0] gets
        // b[4095].
        const char *source =
            "__kernel void MemoryCopyOffsets(global unsigned int* a, global unsigned int* b,\n"
            "\tunsigned int d)\n{\n"
            "\tsize_t ith = get_global_id(2) * d * d + get_global_id(1) * d + get_global_id(0);\n"
            "\ta[d * d * d - 1 - ith] = b[ith];\n}\n";
        ASSERT_EQ(InitMemcpyGlobalOffsetsSource(&entry, source), CL_SUCCESS);
        testing::internal::CaptureStdout();
        EXPECT_EQ(Verify_MemcpyGlobalOffsets(&entry), CL_INVALID_VALUE);
        EXPECT_NE(Captured().find("Verify_MemcpyGlobalOffsets: Verification failure at 0, "),
                  std::string::npos);
    }
    {
        ScratchDir dir;
        UnitTestEntry entry = Row("events");
        // The launch has 32 work-items, so word i lands at 31 - i. As 32 is even, no index maps to
        // itself (15 goes to 16 and 16 to 15), which is why not one word of a copy can be right by
        // position.
        const char *source =
            "__kernel void MemoryCopy(__global unsigned int* a, __global unsigned int* b)\n{\n"
            "\tint ith = get_global_id(0);\n\ta[get_global_size(0) - 1 - ith] = b[ith];\n}";
        ASSERT_EQ(InitMulEvtKernelSource(&entry, source), CL_SUCCESS);
        EXPECT_EQ(Verify_MulEvtKernel(&entry), CL_INVALID_VALUE);
        EXPECT_STREQ(GetFailureMessage(&entry), "Verification failure");
        ClearState(&entry);
        // Every word of all 32 copies is wrong: each is logged.
        EXPECT_EQ(CountOccurrences(ReadFile(CL_SELFTEST_LOG_FILE),
                                   "Verify_MulEvtKernel: Verification failure at "),
                  32u * 32u);
    }
}

// The counterpart of the faulty copies: the row's own kernel must pass. Comparing the whole output
// also shows that nothing else is printed, and that the count covers the full cube, 16 * 16 * 16 =
// 4096.
TEST(ClSelftestShapeFaults, TheRightCopiesCheckEveryElement)
{
    ScratchDir dir;
    UnitTestEntry entry = Row("memcpy_global_offsets");
    ASSERT_EQ(Init_MemcpyGlobalOffsets(&entry), CL_SUCCESS);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Verify_MemcpyGlobalOffsets(&entry), CL_SUCCESS);
    EXPECT_EQ(Captured(), " 4096 elements checked \n");
}

// A source with 30 errors: its build log is far over 512 bytes.
std::string ThirtyErrors()
{
    std::string source = "__kernel void AdditionKernel(__global int* a, __global int* b)\n{\n";
    // Each statement uses its own undeclared name, so a test can tell the first error from the
    // last and notice a log that was cut short.
    for (int i = 0; i < 30; ++i)
        source += "\ta[" + std::to_string(i) + "] = missing_value_" + std::to_string(i) + ";\n";
    return source + "}\n";
}

// Calls ReadBuildLog directly on a program that failed to build, with no row in between, so a
// shortened log cannot be put down to the row's own handling.
TEST(ClSelftestBuildLog, ALongLogIsReadWhole)
{
    ScratchDir dir;
    cl_platform_id platform;
    cl_device_id device;
    cl_context context;
    UnitTestEntry entry = Row("log");
    ASSERT_EQ(OpenDeviceContext(&entry, "Test", CL_DEVICE_TYPE_GPU, &platform, &device, &context),
              CL_SUCCESS);
    std::string source = ThirtyErrors();
    const char *text = source.c_str();
    cl_int status;
    cl_program program = clCreateProgramWithSource(context, 1, &text, nullptr, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    // The failure is wanted here: it is what fills the log that is read next.
    EXPECT_EQ(clBuildProgram(program, 1, &device, "", nullptr, nullptr), CL_BUILD_PROGRAM_FAILURE);
    char *log = nullptr;
    ASSERT_EQ(ReadBuildLog(program, device, &log), CL_SUCCESS);
    // Copied into a string so that the buffer, which the caller owns, can be freed before the
    // checks.
    std::string whole(log);
    free(log);
    EXPECT_GT(whole.size(), 512u);
    // The closing quote ties the match to the compiler's message. A source line echoed in the log
    // has a semicolon after the name and would not match.
    EXPECT_NE(whole.find("missing_value_0'"), std::string::npos);
    EXPECT_NE(whole.find("missing_value_29'"), std::string::npos) << whole;
    clReleaseProgram(program);
    clReleaseContext(context);
}

// For this row a failed build is the expected result, so VerifyErrorlogSource must return success,
// print nothing and leave no state behind, even when the log is long.
TEST(ClSelftestBuildLog, ErrorlogReadsALongLogAsABuildFailure)
{
    ScratchDir dir;
    UnitTestEntry entry = Row("errorlog");
    ASSERT_EQ(Init_Errorlog(&entry), CL_SUCCESS);
    std::string source = ThirtyErrors();
    testing::internal::CaptureStdout();
    EXPECT_EQ(VerifyErrorlogSource(&entry, source.c_str()), CL_SUCCESS);
    EXPECT_EQ(Captured(), "") << "no failed call is reported";
    std::string log = ReadFile(CL_SELFTEST_LOG_FILE);
    EXPECT_NE(log.find("errorlog:\n*** Build Log ***\n"), std::string::npos);
    EXPECT_NE(log.find("errorlog: Verified build log contained required error.\n"),
              std::string::npos);
    EXPECT_EQ(entry.stateKind, UNIT_TEST_STATE_EMPTY);
}

// The opposite case: a source that builds must make the row fail, since there is then no error for
// it to find.
TEST(ClSelftestBuildLog, ACleanSourceFailsErrorlog)
{
    ScratchDir dir;
    UnitTestEntry entry = Row("errorlog");
    ASSERT_EQ(Init_Errorlog(&entry), CL_SUCCESS);
    EXPECT_EQ(VerifyErrorlogSource(&entry, "__kernel void k(__global int* a) { a[0] = 1; }"),
              CL_INVALID_VALUE);
    EXPECT_STREQ(GetFailureMessage(&entry), "Test succeeded in compiling an error-riddled shader!");
    ClearState(&entry);
}

TEST(ClSelftestBinaryFile, EmptyOrMissingFilesLoadNothing)
{
    ScratchDir dir;
    // A marker value: it must still be 99 after both failed loads, which shows that size is
    // written on success and left alone otherwise.
    size_t size = 99;
    EXPECT_EQ(LoadBinaryFile("missing.bin", &size), nullptr);
    // Opening for writing and closing at once leaves a file of zero bytes, which must be refused
    // just like a missing one.
    fclose(fopen("empty.bin", "wb"));
    EXPECT_EQ(LoadBinaryFile("empty.bin", &size), nullptr);
    EXPECT_EQ(size, 99u);
    FILE *file = fopen("three.bin", "wb");
    fwrite("abc", 1, 3, file);
    fclose(file);
    unsigned char *data = LoadBinaryFile("three.bin", &size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(size, 3u);
    // The length is given explicitly, so the comparison does not depend on a terminating zero
    // after the three bytes.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(data), 3), "abc");
    free(data);
    std::string log = ReadFile(CL_SELFTEST_LOG_FILE);
    // One line for the missing file and one for the empty file; the good load adds none.
    EXPECT_EQ(CountOccurrences(log, "ERROR: Failed to load "), 2u);
}

} // namespace

namespace {

// The local and of the atomics row with bit 31 never cleared: every group's word keeps one bit.
std::string AndLeavingABit()
{
    std::string source = AtomicsDefaultSources.andSource;
    // The text begins at the tab before the statement, so the inserted condition lands directly in
    // front of the call and guards that one statement. Work-item 31 of each group then skips its
    // atomic_and.
    const std::string localAnd = "\tatomic_and(&value";
    size_t at = source.find(localAnd);
    EXPECT_NE(at, std::string::npos);
    // EXPECT_NE does not stop the function, and insert at npos would throw, so a text that was not
    // found is returned unchanged after the failure is recorded.
    if (at != std::string::npos)
        source.insert(at, "\tif (get_local_id(0) != 31)\n\t");
    return source;
}

TEST(ClSelftestAtomics, AllSixKicksPass)
{
    ScratchDir dir;
    UnitTestEntry entry = Row("atomics");
    ASSERT_EQ(Init_Atomics(&entry), CL_SUCCESS);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Verify_Atomics(&entry), CL_SUCCESS);
    // The whole output is compared, so the order and exact wording of the six progress lines are
    // fixed here. A change to them in the row needs the same change in this text.
    EXPECT_EQ(Captured(),
              "Kick 0: Running global atomic_add...\nKick 1: Running local atomic_add...\n"
              "Kick 2: Running global atomic_and...\nKick 3: Running local atomic_and...\n"
              "Kick 4: Running global atomic_xhg...\nKick 5: Running local atomic_xchg...\n");
    EXPECT_EQ(entry.stateKind, UNIT_TEST_STATE_EMPTY);
}

TEST(ClSelftestAtomics, ALocalAndThatLeavesABitFailsKick3)
{
    ScratchDir dir;
    UnitTestEntry entry = Row("atomics");
    ASSERT_EQ(Init_Atomics(&entry), CL_SUCCESS);
    // sources.andSource keeps just a pointer, so this string has to outlive the VerifyAtomicsWith
    // call.
    const std::string andSource = AndLeavingABit();
    // Starts from the default set and replaces one kernel, so the other kicks run as usual.
    AtomicsSources sources = AtomicsDefaultSources;
    sources.andSource = andSource.c_str();
    testing::internal::CaptureStdout();
    EXPECT_EQ(VerifyAtomicsWith(&entry, &sources), CL_INVALID_VALUE);
    std::string out = Captured();
    // Kick 3 must have started and kick 4 must not: the row gets past the kicks before the fault
    // and stops at the first failure. The value logged is the complement of the local word, so
    // 0x80000000 gives 0x7fffffff, or 2147483647, where a cleared word gives -1.
    EXPECT_NE(out.find("Kick 3: Running local atomic_and...\n"), std::string::npos);
    EXPECT_EQ(out.find("Kick 4"), std::string::npos);
    // ~0x80000000: bit 31 still set in the local word.
    EXPECT_NE(ReadFile(CL_SELFTEST_LOG_FILE)
                  .find("Verify_Atomics: Verification failure: Got 2147483647 but expected -1 at 0.\n"),
              std::string::npos)
        << ReadFile(CL_SELFTEST_LOG_FILE);
    EXPECT_EQ(GetFailureMessage(&entry), nullptr);
}

// The clean run beside the mirrored copy in MirroredStoresFail, which shows that the mismatch
// lines there come from the fault.
TEST(ClSelftestEvents, EveryCopyIsCheckedAndPasses)
{
    ScratchDir dir;
    UnitTestEntry entry = Row("events");
    ASSERT_EQ(Init_MulEvtKernel(&entry), CL_SUCCESS);
    EXPECT_EQ(Verify_MulEvtKernel(&entry), CL_SUCCESS);
    std::string log = ReadFile(CL_SELFTEST_LOG_FILE);
    // Every timed launch logs one line; which ones carry an event is random.
    EXPECT_LE(CountOccurrences(log, "Verify_MulEvtKernel: Instances:         32, Copied    0 MBs"),
              32u);
    // A rate worked out as zero over zero would print as nan, so this catches a timing line logged
    // without a real measurement.
    EXPECT_EQ(log.find("nan"), std::string::npos);
    EXPECT_EQ(log.find("Verification failure"), std::string::npos);
}

// BoundingBox with each pair's second triangle left out.
std::string FirstTriangleOnly()
{
    std::string source = BBoxSource;
    // Has to match the kernel text exactly, tabs included. An edit to that line of BBoxSource
    // makes the search fail and needs the same edit here.
    const std::string second = "\t\tif (p2.y != p3.x && p2.y != p3.y && p3.x != p3.y) {";
    size_t at = source.find(second);
    EXPECT_NE(at, std::string::npos);
    // The condition becomes false but the opening brace stays, so the block still closes properly
    // and the kernel builds.
    source.replace(at, second.size(), "\t\tif (0) {");
    return source;
}

// Runs the same checks on the real kernel and on the faulty one. The summary and metric lines must
// appear once either way, so a failed comparison does not suppress the measurement.
TEST(ClSelftestBBox, BoxesMatchTheHostAndAWrongKernelFails)
{
    for (bool faulty : {false, true}) {
        // Created inside the loop so that the faulty pass does not count lines logged by the clean
        // one.
        ScratchDir dir;
        UnitTestEntry entry = Row("bbox");
        std::string source = faulty ? FirstTriangleOnly() : std::string(BBoxSource);
        ASSERT_EQ(InitBBoxKernelSource(&entry, source.c_str()), CL_SUCCESS);
        std::string log;
        EXPECT_EQ(Verify_BBoxKernel(&entry), faulty ? CL_INVALID_VALUE : CL_SUCCESS);
        log = ReadFile(CL_SELFTEST_LOG_FILE);
        EXPECT_EQ(CountOccurrences(log, "  Objects:      100, # triangles per object:    15393, "
                                        "Computing instances per object:  512, Time - start - stop: "),
                  1u);
        size_t differences = CountOccurrences(log, "Verification error2: Verify_BBoxKernel: ");
        if (faulty) {
            // Most of the 100 boxes change when half the triangles are left out; each is logged.
            EXPECT_GT(differences, 50u) << log;
            EXPECT_STREQ(GetFailureMessage(&entry), "Verification failure");
            ClearState(&entry);
        } else {
            EXPECT_EQ(differences, 0u) << log;
            EXPECT_EQ(entry.stateKind, UNIT_TEST_STATE_EMPTY);
        }
        EXPECT_EQ(CountOccurrences(ReadFile(CL_SELFTEST_METRIC_FILE), "Verify_BBoxKernel,speed,"),
                  1u);
    }
}

} // namespace

namespace {

// An image copy that changes every texel it writes.
const char kImageCopyChanging[] =
    "__constant sampler_t nearest = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_NONE |\n"
    "\tCLK_FILTER_NEAREST;\n"
    "__kernel void ImageCopy(__read_only image2d_t srcImage, __write_only image2d_t dstImage)\n"
    "{\n"
    "\tint2 at = (int2)(get_global_id(0), get_global_id(1));\n"
    "\twrite_imagef(dstImage, at, read_imagef(srcImage, nearest, at) * 0.5f);\n"
    "}\n";

// The kernel halves each texel, so the image is written in full but with wrong values. This row
// answers a mismatch with CL_OUT_OF_RESOURCES, not the CL_INVALID_VALUE of the others, and stdout
// reports it like a failed call.
TEST(ClSelftestImgCpy, ChangedBytesFailWithTheFirstOne)
{
    ScratchDir dir;
    UnitTestEntry entry = Row("imgcpy");
    ASSERT_EQ(InitImgCopyKernelSource(&entry, kImageCopyChanging), CL_SUCCESS);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Verify_ImgCopyKernel(&entry), CL_OUT_OF_RESOURCES);
    std::string out = Captured();
    EXPECT_NE(out.find("call to ImgCpy_RunImageCpy aborted with error CL_OUT_OF_RESOURCES"),
              std::string::npos)
        << out;
    EXPECT_STREQ(GetFailureMessage(&entry), "Verification failure");
    ClearState(&entry);
    // Byte 0 is 0 and stays 0; byte 1 (1/255) halves to 0 or 1 rounded: byte 2 is the first
    // that must change.
    std::string log = ReadFile(CL_SELFTEST_LOG_FILE);
    EXPECT_NE(log.find("ImgCpy_RunImgCpy: Verification failure at "), std::string::npos) << log;
    // The failing copy is still timed and logged, and exactly one such line may appear.
    EXPECT_EQ(CountOccurrences(log, "Iterations:    7,"), 1u);
}

} // namespace

namespace {

// Float-to-int conversions under round-to-zero that round to nearest even instead.
const char kIntRtzAsRte[] =
    "#define convert_int_sat_rtz convert_int_sat_rte\n"
    "__kernel void ConversionTest(__global %s* in, __global unsigned int* out, "
    "__global %s* ref)\n{\n"
    "\tint i = get_global_id(0);\n"
    "\t%s conv = %s(in[i]);\n"
    "\tout[i] = conv == ref[i] ? 0xFFFFFFFF : 0;\n}\n";

// The define turns each use of convert_int_sat_rtz into the rte form, while the row still believes
// it tests rtz. For 2.7 the kernel gives 3 and the expected value is 2; for 2.3 both give 2. So
// the first failing index depends on the data, and the pattern below accepts any even one.
TEST(ClSelftestConversions, AWrongRoundingModeFailsItsKick)
{
    ScratchDir dir;
    UnitTestEntry entry = Row("conversions");
    ASSERT_EQ(Init_Conversions(&entry), CL_SUCCESS);
    testing::internal::CaptureStdout();
    EXPECT_EQ(VerifyConversionsSource(&entry, kIntRtzAsRte), CL_INVALID_VALUE);
    std::string out = Captured();
    EXPECT_NE(out.find("Kick 1: Running float -> int (convert_int_sat_rtz)...\n"),
              std::string::npos)
        << out;
    // The conversion before kick 1 does not use the redefined name and passes; the row then stops
    // at the first wrong one.
    EXPECT_EQ(out.find("Kick 2"), std::string::npos) << out;
    std::string log = ReadFile(CL_SELFTEST_LOG_FILE);
    // Every even element carries a fraction: the first that rounds differently fails.
    EXPECT_TRUE(std::regex_search(
        log, std::regex("TestConvertFloatToX: Verification failure at [0-9]*[02468], ")))
        << log;
    // The log shows the name the row asked for, since the replacement happens inside the kernel's
    // preprocessor.
    EXPECT_NE(log.find("TestConvertFloatToX: convert_int_sat_rtz("), std::string::npos) << log;
}

} // namespace

namespace {

// Checks that a failed call made through the helper is reported with the line of the code that
// called it, not a line inside the helper.
TEST(ClSelftestCallReport, AHelperNamesItsCallersLine)
{
    UnitTestEntry entry = Row("report");
    cl_mem buffer = nullptr;
    testing::internal::CaptureStdout();
    // The call must stay on the very next line; anything put between the two makes the expected
    // number wrong.
    const int line = __LINE__ + 1;
    // With a null context clCreateBuffer must fail, so the report can be provoked without opening
    // a device.
    cl_int status = CreateCheckedBuffer(&entry, "Step", nullptr, 0, 16, nullptr, &buffer);
    std::string out = Captured();
    EXPECT_NE(status, CL_SUCCESS);
    // rfind with position 0 can match at the start alone, so this tests that the report begins
    // with the row, step and line.
    EXPECT_EQ(out.rfind("report:Step:" + std::to_string(line) + ": call to clCreateBuffer aborted "
                        "with error ",
                        0),
              0u)
        << out;
}

} // namespace
