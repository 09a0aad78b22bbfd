// A context on the first OpenCL device, made before each test and released after
// it; the driver stand-in's object counts start from zero once the context exists.
#ifndef GRAPHFORGE_TESTS_DEVICE_CONTEXT_FIXTURE_H
#define GRAPHFORGE_TESTS_DEVICE_CONTEXT_FIXTURE_H

#include <gtest/gtest.h>

#include "ksxocl_testing.h"
#include "ksxtenra.h"

class DeviceContextTest : public testing::Test {
protected:
  void SetUp() override {
    cl_platform_id platform = nullptr;
    ASSERT_EQ(clGetPlatformIDs(1, &platform, nullptr), CL_SUCCESS);
    ASSERT_EQ(clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device, nullptr), CL_SUCCESS);
    cl_int status = CL_SUCCESS;
    context.clContext = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    context.clDevice = device;
    ksxocl_reset_object_counts();
  }
  void TearDown() override {
    if (context.clContext)
      clReleaseContext(context.clContext);
  }

  cl_device_id device = nullptr;
  ksxtenraContext context{};
};

#endif
