// Real Vulkan clients under the layer, in the system's loader over the software driver:
// vulkaninfo and vkcube on a private X server, and a Vulkan 1.0 and a Vulkan 1.3
// program with the layer above the validation layer. Runs in a private mount namespace
// where a file stands at the trace-marker path.
#include <gtest/gtest.h>
#include <unistd.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <string>
#include <vector>

#include "private_trace_mount.h"
#include "real_clients_fixture.h"
#include "trace_markers.h"
#include "vulkan_workload.h"

namespace {

using systrace_test::ClientRun;
using systrace_test::MarkerNames;
using systrace_test::ParseMarkers;
using systrace_test::kLayer;
using systrace_test::kValidationLayer;
using systrace_test::Program;
using systrace_test::RealClients;

constexpr int kCubeFrames = 40;

// From the first device section to the end of the report: what the layer must not change.
std::string DeviceSections(const std::string& report) {
  size_t start = report.find("Device Properties and Extensions:");
  return start == std::string::npos ? "" : report.substr(start);
}

TEST_F(RealClients, VulkaninfoFullReportShowsTheDevicesAsWithoutTheLayer) {
  std::string display = Display();
  const std::vector<std::string> argv = {Program(SYSTRACE_VULKANINFO)};
  ClientRun without = Run(argv, false, display);
  ExpectCompleted(without);
  ASSERT_TRUE(systrace_test::ResetTraceMarkerFile());
  ClientRun with = Run(argv, true, display);
  ExpectCompleted(with);
  // The manifest announces the Vulkan version of the headers the layer was built with.
  const std::string announced = std::string(kLayer) + " (TSL systrace: Adds function calls to systrace) Vulkan version " +
                                std::to_string(VK_API_VERSION_MAJOR(VK_HEADER_VERSION_COMPLETE)) + "." +
                                std::to_string(VK_API_VERSION_MINOR(VK_HEADER_VERSION_COMPLETE)) + "." +
                                std::to_string(VK_HEADER_VERSION) + ", layer version 1";
  EXPECT_NE(with.output.find(announced), std::string::npos) << announced;
  const std::string devices = DeviceSections(without.output);
  ASSERT_NE(devices, "") << without.output;
  EXPECT_TRUE(DeviceSections(with.output) == devices) << "the device sections differ with the layer";
  std::vector<std::string> names = CheckMarkers(with);
  EXPECT_NE(std::find(names.begin(), names.end(), "vkGetPhysicalDeviceProperties"), names.end());
  // With a display it made window-system surfaces through the layer, and released them.
  EXPECT_NE(std::find(names.begin(), names.end(), "vkDestroySurfaceKHR"), names.end());
  EXPECT_EQ(names.back(), "vkDestroyInstance");
}

TEST_F(RealClients, VulkaninfoSummaryWithADisplayRuns) {
  ClientRun run = Run({Program(SYSTRACE_VULKANINFO), "--summary"}, true, Display());
  ExpectCompleted(run);
  EXPECT_NE(run.output.find(kLayer), std::string::npos) << run.output;
  CheckMarkers(run);
}

TEST_F(RealClients, VkcubeDrawsItsFramesOnAPrivateDisplay) {
  for (const char* cube : {SYSTRACE_VKCUBE, SYSTRACE_VKCUBEPP}) {
    SCOPED_TRACE(cube);
    ASSERT_TRUE(systrace_test::ResetTraceMarkerFile());
    ClientRun run = Run({Program(cube), "--c", std::to_string(kCubeFrames)}, true, Display());
    ExpectCompleted(run);
    std::vector<std::string> names = CheckMarkers(run);
    EXPECT_EQ(std::count(names.begin(), names.end(), "vkQueuePresentKHR"), kCubeFrames);
    EXPECT_EQ(names.back(), "vkDestroyInstance");
  }
}

std::string SeverityAndId(const std::string& message) { return message.substr(0, message.find(": ")); }

// The layer above the validation layer: the layers below must recognise every real
// handle, so validation reports nothing it does not report without this layer.
class AboveValidation : public RealClients, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(AboveValidation, AddsNoValidationMessage) {
  WorkloadOptions options;
  options.apiVersion = GetParam();
  options.collectValidationMessages = true;
  options.layers = {kValidationLayer};
  WorkloadResult alone = RunFillCopyWorkload(options);
  ASSERT_EQ(alone.failure, "");
  options.layers = {kLayer, kValidationLayer};
  WorkloadResult stacked = RunFillCopyWorkload(options);
  ASSERT_EQ(stacked.failure, "");
  // Messages name handles by value, which differ from run to run: compare severity and id.
  std::vector<std::string> known;
  for (const std::string& message : alone.validationMessages) known.push_back(SeverityAndId(message));
  for (const std::string& message : stacked.validationMessages)
    EXPECT_NE(std::find(known.begin(), known.end(), SeverityAndId(message)), known.end()) << message;
  // This layer was in the stack: the traced commands left their markers, the
  // synchronization2 submit of the 1.3 program passed through without.
  std::vector<std::string> names = MarkerNames(ParseMarkers(systrace_test::ReadTraceMarkerFile()));
  EXPECT_NE(std::find(names.begin(), names.end(), "vkCmdFillBuffer"), names.end());
  bool submitTraced = std::find(names.begin(), names.end(), "vkQueueSubmit") != names.end();
  EXPECT_EQ(submitTraced, GetParam() == VK_API_VERSION_1_0);
}

INSTANTIATE_TEST_SUITE_P(Versions, AboveValidation, ::testing::Values(VK_API_VERSION_1_0, VK_API_VERSION_1_3),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                           return "Vulkan1_" + std::to_string(VK_API_VERSION_MINOR(info.param));
                         });

}  // namespace
