// A fixture that compiles one node's kernel with KernelBuilder, builds it through
// the OpenCL driver from its bitcode with the compiler's build options and runs
// it with the kernel's own work sizes.
#ifndef GRAPHFORGE_TESTS_CODEGEN_DEVICE_FIXTURE_H
#define GRAPHFORGE_TESTS_CODEGEN_DEVICE_FIXTURE_H

#include <gtest/gtest.h>

#include <CL/cl.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "codegen/KernelBuilder.h"
#include "driver/CompileNode.h"
#include "spir_kernel.h"

// Gives each test a fresh context and command queue on the first GPU of the first platform. Run
// takes a root node through the whole path: KernelBuilder compiles it, the module's bitcode goes
// to the driver, and the resulting kernel is launched over new buffers and read back. Argument
// order carries the contract: inputs first, in the order given, and the output last. Run needs the
// handles that SetUp creates, and it reports most failures as non-fatal expectations, so callers
// still have to compare the returned size and values.
class DeviceKernels : public ::testing::Test {
protected:
  void SetUp() override {
    cl_platform_id platform;
    ASSERT_EQ(clGetPlatformIDs(1, &platform, nullptr), CL_SUCCESS);
    ASSERT_EQ(clGetDeviceIDs(platform, CL_DEVICE_TYPE_GPU, 1, &device, nullptr), CL_SUCCESS);
    cl_int status;
    context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &status);
    ASSERT_NE(context, nullptr);
    queue = clCreateCommandQueueWithProperties(context, device, nullptr, &status);
    ASSERT_NE(queue, nullptr);
  }
  void TearDown() override {
    // TearDown also runs after an assertion has ended SetUp early, so each handle is released only
    // if it was created.
    if (queue)
      clReleaseCommandQueue(queue);
    if (context)
      clReleaseContext(context);
  }

  /// Compiles the root's kernel, runs it over buffers filled from `inputs` (one
  /// per parameter but the last) and returns the output buffer's elements; the
  /// output starts filled with `unwritten`.
  template <typename Out, typename In>
  std::vector<Out> Run(UopNode *root, const std::vector<std::vector<In>> &inputs,
                       Out unwritten = Out()) {
    std::vector<Out> result;
    KernelBuilder kb;
    EXPECT_EQ(kb.SetupModules(root, device, 0), 0);
    // Run handles exactly one kernel per root; otherwise the caller gets an empty vector, which
    // fails its size comparison.
    if (kb.kernelCount != 1)
      return result;
    EXPECT_EQ(kb.functions[0]->arg_size(), inputs.size() + 1);
    uint8_t *bytes = nullptr;
    size_t size = 0;
    EXPECT_EQ(WriteModuleBitcode(kb, 0, &bytes, &size), CL_SUCCESS);
    size_t global[3], local[3];
    for (int d = 0; d < 3; ++d) {
      global[d] = kb.globalSize[0][d];
      local[d] = kb.localSize[0][d];
    }
    cl_kernel kernel =
        BuildSpirKernel(context, device, bytes, size, KernelBuildOptions(global, local).c_str());
    // Freed before the kernel is tested, so the early return does not leak the bitcode.
    std::free(bytes);
    if (!kernel)
      return result;

    cl_int status = CL_SUCCESS;
    std::vector<cl_mem> buffers;
    for (const auto &input : inputs)
      buffers.push_back(clCreateBuffer(context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR,
                                       input.size() * sizeof(In), const_cast<In *>(input.data()),
                                       &status));
    const size_t count = root->ElementCount();
    // Copied into the output buffer at creation, so an element the kernel never stores reads back
    // as `unwritten` and not as leftover memory.
    std::vector<Out> initial(count, unwritten);
    buffers.push_back(clCreateBuffer(context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR,
                                     count * sizeof(Out), initial.data(), &status));
    for (cl_uint i = 0; i < buffers.size(); ++i)
      EXPECT_EQ(clSetKernelArg(kernel, i, sizeof(cl_mem), &buffers[i]), CL_SUCCESS);
    EXPECT_EQ(clEnqueueNDRangeKernel(queue, kernel, 3, nullptr, global, local, 0, nullptr, nullptr),
              CL_SUCCESS);
    result.resize(count);
    // The queue is created without properties and so runs in order; this blocking read therefore
    // waits for the kernel, and the buffers can be released afterwards.
    EXPECT_EQ(clEnqueueReadBuffer(queue, buffers.back(), CL_TRUE, 0, count * sizeof(Out),
                                  result.data(), 0, nullptr, nullptr),
              CL_SUCCESS);
    for (cl_mem buffer : buffers)
      clReleaseMemObject(buffer);
    clReleaseKernel(kernel);
    return result;
  }

  cl_device_id device = nullptr;
  cl_context context = nullptr;
  cl_command_queue queue = nullptr;
};

#endif // GRAPHFORGE_TESTS_CODEGEN_DEVICE_FIXTURE_H
