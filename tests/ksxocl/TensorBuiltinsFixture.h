// Kernel modules that call one device-library builtin, run on the device.
#pragma once

#include "ClSession.h"
#include "PackageModule.h"

#include <gtest/gtest.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/GlobalVariable.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ksxocl_test {

// Supports tests that write a kernel in LLVM IR around a library call and run it on the device. A
// test opens a PackageModule with a kernel named "k", which is the name run() looks up, makes
// operands with the static helpers, emits calls with call(), and passes the module to run() with
// its buffers in parameter order. Buffers made with keep() stay valid after run() returns, so
// results can be read back, and are released in TearDown.
inline llvm::Type *complexType(llvm::LLVMContext &c) {
  return llvm::FixedVectorType::get(llvm::Type::getFloatTy(c), 2);
}

using Sizes = std::array<size_t, 3>;

class TensorBuiltinsTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(cl.ok()); }

  // A call of `name` with the arguments' own types; void result.
  static void call(PackageModule &m, const std::string &name, std::vector<llvm::Value *> args) {
    std::vector<llvm::Type *> types;
    for (llvm::Value *arg : args)
      types.push_back(arg->getType());
    // The builtin is declared from these types and nothing is converted, so an i32 passed where
    // the library takes an i64 would declare a different signature.
    m.builder().CreateCall(m.builtin(name, m.builder().getVoidTy(), types), args);
  }
  // A constant i32 table in address space 2, passed as its first element's address.
  static llvm::Value *table(PackageModule &m, const std::string &name, std::vector<int> values) {
    // The constant array takes unsigned elements; negative entries keep their bits, so -1 becomes
    // 0xffffffff.
    std::vector<uint32_t> bits(values.begin(), values.end());
    llvm::Constant *init = llvm::ConstantDataArray::get(m.context(), bits);
    // Constructing the global with a module inserts it there and the module owns it, so it is not
    // deleted here.
    auto *global = new llvm::GlobalVariable(
        m.module(), init->getType(), true, llvm::GlobalValue::LinkOnceAnyLinkage, init, name,
        nullptr, llvm::GlobalValue::NotThreadLocal, 2);
    // The first zero stays at the global itself and the second selects element 0 of the array.
    return llvm::ConstantExpr::getInBoundsGetElementPtr(
        init->getType(), global,
        llvm::ArrayRef<llvm::Constant *>{m.builder().getInt32(0), m.builder().getInt32(0)});
  }
  static llvm::Value *firstOf(PackageModule &m, llvm::GlobalVariable *array) {
    return m.builder().CreateConstInBoundsGEP2_32(array->getValueType(), array, 0, 0);
  }
  static llvm::Value *privateArray(PackageModule &m, llvm::Type *element, unsigned count) {
    // Each work-item has its own copy, with undefined contents until the kernel writes to it.
    llvm::Value *array = m.builder().CreateAlloca(llvm::ArrayType::get(element, count));
    return m.builder().CreateConstInBoundsGEP2_32(
        llvm::ArrayType::get(element, count), array, 0, 0);
  }
  static llvm::Value *i32(PackageModule &m, int v) { return m.builder().getInt32(v); }

  // Builds the module and runs its kernel over `global` in groups of `local`.
  void run(PackageModule &m, const std::vector<cl_mem> &buffers, Sizes global, Sizes local) {
    Built built = cl.buildBinary(m.finish(false), kPackageOptions);
    ASSERT_EQ(built.buildStatus, CL_SUCCESS) << built.log;
    cl_int status = CL_SUCCESS;
    cl_kernel kernel = clCreateKernel(built.program, "k", &status);
    ASSERT_EQ(status, CL_SUCCESS);
    ASSERT_EQ(setBufferArgs(kernel, buffers), CL_SUCCESS);
    // The launch has three dimensions in each case, so callers give 1 for those they do not use.
    ASSERT_EQ(clEnqueueNDRangeKernel(cl.queue, kernel, 3, nullptr, global.data(), local.data(),
                                     0, nullptr, nullptr),
              CL_SUCCESS);
    // The queue must be drained before the caller looks at the buffers.
    ASSERT_EQ(clFinish(cl.queue), CL_SUCCESS);
    clReleaseKernel(kernel);
    clReleaseProgram(built.program);
  }

  template <typename T> cl_mem keep(const std::vector<T> &host) {
    cl_mem buffer = cl.buffer(host);
    buffers.push_back(buffer);
    return buffer;
  }
  void TearDown() override {
    // TearDown runs before the fixture's members are destroyed, so the session still exists when
    // its buffers are released.
    for (cl_mem buffer : buffers)
      clReleaseMemObject(buffer);
  }

  ClSession cl;
  std::vector<cl_mem> buffers;
};

}  // namespace ksxocl_test
