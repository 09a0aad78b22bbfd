// halfvec on the device at a small size. Its programs: every width's source builds with
// the row's options and each of its five kernels stores, in every component, the value
// the host computes from the same statements. Its row: the table's own steps, through the
// harness, on a copy of the member with few work-items, report every kernel as the host
// counts and computes it. (At its fixed size the row's time is all in the device's
// kernels; `make demo` runs it there.)
#include <gtest/gtest.h>

#include <CL/cl.h>

#include <cstdlib>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include "ScratchDir.h"
#include "arith.h"
#include "arith_kernels.h"
#include "arith_reference.h"
#include "cl_selftest.h"
#include "steps.h"

using namespace cl_selftest_test;

namespace {

TEST(HalfvecPrograms, EveryWidthBuildsAndEveryKernelStoresTheHostsResult)
{
    cl_platform_id platform = nullptr;
    cl_device_id device = nullptr;
    ASSERT_EQ(clGetPlatformIDs(1, &platform, nullptr), CL_SUCCESS);
    ASSERT_EQ(clGetDeviceIDs(platform, CL_DEVICE_TYPE_GPU, 1, &device, nullptr), CL_SUCCESS);
    cl_int status = CL_SUCCESS;
    cl_context context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    cl_command_queue queue = clCreateCommandQueueWithProperties(context, device, nullptr, &status);
    ASSERT_EQ(status, CL_SUCCESS);

    const ArithMember &member = ArithMembers[ARITH_HALFVEC];
    // The kernels read FLOAT vectors at the local id and at elements 1 to 4.
    std::vector<float> input(16 * 16);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = float(1 + i % 4);
    cl_mem in = clCreateBuffer(context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR,
                               input.size() * sizeof(float), input.data(), &status);
    ASSERT_EQ(status, CL_SUCCESS);
    for (int v = 0; member.typeNames[v]; ++v) {
        const int width = member.widths[v];
        SCOPED_TRACE(member.typeNames[v]);
        char *text = ArithProgramSource(&member, v);
        ASSERT_NE(text, nullptr);
        const char *source = text;
        cl_program program = clCreateProgramWithSource(context, 1, &source, nullptr, &status);
        free(text);
        ASSERT_EQ(status, CL_SUCCESS);
        status = clBuildProgram(program, 1, &device, member.options, nullptr, nullptr);
        if (status != CL_SUCCESS) {
            char log[16384] = "";
            clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, sizeof log, log, nullptr);
            FAIL() << "build failed with " << status << ":\n" << log;
        }
        for (int k = 0; k < member.kernelCount; ++k) {
            SCOPED_TRACE(member.kernels[k].function);
            cl_kernel kernel = clCreateKernel(program, member.kernels[k].function, &status);
            ASSERT_EQ(status, CL_SUCCESS);
            ArithExpected expected;
            ASSERT_EQ(ArithHostResult(&member, v, k, &expected), 0);
            ASSERT_EQ(expected.width, width);
            // Pre-filled with the host result, every bit inverted: no component matches
            // unless the kernel stored it.
            std::vector<unsigned char> element(ArithElementBytes(&expected));
            ArithFillElement(&expected, element.data());
            cl_mem out = clCreateBuffer(context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR,
                                        element.size(), element.data(), &status);
            ASSERT_EQ(status, CL_SUCCESS);
            ASSERT_EQ(clSetKernelArg(kernel, 0, sizeof in, &in), CL_SUCCESS);
            ASSERT_EQ(clSetKernelArg(kernel, 1, sizeof out, &out), CL_SUCCESS);
            size_t global = 16;
            ASSERT_EQ(clEnqueueNDRangeKernel(queue, kernel, 1, nullptr, &global, nullptr, 0,
                                             nullptr, nullptr),
                      CL_SUCCESS);
            ASSERT_EQ(clEnqueueReadBuffer(queue, out, CL_TRUE, 0, element.size(),
                                          element.data(), 0, nullptr, nullptr),
                      CL_SUCCESS);
            for (int lane = 0; lane < width; ++lane)
                EXPECT_TRUE(ArithComponentMatches(&expected, element.data(), lane))
                    << "lane " << lane << ": got "
                    << ArithDeviceReal(&expected, element.data(), lane) << ", expected "
                    << (expected.undefined[lane] ? std::string("a uchar")
                                                 : std::to_string(expected.reals[lane]));
            clReleaseMemObject(out);
            clReleaseKernel(kernel);
        }
        clReleaseProgram(program);
    }
    clReleaseMemObject(in);
    clReleaseCommandQueue(queue);
    clReleaseContext(context);
}

