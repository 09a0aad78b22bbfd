// Kernel modules shaped as the graph compiler writes them, built and run through the
// stand-in on the runtime's device; results are checked against the host.
#include "ClSession.h"
#include "PackageModule.h"
#include "StdoutCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace ksxocl_test;

namespace {

class KernelModuleTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(cl.ok()); }

  // Runs the program's one kernel over `global` items in groups of `local` with the
  // given buffers as arguments.
  void run(cl_program program, const char *name, const std::vector<cl_mem> &buffers,
           size_t global, size_t local) {
    cl_int status = CL_SUCCESS;
    cl_kernel kernel = clCreateKernel(program, name, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    ASSERT_EQ(setBufferArgs(kernel, buffers), CL_SUCCESS);
    ASSERT_EQ(clEnqueueNDRangeKernel(cl.queue, kernel, 1, nullptr, &global, &local, 0,
                                     nullptr, nullptr),
              CL_SUCCESS);
    ASSERT_EQ(clFinish(cl.queue), CL_SUCCESS);
    clReleaseKernel(kernel);
  }

  ClSession cl;
};

// out[i] = exp(in[i]) * 2 under the kernel name " ", with the C calling convention on
// the kernel and on the call of _Z3expf, and the tuple metadata of the graph compiler.
TEST_F(KernelModuleTest, TupleMetadataKernelNamedSpaceRuns) {
  PackageModule m(" ", {floatType, floatType});
  auto &b = m.builder();
  llvm::Value *id = m.globalId32(0);
  llvm::Type *f32 = b.getFloatTy();
  llvm::Value *x = b.CreateLoad(f32, b.CreateGEP(f32, m.param(0), id));
  llvm::Value *e = b.CreateCall(m.builtin("_Z3expf", f32, {f32}), {x});
  b.CreateStore(b.CreateFMul(e, llvm::ConstantFP::get(f32, 2.0)),
                b.CreateGEP(f32, m.param(1), id));
  Built built = cl.buildBinary(m.finish(), kPackageOptions);
  ASSERT_EQ(built.buildStatus, CL_SUCCESS) << built.log;

  const size_t n = 1024;
  std::vector<float> in(n);
  for (size_t i = 0; i < n; ++i)
    in[i] = static_cast<float>(i % 64) / 16.0f - 2.0f;
  cl_mem a = cl.buffer(in), out = cl.buffer(std::vector<float>(n, 0.0f));
  run(built.program, " ", {a, out}, n, 32);
  std::vector<float> result = cl.read<float>(out, n);
  for (size_t i = 0; i < n; ++i)
    ASSERT_NEAR(result[i], 2.0f * std::exp(in[i]), 1e-4f * 2.0f * std::exp(in[i])) << i;
  clReleaseMemObject(a);
  clReleaseMemObject(out);
  clReleaseProgram(built.program);
}

// The work sizes in the tuple and "-unroll-threshold" are not passed on: the build
// succeeds and the runtime prints nothing about unknown metadata.
TEST_F(KernelModuleTest, UnknownMetadataAndOptionsAreDropped) {
  PackageModule m("opt_kernel", {intType});
  m.storeGlobalIdAtItsIndex();
  std::vector<unsigned char> bytes = m.finish(true, {32, 1, 1}, {64, 1, 1});

  StdoutCapture capture;
  Built built = cl.buildBinary(bytes, (std::string(kPackageOptions) +
                                       " -cl-uniform-work-group-size").c_str());
  std::string printed = capture.take();
  ASSERT_EQ(built.buildStatus, CL_SUCCESS) << built.log;
  EXPECT_EQ(printed, "");

  cl_mem out = cl.buffer(std::vector<int>(64, -1));
  run(built.program, "opt_kernel", {out}, 64, 32);
  std::vector<int> result = cl.read<int>(out, 64);
  for (int i = 0; i < 64; ++i)
    ASSERT_EQ(result[i], i);
  size_t size = 0;
  ASSERT_EQ(clGetProgramBuildInfo(built.program, cl.device, CL_PROGRAM_BUILD_OPTIONS, 0,
                                  nullptr, &size),
            CL_SUCCESS);
  std::string options(size, '\0');
  clGetProgramBuildInfo(built.program, cl.device, CL_PROGRAM_BUILD_OPTIONS, size,
                        options.data(), nullptr);
  EXPECT_NE(options.find("-unroll-threshold 10000"), std::string::npos)
      << "the caller's options are reported as given";
  clReleaseMemObject(out);
  clReleaseProgram(built.program);
}

