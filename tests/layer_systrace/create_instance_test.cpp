// Instance creation and destruction, and the trace-marker file behind them. The file
// cases run in a private mount namespace where the fixed path can be made to exist.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "allocation_failure.h"
#include "layer_harness.h"
#include "private_trace_mount.h"

namespace {

using systrace_test::AllocationFailure;

// The count includes "." and ".." and the descriptor opendir itself uses. That surplus is the same
// on each call, so only a comparison of two counts means something.
int OpenDescriptors() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir)) ++count;
    closedir(dir);
  }
  return count;
}

// Replaces the base SetUp, so a test starts with no instance and makes its own; from the harness
// it uses the create info and the marker text.
class InstanceLifetime : public LayerHarness {
 protected:
  void SetUp() override { mock::Reset(); }
  // The mock holds a pointer to fileSink_, a member of this fixture, and must drop it before the
  // fixture goes.
  void TearDown() override { mock::Mock().sink = nullptr; }

  void RequireTraceMount() {
    const std::string& failure = systrace_test::EnterPrivateTraceMount();
    if (!failure.empty()) GTEST_SKIP() << "needs a private mount namespace (run as root): " << failure;
  }
  // The mock reads what was written before each call from the trace-marker file itself.
  void ReadMarkersFromTraceFile() {
    // The file has to exist before the open below, which does not create it.
    ASSERT_TRUE(systrace_test::ResetTraceMarkerFile());
    if (fileSink_.readFd >= 0) close(fileSink_.readFd);
    fileSink_ = {};
    fileSink_.readFd = open(systrace_test::kTraceMarkerPath, O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fileSink_.readFd, 0);
    mock::Mock().sink = &fileSink_;
  }
  ~InstanceLifetime() override {
    if (fileSink_.readFd >= 0) close(fileSink_.readFd);
  }
  VkInstance Create() {
    VkInstanceCreateInfo info = InstanceCreateInfo();
    VkInstance instance = VK_NULL_HANDLE;
    EXPECT_EQ(vkCreateInstance(&info, nullptr, &instance), VK_SUCCESS);
    return instance;
  }
  static void Destroy(VkInstance instance) {
    reinterpret_cast<PFN_vkDestroyInstance>(vkGetInstanceProcAddr(instance, "vkDestroyInstance"))(instance, nullptr);
  }
  // Any traced instance-level command.
  static void Trace(VkInstance instance) {
    // This command needs no create info and takes a null surface, so an instance is enough to call
    // it.
    auto command = reinterpret_cast<PFN_vkDestroySurfaceKHR>(vkGetInstanceProcAddr(instance, "vkDestroySurfaceKHR"));
    command(instance, VK_NULL_HANDLE, nullptr);
  }

  mock::MarkerSink fileSink_;
};

TEST_F(InstanceLifetime, CreationIsTracedOnceTheFileIsOpenAndDestructionBeforeItCloses) {
  RequireTraceMount();
  ReadMarkersFromTraceFile();
  VkInstance instance = Create();
  ASSERT_EQ(mock::Mock().calls.size(), 1u);
  EXPECT_EQ(mock::Mock().calls[0].name, "vkCreateInstance");
  // The begin marker was already in the file when the mock got the call, so the layer must have
  // opened the file before passing creation on.
  EXPECT_EQ(mock::Mock().calls[0].markersBefore, BeginMarker("vkCreateInstance"));
  EXPECT_EQ(fileSink_.TakeNew(), "E\n");
  // The first word of a dispatchable handle belongs to the loader, so the wrapper has to carry the
  // same dispatch pointer as the real instance.
  EXPECT_EQ(reinterpret_cast<void* const*>(instance)[0], mock::Mock().instance.loaderDispatch);

  Destroy(instance);
  EXPECT_EQ(mock::Mock().calls.back().markersBefore, BeginMarker("vkDestroyInstance"));
  EXPECT_EQ(mock::Mock().calls.back().args[0], reinterpret_cast<uintptr_t>(&mock::Mock().instance));
  // The end marker arrives although the instance is gone: it was written before the descriptor
  // closed.
  EXPECT_EQ(fileSink_.TakeNew(), "E\n");
}

TEST_F(InstanceLifetime, TwoInstancesHaveTheirOwnDescriptors) {
  RequireTraceMount();
  ReadMarkersFromTraceFile();
  VkInstance first = Create();
  VkInstance second = Create();
  Destroy(first);
  // Drops what the two creations and the first destruction wrote, so the checks below see the
  // markers of one command. If both instances shared a descriptor, destroying the first would have
  // silenced the second.
  fileSink_.TakeNew();
  Trace(second);
  EXPECT_EQ(mock::Mock().calls.back().markersBefore, BeginMarker("vkDestroySurfaceKHR"));
  EXPECT_EQ(fileSink_.TakeNew(), "E\n");
  Destroy(second);
}

TEST_F(InstanceLifetime, WithoutTheFileTheMessageIsPrintedAndCommandsStillWork) {
  RequireTraceMount();
  ASSERT_TRUE(systrace_test::RemoveTraceMarkerFile());
  testing::internal::CaptureStdout();
  VkInstance instance = Create();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Can't open /sys/kernel/debug/tracing/trace_marker");
  // Removes the recorded creation so that the traced command is the only call left to count.
  mock::Mock().calls.clear();
  Trace(instance);
  ASSERT_EQ(mock::Mock().calls.size(), 1u);
  EXPECT_EQ(mock::Mock().calls[0].name, "vkDestroySurfaceKHR");
  Destroy(instance);
  EXPECT_NE(access(systrace_test::kTraceMarkerPath, F_OK), 0);  // nothing created there
}

TEST_F(InstanceLifetime, FailuresKeepNothing) {
  const int descriptors = OpenDescriptors();
  // A recognisable value that is never dereferenced: a failed creation must leave the caller's
  // variable as it was.
  VkInstance untouched = reinterpret_cast<VkInstance>(uintptr_t{0x1D});

  VkInstanceCreateInfo withoutLink{};
  withoutLink.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  EXPECT_EQ(vkCreateInstance(&withoutLink, nullptr, &untouched), VK_ERROR_INITIALIZATION_FAILED);

  for (int succeeding : {0, 1}) {  // the record, then its table
    // The guard ends with each round, so the next one arms a fresh count: 0 fails the first
    // allocation, 1 lets one pass and fails the second.
    VkInstanceCreateInfo info = InstanceCreateInfo();
    AllocationFailure failure(succeeding);
    EXPECT_EQ(vkCreateInstance(&info, nullptr, &untouched), VK_ERROR_OUT_OF_HOST_MEMORY);
  }
  // None of the three failures so far got as far as the next layer.
  EXPECT_TRUE(mock::Mock().calls.empty());

  mock::Mock().createInstanceResult = VK_ERROR_INCOMPATIBLE_DRIVER;
  // This test does not ask for the trace mount, so the layer may print its message about the
  // missing file; capturing keeps it out of the test output.
  testing::internal::CaptureStdout();
  VkInstanceCreateInfo info = InstanceCreateInfo();
  EXPECT_EQ(vkCreateInstance(&info, nullptr, &untouched), VK_ERROR_INCOMPATIBLE_DRIVER);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(untouched, reinterpret_cast<VkInstance>(uintptr_t{0x1D}));
  EXPECT_EQ(OpenDescriptors(), descriptors);  // the trace-marker file was closed again
}

}  // namespace