// The row's steps as the table holds them, but with the member given: the table's init
// step builds the member at its fixed size.
const ArithMember *rowMember = nullptr;

cl_int InitRowMember(UnitTestEntry *entry)
{
    return ArithInit(entry, rowMember);
}

struct RowRun {
    int status = -1;
    std::string log, metric;
};

// Runs the table's halfvec row alone through the harness, as `cl_selftest halfvec` does,
// with member in place of its fixed one.
RowRun RunHalfvecRow(const ArithMember &member)
{
    const UnitTestEntry *row = nullptr;
    for (int i = 0; i < UnitTestCount; ++i)
        if (std::string(UnitTestTable[i].name) == "halfvec")
            row = &UnitTestTable[i];
    RowRun run;
    if (!row || row->init != Init_Halfops) {
        ADD_FAILURE() << "the table has no halfvec row with the Halfops steps";
        return run;
    }
    ScratchDir dir;
    UnitTestEntry entry = *row;
    entry.init = InitRowMember;
    rowMember = &member;
    char program[] = "cl_selftest", name[] = "halfvec";
    char *argv[] = {program, name, nullptr};
    run.status = RunSelfTest(&entry, 1, 2, argv);
    run.log = ReadFile(CL_SELFTEST_LOG_FILE);
    run.metric = ReadFile(CL_SELFTEST_METRIC_FILE);
    return run;
}

// The numbers after prefix on the log's lines that start with it, in order.
std::vector<std::string> Fields(const std::string &log, const std::string &prefix)
{
    std::vector<std::string> fields;
    for (const std::string &line : Lines(log))
        if (line.compare(0, prefix.size(), prefix) == 0)
            fields.push_back(line.substr(prefix.size()));
    return fields;
}

// Every way the run differs from what the row must do with member: pass, build each width
// with its "Reducing from" line, count instances x width x operations for each kernel,
// read back the first four floats of each output as the host computes them, and write no
// metric.
std::vector<std::string> HalfvecRunFaults(const RowRun &run, const ArithMember &member)
{
    std::vector<std::string> faults;
    auto want = [&faults](bool holds, const std::string &what) {
        if (!holds)
            faults.push_back(what);
    };
    want(run.status == 0, "exit status " + std::to_string(run.status));
    want(run.log.find("halfvec --> passed\n") != std::string::npos, "the row did not pass");
    want(std::regex_search(run.log, std::regex("\nFinished 1 tests in [0-9.]+ seconds: 1 passed, "
                                               "0 failed \\(100\\.00%\\)\n")),
         "no summary of one passed row");
    want(run.metric.empty(), "a metric was written: " + run.metric);

    const unsigned long long instances = member.globalSize;
    const std::string size = std::to_string(instances);
    std::vector<std::string> floatCounts, sopCounts, floatsOfSop, instanceLines;
    std::vector<ArithExpected> expected;
    std::vector<std::string> labels;
    for (int v = 0; member.typeNames[v]; ++v) {
        const std::string reducing = "Init_Halfops: Reducing from " + size + " to " + size +
                                     " due to use of " + member.typeNames[v] + " in kernel.\n";
        want(CountOccurrences(run.log, reducing) == 1, "not once: " + reducing);
        for (int k = 0; k < member.kernelCount; ++k) {
            const ArithKernel &kernel = member.kernels[k];
            const unsigned long long operations =
                instances * (unsigned long long)member.widths[v] * kernel.operations;
            if (std::string(kernel.display) == "SOP") {
                sopCounts.push_back(std::to_string(operations));
                floatsOfSop.push_back(std::to_string(operations * 3));
            } else {
                floatCounts.push_back(std::to_string(operations));
            }
            instanceLines.push_back(size);
            expected.emplace_back();
            labels.push_back(std::string(member.typeNames[v]) + " " + kernel.display);
            if (ArithHostResult(&member, v, k, &expected.back()) != 0)
                faults.push_back(std::string("no host result for ") + member.typeNames[v] + " " +
                                 kernel.function);
        }
    }
    auto sameList = [&](const std::vector<std::string> &seen,
                        const std::vector<std::string> &wanted, const std::string &what) {
        std::string seenText, wantedText;
        for (const std::string &s : seen)
            seenText += s + " ";
        for (const std::string &s : wanted)
            wantedText += s + " ";
        want(seenText == wantedText, what + ": got " + seenText + "expected " + wantedText);
    };
    sameList(Fields(run.log, "Verify_Halfops: Float operations\t"), floatCounts,
             "float operation counts");
    sameList(Fields(run.log, "Verify_Halfops: SOP operations\t"), sopCounts,
             "SOP operation counts");
    sameList(Fields(run.log, "Verify_Halfops: Float perations\t"), floatsOfSop,
             "float operations of the SOP kernels");
    sameList(Fields(run.log, "Verify_Halfops: Instances\t"), instanceLines, "instances");

    // Per kernel, four "Res:" lines: its element's first four components (within the
    // row's bound of the host result), past a narrower element the -1 the output started
    // with, and a float3's padding lane unchecked.
    const std::vector<std::string> results = Fields(run.log, "Res: ");
    if (results.size() != expected.size() * 4) {
        faults.push_back(std::to_string(results.size()) + " Res lines, expected " +
                         std::to_string(expected.size() * 4));
        return faults;
    }
    for (size_t n = 0; n < expected.size(); ++n) {
        const ArithExpected &host = expected[n];
        float element[4];
        for (int lane = 0; lane < 4; ++lane)
            element[lane] = std::strtof(results[n * 4 + lane].c_str(), nullptr);
        for (int lane = 0; lane < 4; ++lane) {
            const std::string where = labels[n] + " lane " +
                                      std::to_string(lane) + ": Res " + results[n * 4 + lane];
            if (lane < host.width)
                want(ArithComponentMatches(&host, element, lane) != 0,
                     where + ", host " + std::to_string(host.reals[lane]));
            else if (lane >= host.stride)
                want(element[lane] == -1.0f, where + ", expected the untouched -1");
        }
    }
    return faults;
}

