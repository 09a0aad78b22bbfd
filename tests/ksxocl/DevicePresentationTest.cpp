// The runtime's device is presented as the package's GPU.
#include "ClSession.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace ksxocl_test;

namespace {

const std::string kVendor = "Tessaline Technologies";

cl_platform_id firstPlatform() {
  cl_platform_id platform = nullptr;
  EXPECT_EQ(clGetPlatformIDs(1, &platform, nullptr), CL_SUCCESS);
  return platform;
}

std::string platformText(cl_platform_id platform, cl_platform_info name) {
  size_t size = 0;
  EXPECT_EQ(clGetPlatformInfo(platform, name, 0, nullptr, &size), CL_SUCCESS);
  std::string text(size, '\0');
  EXPECT_EQ(clGetPlatformInfo(platform, name, size, text.data(), nullptr), CL_SUCCESS);
  return text.c_str();
}

cl_uint deviceCount(cl_platform_id platform, cl_device_type type, cl_int &status) {
  cl_uint count = 0;
  status = clGetDeviceIDs(platform, type, 0, nullptr, &count);
  return count;
}

TEST(DevicePresentationTest, VendorAndTypeAreThePackages) {
  cl_platform_id platform = firstPlatform();
  EXPECT_EQ(platformText(platform, CL_PLATFORM_VENDOR), kVendor);
  EXPECT_NE(platformText(platform, CL_PLATFORM_VERSION), "");

  cl_device_id device = nullptr;
  ASSERT_EQ(clGetDeviceIDs(platform, CL_DEVICE_TYPE_GPU, 1, &device, nullptr), CL_SUCCESS);
  char vendor[512] = "";
  size_t size = 0;
  ASSERT_EQ(clGetDeviceInfo(device, CL_DEVICE_VENDOR, sizeof(vendor), vendor, &size),
            CL_SUCCESS);
  EXPECT_EQ(vendor, kVendor);
  EXPECT_EQ(size, kVendor.size() + 1);
  cl_device_type type = 0;
  ASSERT_EQ(clGetDeviceInfo(device, CL_DEVICE_TYPE, sizeof(type), &type, nullptr), CL_SUCCESS);
  EXPECT_EQ(type & (CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_CPU), CL_DEVICE_TYPE_GPU);

  // Too small a buffer is refused, as the API says, rather than overrun.
  char small[4] = "abc";
  EXPECT_EQ(clGetDeviceInfo(device, CL_DEVICE_VENDOR, sizeof(small), small, nullptr),
            CL_INVALID_VALUE);
  EXPECT_EQ(clGetPlatformInfo(platform, CL_PLATFORM_VENDOR, sizeof(small), small, nullptr),
            CL_INVALID_VALUE);
  EXPECT_STREQ(small, "abc");
}

// Command buffers are not offered (the runtime lists them): neither in the extension
// lists of the device and the platform, nor as entry points.
TEST(DevicePresentationTest, CommandBuffersAreNotOffered) {
  cl_platform_id platform = firstPlatform();
  cl_device_id device = nullptr;
  ASSERT_EQ(clGetDeviceIDs(platform, CL_DEVICE_TYPE_GPU, 1, &device, nullptr), CL_SUCCESS);
  size_t size = 0;
  ASSERT_EQ(clGetDeviceInfo(device, CL_DEVICE_EXTENSIONS, 0, nullptr, &size), CL_SUCCESS);
  std::string extensions(size, '\0');
  ASSERT_EQ(clGetDeviceInfo(device, CL_DEVICE_EXTENSIONS, size, extensions.data(), nullptr),
            CL_SUCCESS);
  EXPECT_EQ(extensions.find("cl_khr_command_buffer"), std::string::npos) << extensions;
  EXPECT_NE(extensions.find("cl_khr_fp16"), std::string::npos) << extensions;
  EXPECT_EQ(platformText(platform, CL_PLATFORM_EXTENSIONS).find("cl_khr_command_buffer"),
            std::string::npos);
  ASSERT_EQ(clGetDeviceInfo(device, CL_DEVICE_EXTENSIONS_WITH_VERSION, 0, nullptr, &size),
            CL_SUCCESS);
  std::vector<cl_name_version> versions(size / sizeof(cl_name_version));
  ASSERT_EQ(clGetDeviceInfo(device, CL_DEVICE_EXTENSIONS_WITH_VERSION, size, versions.data(),
                            nullptr),
            CL_SUCCESS);
  for (const cl_name_version &entry : versions)
    EXPECT_NE(std::string(entry.name).rfind("cl_khr_command_buffer", 0), 0u) << entry.name;
  for (const char *entry : {"clCreateCommandBufferKHR", "clEnqueueCommandBufferKHR",
                            "clCommandNDRangeKernelKHR", "clFinalizeCommandBufferKHR"})
    EXPECT_EQ(clGetExtensionFunctionAddressForPlatform(platform, entry), nullptr) << entry;
}

TEST(DevicePresentationTest, DeviceIsFoundAsGpuNotAsCpu) {
  cl_platform_id platform = firstPlatform();
  struct Case {
    cl_device_type type;
    bool found;
  } cases[] = {{CL_DEVICE_TYPE_GPU, true},
               {CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_ACCELERATOR, true},
               {CL_DEVICE_TYPE_DEFAULT, true},
               {CL_DEVICE_TYPE_ALL, true},
               {CL_DEVICE_TYPE_CPU, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    cl_int status = CL_SUCCESS;
    cl_uint count = deviceCount(platform, c.type, status);
    EXPECT_EQ(status, c.found ? CL_SUCCESS : CL_DEVICE_NOT_FOUND);
    EXPECT_EQ(count > 0, c.found);
  }
  cl_context_properties properties[] = {CL_CONTEXT_PLATFORM,
                                        reinterpret_cast<cl_context_properties>(platform), 0};
  cl_int status = CL_SUCCESS;
  cl_context context =
      clCreateContextFromType(properties, CL_DEVICE_TYPE_GPU, nullptr, nullptr, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  clReleaseContext(context);
}

// KSXOCL_NO_DEVICES=1: no device can be had, while it is set.
TEST(DevicePresentationTest, NoDevicesSwitch) {
  cl_platform_id platform = firstPlatform();
  ASSERT_EQ(setenv("KSXOCL_NO_DEVICES", "1", 1), 0);
  cl_int status = CL_SUCCESS;
  cl_uint count = 7;
  cl_device_id device = nullptr;
  EXPECT_EQ(clGetDeviceIDs(platform, CL_DEVICE_TYPE_GPU, 1, &device, &count),
            CL_DEVICE_NOT_FOUND);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 0, nullptr, &count),
            CL_DEVICE_NOT_FOUND);
  cl_context context =
      clCreateContextFromType(nullptr, CL_DEVICE_TYPE_GPU, nullptr, nullptr, &status);
  EXPECT_EQ(context, nullptr);
  EXPECT_EQ(status, CL_DEVICE_NOT_FOUND);
  ASSERT_EQ(unsetenv("KSXOCL_NO_DEVICES"), 0);

  EXPECT_GT(deviceCount(platform, CL_DEVICE_TYPE_GPU, status), 0u);
  EXPECT_EQ(status, CL_SUCCESS);
}

}  // namespace
