// The layer stacked with other layers and tools, as their users run it: the validation
// layer below it, and a capture of vkcube made by a capture-and-replay tool, replayed
// under it. The loader stacks explicit layers in the order their manifests are found
// along VK_LAYER_PATH, so this layer's folder comes first to put the others below it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "private_trace_mount.h"
#include "real_clients_fixture.h"

namespace {

using systrace_test::ClientRun;
using systrace_test::kLayer;
using systrace_test::kValidationLayer;
using systrace_test::Program;
using systrace_test::RealClients;

constexpr char kCaptureLayer[] = "VK_LAYER_LUNARG_gfxreconstruct";
constexpr int kCapturedFrames = 3;

std::string LayerPathWithThisLayerFirst() {
  return std::string("VK_LAYER_PATH=") + SYSTRACE_LAYER_DIR + ":" + SYSTRACE_SYSTEM_LAYER_DIR;
}

std::string InstanceLayers(const std::vector<std::string>& layers) {
  std::string joined = "VK_INSTANCE_LAYERS=";
  for (size_t i = 0; i < layers.size(); ++i) joined += (i ? ":" : "") + layers[i];
  return joined;
}

// A temporary folder, removed with everything in it.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    char pattern[] = "/tmp/systrace-layers-XXXXXX";
    if (mkdtemp(pattern)) path_ = pattern;
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Every file of a folder by name, with its bytes.
std::map<std::string, std::string> FilesIn(const std::string& folder) {
  std::map<std::string, std::string> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files[entry.path().filename().string()] = bytes.str();
  }
  return files;
}

// The report's list of layers with each one's instance and device extensions.
std::string LayersSection(const std::string& report) {
  size_t start = report.find("Layers: count");
  if (start == std::string::npos) return "";
  size_t end = std::string::npos;
  for (const char* next : {"\nPresentable Surfaces:", "\nDevice Groups:", "\nDevice Properties and Extensions:"})
    end = std::min(end, report.find(next, start));
  return report.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

using BesideOtherLayers = RealClients;

// The loader asks a name it does not know of the first layer that offers a
// physical-device lookup, handing it the handle the top layer made.
TEST_F(BesideOtherLayers, UnknownCommandNamesAnswerNullWithValidationBelow) {
  ClientRun run = RunWith({SYSTRACE_UNKNOWN_COMMAND_LOOKUP, kLayer, kValidationLayer},
                          {LayerPathWithThisLayerFirst()});
  ExpectCompleted(run);
  std::vector<std::string> names = CheckMarkers(run);
  EXPECT_NE(std::find(names.begin(), names.end(), "vkDestroyInstance"), names.end());
}

TEST_F(BesideOtherLayers, ReplayedCaptureDrawsTheSameFramesUnderTheLayer) {
  const std::string display = "DISPLAY=" + Display();
  TemporaryFolder folder;
  ASSERT_NE(folder.path(), "");
  const std::string capture = folder.path() + "/cube.gfxr";
  ClientRun captured = RunWith({Program(SYSTRACE_VKCUBE), "--c", std::to_string(kCapturedFrames)},
                               {display, InstanceLayers({kCaptureLayer}), "GFXRECON_CAPTURE_FILE=" + capture,
                                "GFXRECON_CAPTURE_FILE_TIMESTAMP=false"},
                               /*loadsLayer=*/false);
  ExpectCompleted(captured);
  ASSERT_TRUE(std::filesystem::exists(capture)) << captured.output << captured.errors;

  // One replay into its own screenshot folder; `layers` are enabled through the loader.
  auto replay = [&](const std::string& name, const std::vector<std::string>& layers, bool validate) {
    std::string screenshots = folder.path() + "/" + name;
    std::filesystem::create_directory(screenshots);
    std::vector<std::string> argv = {Program(SYSTRACE_GFXRECON_REPLAY), "--screenshot-all", "--screenshot-dir",
                                     screenshots};
    if (validate) argv.push_back("--validate");
    argv.push_back(capture);
    EXPECT_TRUE(systrace_test::ResetTraceMarkerFile());
    ClientRun run = RunWith(argv, {display, LayerPathWithThisLayerFirst(), InstanceLayers(layers)});
    ExpectCompleted(run);
    return std::make_pair(run, FilesIn(screenshots));
  };

  const std::map<std::string, std::string> expected = replay("plain", {}, false).second;
  ASSERT_EQ(expected.size(), size_t{kCapturedFrames});
  for (bool validate : {false, true}) {
    SCOPED_TRACE(validate ? "with validation below the layer" : "the layer alone");
    const auto [run, screenshots] = replay(validate ? "validated" : "layered", {kLayer}, validate);
    EXPECT_TRUE(screenshots == expected) << screenshots.size() << " screenshots differ from the "
                                         << expected.size() << " of the replay without the layer";
    std::vector<std::string> names = CheckMarkers(run);
    EXPECT_EQ(std::count(names.begin(), names.end(), "vkQueuePresentKHR"), kCapturedFrames);
    EXPECT_NE(std::find(names.begin(), names.end(), "vkDestroyInstance"), names.end());
  }
}

// Queries of another layer's device extensions pass through this layer to that layer.
TEST_F(BesideOtherLayers, VulkaninfoShowsTheOtherLayersDeviceExtensions) {
  const std::vector<std::string> argv = {Program(SYSTRACE_VULKANINFO)};
  ClientRun without = RunWith(argv, {LayerPathWithThisLayerFirst(), InstanceLayers({kValidationLayer})});
  ExpectCompleted(without);
  const std::string layers = LayersSection(without.output);
  // The validation layer offers device extensions of its own.
  ASSERT_NE(layers.find("VK_EXT_debug_marker"), std::string::npos) << without.output;
  ASSERT_TRUE(systrace_test::ResetTraceMarkerFile());
  ClientRun with = RunWith(argv, {LayerPathWithThisLayerFirst(), InstanceLayers({kLayer, kValidationLayer})});
  ExpectCompleted(with);
  EXPECT_EQ(LayersSection(with.output), layers);
  CheckMarkers(with);
}

}  // namespace
