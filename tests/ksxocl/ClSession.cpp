/*
 * Opens the first GPU device of the first platform and wraps building programs and moving bytes on
 * it. Setup stops at the first failing step and leaves the later handles null, so a non-null queue
 * proves that the whole chain succeeded; check ok() before using anything else. Build failures
 * come back in Built, while buffer failures are reported as test expectations. Reads use the
 * session's own queue, so work on another queue must be finished first.
 */
#include "ClSession.h"

#include <gtest/gtest.h>

namespace ksxocl_test {

ClSession::ClSession() {
  cl_int status = clGetPlatformIDs(1, &platform, nullptr);
  if (status != CL_SUCCESS)
    return;
  if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_GPU, 1, &device, nullptr) != CL_SUCCESS)
    return;
  context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &status);
  if (!context)
    return;
  queue = clCreateCommandQueueWithProperties(context, device, nullptr, &status);
}

// Kernels, programs and buffers made through the session are not tracked here; whoever received
// them releases them.
ClSession::~ClSession() {
  if (queue)
    clReleaseCommandQueue(queue);
  if (context)
    clReleaseContext(context);
}

// Asks for the size first, then the text. An empty string also stands for a log that could not be
// queried.
std::string ClSession::buildLog(cl_program program) {
  size_t size = 0;
  if (clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size) !=
      CL_SUCCESS)
    return "";
  std::string log(size, '\0');
  clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr);
  // The reported size counts the terminating null, so going through c_str() drops it from the
  // result.
  return log.c_str();
}

Built ClSession::buildBinary(const std::vector<unsigned char> &bytes, const char *options) {
  Built built;
  const unsigned char *binary = bytes.data();
  size_t length = bytes.size();
  built.program = clCreateProgramWithBinary(context, 1, &device, &length, &binary, nullptr,
                                            &built.createStatus);
  // Here buildStatus still reads CL_SUCCESS although nothing was built, so a caller has to look at
  // createStatus or the program as well.
  if (!built.program)
    return built;
  built.buildStatus = clBuildProgram(built.program, 1, &device, options, nullptr, nullptr);
  built.log = buildLog(built.program);
  return built;
}

Built ClSession::buildSource(const std::string &source, const char *options) {
  Built built;
  const char *text = source.c_str();
  size_t length = source.size();
  built.program = clCreateProgramWithSource(context, 1, &text, &length, &built.createStatus);
  if (!built.program)
    return built;
  built.buildStatus = clBuildProgram(built.program, 1, &device, options, nullptr, nullptr);
  built.log = buildLog(built.program);
  return built;
}

// The contents are copied during the call, so the host data may be a temporary. An empty vector
// fails the expectation, as OpenCL refuses buffers of size zero.
cl_mem ClSession::bufferOfBytes(const void *data, size_t size) {
  cl_int status = CL_SUCCESS;
  cl_mem buffer = clCreateBuffer(context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, size,
                                 const_cast<void *>(data), &status);
  EXPECT_EQ(status, CL_SUCCESS);
  return buffer;
}

// The read blocks, so `data` is filled on return.
void ClSession::readBytes(cl_mem buffer, void *data, size_t size) {
  EXPECT_EQ(clEnqueueReadBuffer(queue, buffer, CL_TRUE, 0, size, data, 0, nullptr, nullptr),
            CL_SUCCESS);
}

// Indices start at zero, so `visible` is the first index past the end: with one visible parameter,
// setting index 1 must be refused.
void expectVisibleParameters(cl_kernel kernel, cl_uint visible) {
  cl_uint args = 0;
  ASSERT_EQ(clGetKernelInfo(kernel, CL_KERNEL_NUM_ARGS, sizeof(args), &args, nullptr),
            CL_SUCCESS);
  EXPECT_EQ(args, visible);
  cl_int unused = 0;
  EXPECT_EQ(clSetKernelArg(kernel, visible, sizeof(unused), &unused), CL_INVALID_ARG_INDEX);
}

// Stops at the first refused argument and returns its status; the arguments before it stay set.
cl_int setBufferArgs(cl_kernel kernel, const std::vector<cl_mem> &buffers) {
  for (cl_uint i = 0; i < buffers.size(); ++i) {
    cl_int status = clSetKernelArg(kernel, i, sizeof(cl_mem), &buffers[i]);
    if (status != CL_SUCCESS)
      return status;
  }
  return CL_SUCCESS;
}

}  // namespace ksxocl_test