// A module the verifier rejects gives a build failure with a readable log.
TEST_F(KernelModuleTest, InvalidModuleFailsTheBuildWithALog) {
  PackageModule m(" ", {intType});
  m.useValueBeforeItsDefinition();
  Built built = cl.buildBinary(m.finish(), kPackageOptions);
  ASSERT_EQ(built.createStatus, CL_SUCCESS);
  EXPECT_EQ(built.buildStatus, CL_BUILD_PROGRAM_FAILURE);
  EXPECT_NE(built.log.find("not valid LLVM IR"), std::string::npos) << built.log;
  EXPECT_NE(built.log.find("does not dominate"), std::string::npos) << built.log;
  cl_build_status status = CL_BUILD_SUCCESS;
  ASSERT_EQ(clGetProgramBuildInfo(built.program, cl.device, CL_PROGRAM_BUILD_STATUS,
                                  sizeof(status), &status, nullptr),
            CL_SUCCESS);
  EXPECT_EQ(status, CL_BUILD_ERROR);
  cl_int kernelStatus = CL_SUCCESS;
  EXPECT_EQ(clCreateKernel(built.program, " ", &kernelStatus), nullptr);
  EXPECT_NE(kernelStatus, CL_SUCCESS);
  clReleaseProgram(built.program);
}

// A module the runtime's compiler refuses (a builtin nobody defines): its log comes
// through with the build failure.
TEST_F(KernelModuleTest, RuntimeBuildFailurePassesTheRuntimesLog) {
  PackageModule m(" ", {floatType});
  auto &b = m.builder();
  llvm::Type *f32 = b.getFloatTy();
  llvm::Value *x = b.CreateLoad(f32, m.param(0));
  b.CreateStore(b.CreateCall(m.builtin("__TSL_NoSuchBuiltin", f32, {f32}), {x}), m.param(0));
  Built built = cl.buildBinary(m.finish(), kPackageOptions);
  EXPECT_EQ(built.buildStatus, CL_BUILD_PROGRAM_FAILURE);
  EXPECT_NE(built.log.find("__TSL_NoSuchBuiltin"), std::string::npos) << built.log;
  clReleaseProgram(built.program);
}

// A work-group-local array under its own name: each of many concurrently running
// work-groups must still get its own copy. Every group reverses its slice through it.
TEST_F(KernelModuleTest, LocalArrayIsPrivateToEachWorkGroup) {
  const unsigned group = 64;
  PackageModule m(" ", {intType, intType});
  m.reverseGroupsThroughLocalTile(group, false);
  Built built = cl.buildBinary(m.finish(true, {group, 1, 1}, {1 << 20, 1, 1}),
                               kPackageOptions);
  ASSERT_EQ(built.buildStatus, CL_SUCCESS) << built.log;

  const size_t n = 1 << 20;
  std::vector<int> in(n);
  for (size_t i = 0; i < n; ++i)
    in[i] = static_cast<int>(i);
  cl_mem a = cl.buffer(in), out = cl.buffer(std::vector<int>(n, -1));
  run(built.program, " ", {a, out}, n, group);
  std::vector<int> result = cl.read<int>(out, n);
  size_t wrong = 0;
  for (size_t i = 0; i < n; ++i)
    wrong += result[i] != static_cast<int>(i / group * group + (group - 1 - i % group));
  EXPECT_EQ(wrong, 0u);
  clReleaseMemObject(a);
  clReleaseMemObject(out);
  clReleaseProgram(built.program);
}