ArithMember SmallHalfvec()
{
    ArithMember member = ArithMembers[ARITH_HALFVEC];
    member.globalSize = 64;
    return member;
}

TEST(HalfvecRow, AtASmallSizeTheRowPassesAndReportsEveryKernelAsTheHostCountsIt)
{
    const ArithMember member = SmallHalfvec();
    const RowRun run = RunHalfvecRow(member);
    for (const std::string &fault : HalfvecRunFaults(run, member))
        ADD_FAILURE() << fault;
    if (HasFailure())
        std::cout << run.log;
}

// A table whose SOP kernel counts one operation too many and whose Div kernel stores the
// inverse quotient (2 for 0.5): the row passes by its own table, and its report is caught
// against the real one.
TEST(HalfvecRow, AWrongCountOrAWrongProductIsCaught)
{
    const ArithMember member = SmallHalfvec();
    std::vector<ArithKernel> kernels(member.kernels, member.kernels + member.kernelCount);
    ArithMember faulty = member;
    faulty.kernels = kernels.data();
    for (ArithKernel &kernel : kernels) {
        if (std::string(kernel.display) == "SOP")
            kernel.operations += 1;
        if (std::string(kernel.display) == "Div")
            kernel.result = "b / a";
    }
    const RowRun run = RunHalfvecRow(faulty);
    EXPECT_TRUE(HalfvecRunFaults(run, faulty).empty()) << run.log;
    std::string faults;
    for (const std::string &fault : HalfvecRunFaults(run, member))
        faults += fault + "\n";
    EXPECT_NE(faults.find("SOP operation counts"), std::string::npos) << faults;
    EXPECT_NE(faults.find("float operations of the SOP kernels"), std::string::npos) << faults;
    // The other quotient shows in the first lane of every width.
    for (int v = 0; member.typeNames[v]; ++v)
        EXPECT_NE(faults.find(std::string(member.typeNames[v]) + " Div lane 0: "),
                  std::string::npos)
            << faults;
    EXPECT_EQ(faults.find("float operation counts"), std::string::npos) << faults;
}

} // namespace
