// The layer in a real stack: the system's Vulkan loader finds it by its manifest and
// puts it above the software driver. Runs in a private mount namespace where a file
// stands at the trace-marker path.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "private_trace_mount.h"
#include "real_stack_fixture.h"
#include "trace_markers.h"
#include "vulkan_workload.h"

namespace {

using systrace_test::Marker;
using systrace_test::MarkerNames;
using systrace_test::ParseMarkers;

using LayerOnLoader = RealStackTest;

TEST_F(LayerOnLoader, MarkersMatchTheProgramsCallLog) {
  WorkloadResult run = RunFillCopyWorkload();
  ASSERT_EQ(run.failure, "");
  std::vector<Marker> markers = ParseMarkers(systrace_test::ReadTraceMarkerFile());
  std::vector<std::string> names;
  for (const Marker& marker : markers) {
    EXPECT_EQ(marker.pid, std::to_string(getpid()));
    names.push_back(marker.name);
  }
  EXPECT_EQ(names, run.calls);
}

TEST_F(LayerOnLoader, WithoutTheFileTheProgramRunsAndIsToldOnce) {
  ASSERT_TRUE(systrace_test::RemoveTraceMarkerFile());
  testing::internal::CaptureStdout();
  WorkloadResult run = RunFillCopyWorkload();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(run.failure, "");
  const std::string message = "Can't open /sys/kernel/debug/tracing/trace_marker";
  size_t at = out.find(message);
  EXPECT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.find(message, at + 1), std::string::npos) << out;
  EXPECT_NE(access(systrace_test::kTraceMarkerPath, F_OK), 0);
}

// An instance of version 1.1: the loader and the program call commands outside the
// traced set, which pass through untraced.
TEST_F(LayerOnLoader, LaterVersionInstanceIsSafe) {
  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.apiVersion = VK_API_VERSION_1_1;
  VkInstanceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  info.pApplicationInfo = &app;
  VkInstance instance;
  ASSERT_EQ(vkCreateInstance(&info, nullptr, &instance), VK_SUCCESS);
  uint32_t count = 1;
  VkPhysicalDevice physical;
  ASSERT_GE(vkEnumeratePhysicalDevices(instance, &count, &physical), 0);
  VkPhysicalDeviceProperties2 properties{};
  properties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
  vkGetPhysicalDeviceProperties2(physical, &properties);
  EXPECT_NE(properties.properties.deviceName[0], '\0');

  float priority = 1.0f;
  VkDeviceQueueCreateInfo queue{};
  queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
  queue.queueCount = 1;
  queue.pQueuePriorities = &priority;
  VkDeviceCreateInfo deviceInfo{};
  deviceInfo.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  deviceInfo.queueCreateInfoCount = 1;
  deviceInfo.pQueueCreateInfos = &queue;
  VkDevice device;
  ASSERT_EQ(vkCreateDevice(physical, &deviceInfo, nullptr, &device), VK_SUCCESS);
  // A later-version command outside the traced set passes through with the real device.
  VkCommandPoolCreateInfo poolInfo{};
  poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  VkCommandPool pool;
  ASSERT_EQ(vkCreateCommandPool(device, &poolInfo, nullptr, &pool), VK_SUCCESS);
  auto trim = reinterpret_cast<PFN_vkTrimCommandPool>(vkGetDeviceProcAddr(device, "vkTrimCommandPool"));
  ASSERT_NE(trim, nullptr);
  trim(device, pool, 0);
  vkDestroyCommandPool(device, pool, nullptr);
  // Traced commands the driver does not have are not offered either.
  EXPECT_EQ(vkGetDeviceProcAddr(device, "vkImportMemoryTSL"), nullptr);
  EXPECT_EQ(vkGetDeviceProcAddr(device, "vkCmdDrawIndirectCountAMD"), nullptr);
  EXPECT_NE(vkGetDeviceProcAddr(device, "vkCmdFillBuffer"), nullptr);
  vkDestroyDevice(device, nullptr);
  vkDestroyInstance(instance, nullptr);
  // The layer was in the stack (its markers are there), yet the query went untraced.
  std::vector<std::string> names = MarkerNames(ParseMarkers(systrace_test::ReadTraceMarkerFile()));
  EXPECT_NE(std::find(names.begin(), names.end(), "vkCreateDevice"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "vkGetPhysicalDeviceProperties2"), names.end());
}

}  // namespace