// "_Z20get_global_linear_id" is declared at int by fused kernels and at pointer width by
// generated builtins: in two modules, and in one module through a cast.
TEST_F(KernelModuleTest, BuiltinDeclaredAtTwoTypes) {
  auto build = [&](bool intForm, bool longForm) {
    PackageModule m(" ", {intType});
    auto &b = m.builder();
    llvm::Value *sum = b.getInt32(0);
    if (intForm)
      sum = b.CreateAdd(sum, b.CreateCall(m.builtin("_Z20get_global_linear_id",
                                                    b.getInt32Ty(), {})));
    if (longForm)
      sum = b.CreateAdd(sum, b.CreateTrunc(b.CreateCall(m.builtin("_Z20get_global_linear_id",
                                                                  b.getInt64Ty(), {})),
                                           b.getInt32Ty()));
    llvm::Value *id = m.globalId32(0);
    b.CreateStore(sum, b.CreateGEP(b.getInt32Ty(), m.param(0), id));
    return cl.buildBinary(m.finish(), kPackageOptions);
  };
  struct Case {
    bool intForm, longForm;
    int factor;
  } cases[] = {{true, false, 1}, {false, true, 1}, {true, true, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "int " << c.intForm << " long " << c.longForm);
    Built built = build(c.intForm, c.longForm);
    ASSERT_EQ(built.buildStatus, CL_SUCCESS) << built.log;
    cl_mem out = cl.buffer(std::vector<int>(256, -1));
    run(built.program, " ", {out}, 256, 32);
    std::vector<int> result = cl.read<int>(out, 256);
    for (int i = 0; i < 256; ++i)
      ASSERT_EQ(result[i], c.factor * i);
    clReleaseMemObject(out);
    clReleaseProgram(built.program);
  }
}

// Half-precision math as fused kernels call it: the OpenCL builtins under their mangled
// names at half, and "_Z3powff" declared at half.
TEST_F(KernelModuleTest, HalfMathBuiltins) {
  struct Case {
    const char *name;
    unsigned arity;
    std::function<float(float, float)> host;
    float low, high;  // input range
  } cases[] = {
      {"_Z3expDh", 1, [](float x, float) { return std::exp(x); }, -3, 3},
      {"_Z4tanhDh", 1, [](float x, float) { return std::tanh(x); }, -3, 3},
      {"_Z4fabsDh", 1, [](float x, float) { return std::fabs(x); }, -3, 3},
      {"_Z3logDh", 1, [](float x, float) { return std::log(x); }, 0.25f, 8},
      {"_Z4sqrtDh", 1, [](float x, float) { return std::sqrt(x); }, 0.25f, 8},
      {"_Z4signDh", 1, [](float x, float) { return x > 0 ? 1.0f : x < 0 ? -1.0f : 0.0f; }, -3, 3},
      {"_Z3maxDhDh", 2, [](float x, float y) { return x < y ? y : x; }, -3, 3},
      {"_Z3powff", 2, [](float x, float y) { return std::pow(x, y); }, 0.25f, 3},
  };
  const size_t n = 256;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PackageModule m(" ", {halfType, halfType, halfType});
    auto &b = m.builder();
    llvm::Type *f16 = b.getHalfTy();
    llvm::Value *id = m.globalId32(0);
    llvm::Value *x = b.CreateLoad(f16, b.CreateGEP(f16, m.param(0), id));
    llvm::Value *y = b.CreateLoad(f16, b.CreateGEP(f16, m.param(1), id));
    std::vector<llvm::Type *> params(c.arity, f16);
    std::vector<llvm::Value *> args{x, y};
    args.resize(c.arity);
    llvm::Value *r = b.CreateCall(m.builtin(c.name, f16, params), args);
    b.CreateStore(r, b.CreateGEP(f16, m.param(2), id));
    Built built = cl.buildBinary(m.finish(), kPackageOptions);
    ASSERT_EQ(built.buildStatus, CL_SUCCESS) << built.log;

    std::vector<_Float16> xs(n), ys(n);
    for (size_t i = 0; i < n; ++i) {
      xs[i] = static_cast<_Float16>(c.low + (c.high - c.low) * i / n);
      ys[i] = static_cast<_Float16>(c.low + (c.high - c.low) * ((i * 37) % n) / n);
    }
    cl_mem a = cl.buffer(xs), bb = cl.buffer(ys), out = cl.buffer(std::vector<_Float16>(n));
    run(built.program, " ", {a, bb, out}, n, 32);
    std::vector<_Float16> result = cl.read<_Float16>(out, n);
    for (size_t i = 0; i < n; ++i) {
      float expected = static_cast<float>(static_cast<_Float16>(
          c.host(static_cast<float>(xs[i]), static_cast<float>(ys[i]))));
      float tolerance = std::max(std::fabs(expected) * 2e-3f, 1e-4f);
      ASSERT_NEAR(static_cast<float>(result[i]), expected, tolerance)
          << "x " << static_cast<float>(xs[i]) << " y " << static_cast<float>(ys[i]);
    }
    clReleaseMemObject(a);
    clReleaseMemObject(bb);
    clReleaseMemObject(out);
    clReleaseProgram(built.program);
  }
}

}  // namespace
