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
#include "vulkan_workload.h"

namespace {

class PrivateTraceMountEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { systrace_test::EnterPrivateTraceMount(); }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new PrivateTraceMountEnvironment);

struct Marker {
  std::string pid;
  std::string name;
};

// Splits the file into begin/end pairs; any other shape fails the test.
std::vector<Marker> ParseMarkers(const std::string& text) {
  std::vector<Marker> markers;
  std::istringstream lines(text);
  std::string line;
  bool open = false;
  while (std::getline(lines, line)) {
    if (line == "E") {
      EXPECT_TRUE(open) << "end marker without a begin marker";
      open = false;
      continue;
    }
    EXPECT_FALSE(open) << "begin marker inside another: " << line;
    size_t bar = line.find('|', 2);
    EXPECT_EQ(line.compare(0, 2, "B|"), 0) << line;
    EXPECT_NE(bar, std::string::npos) << line;
    if (bar == std::string::npos) continue;
    markers.push_back({line.substr(2, bar - 2), line.substr(bar + 1)});
    open = true;
  }
  EXPECT_FALSE(open) << "last begin marker has no end marker";
  EXPECT_TRUE(text.empty() || text.back() == '\n');
  return markers;
}

class LayerOnLoader : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string& failure = systrace_test::EnterPrivateTraceMount();
    if (!failure.empty()) GTEST_SKIP() << "needs a private mount namespace (run as root): " << failure;
    if (!getenv("VK_ICD_FILENAMES"))
      GTEST_SKIP() << "VK_ICD_FILENAMES is not set: the software Vulkan driver was not found at configure "
                      "time, or the test was not started by ctest";
    ASSERT_TRUE(systrace_test::ResetTraceMarkerFile());
  }
};

TEST_F(LayerOnLoader, MarkersMatchTheProgramsCallLog) {
  WorkloadResult run = RunFillCopyWorkload(nullptr);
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
  WorkloadResult run = RunFillCopyWorkload(nullptr);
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
  std::vector<std::string> names;
  for (const Marker& marker : ParseMarkers(systrace_test::ReadTraceMarkerFile())) names.push_back(marker.name);
  EXPECT_NE(std::find(names.begin(), names.end(), "vkCreateDevice"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "vkGetPhysicalDeviceProperties2"), names.end());
}

// vulkaninfo makes later-version calls of every kind through the default stack.
TEST_F(LayerOnLoader, VulkaninfoSummaryRuns) {
  const std::string vulkaninfo = SYSTRACE_VULKANINFO;
  if (vulkaninfo.empty()) GTEST_SKIP() << "vulkaninfo is not installed";
  const std::string output = testing::TempDir() + "systrace-vulkaninfo.txt";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FILE* out = freopen(output.c_str(), "w", stdout);
    if (!out || !freopen("/dev/null", "w", stderr)) _exit(126);
    unsetenv("NODEVICE_SELECT");  // with the implicit layers the system has
    execl(vulkaninfo.c_str(), vulkaninfo.c_str(), "--summary", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "vulkaninfo died by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream in(output);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("VK_LAYER_TSL_systrace"), std::string::npos) << text.str();
  std::vector<Marker> markers = ParseMarkers(systrace_test::ReadTraceMarkerFile());
  ASSERT_FALSE(markers.empty());
  EXPECT_EQ(markers.front().pid, std::to_string(child));
  EXPECT_EQ(markers.front().name, "vkCreateInstance");
  EXPECT_EQ(markers.back().name, "vkDestroyInstance");
  std::remove(output.c_str());
}

}  // namespace
