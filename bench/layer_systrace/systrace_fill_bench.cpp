// Cost of the trace-marker layer on a cheap command: records vkCmdFillBuffer calls into
// one command buffer without the layer, with it (markers to a file on a tmpfs standing
// at the trace-marker path) and with its markers off, and times the two marker write
// calls alone on the same file. To show where the overhead goes it also times the
// layer's marker functions, snprintf and getpid alone and around the driver's own calls.
// Rounds of the different measurements alternate, pinned to one core; each figure is
// the median of its rounds. The goal: the layer's overhead per call at most 1.15 times
// the two writes alone, printed as that ratio.
//
// Needs root: the tmpfs is mounted in a private mount namespace over /sys/kernel/debug.
// The layer is found through VK_LAYER_PATH (the bench_layer_systrace target sets it).
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "trace_marker.h"

namespace {

constexpr const char kTraceMarkerPath[] = "/sys/kernel/debug/tracing/trace_marker";
constexpr int kCalls = 200000;
constexpr int kRounds = 15;
constexpr double kGoalRatio = 1.15;

bool EnterPrivateTraceMount() {
  if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("systrace-bench", "/sys/kernel/debug", "tmpfs", 0, "size=1g") != 0 ||
      mkdir("/sys/kernel/debug/tracing", 0755) != 0) {
    std::fprintf(stderr, "cannot set up a private tmpfs at %s (run as root): %s\n", kTraceMarkerPath,
                 std::strerror(errno));
    return false;
  }
  return true;
}

void ResetMarkerFile() {
  int fd = open(kTraceMarkerPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) close(fd);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Nanoseconds per call of one round of `body`, which runs kCalls calls.
double TimeRound(const std::function<void()>& body, const std::function<void()>& beforeRound) {
  beforeRound();
  auto start = std::chrono::steady_clock::now();
  body();
  auto stop = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(stop - start).count() / kCalls;
}

// Keeps the measurements off other cores' caches and clocks.
void PinToCurrentCore() {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  if (sched_setaffinity(0, sizeof one, &one) != 0) std::perror("sched_setaffinity");
}

// One instance, device, buffer and primary command buffer, with or without the layer.
class Recorder {
 public:
  explicit Recorder(bool withLayer) {
    const char* layer = "VK_LAYER_TSL_systrace";
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.apiVersion = VK_API_VERSION_1_0;
    VkInstanceCreateInfo instanceInfo{};
    instanceInfo.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    instanceInfo.pApplicationInfo = &app;
    instanceInfo.enabledLayerCount = withLayer ? 1 : 0;
    instanceInfo.ppEnabledLayerNames = &layer;
    ok_ = vkCreateInstance(&instanceInfo, nullptr, &instance_) == VK_SUCCESS;
    uint32_t count = 1;
    ok_ = ok_ && vkEnumeratePhysicalDevices(instance_, &count, &physical_) >= 0 && count == 1;
    if (!ok_) return;
    float priority = 1.0f;
    VkDeviceQueueCreateInfo queue{};
    queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queue.queueCount = 1;
    queue.pQueuePriorities = &priority;
    VkDeviceCreateInfo deviceInfo{};
    deviceInfo.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    deviceInfo.queueCreateInfoCount = 1;
    deviceInfo.pQueueCreateInfos = &queue;
    ok_ = vkCreateDevice(physical_, &deviceInfo, nullptr, &device_) == VK_SUCCESS;
    VkBufferCreateInfo bufferInfo{};
    bufferInfo.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bufferInfo.size = 4096;
    bufferInfo.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    ok_ = ok_ && vkCreateBuffer(device_, &bufferInfo, nullptr, &buffer_) == VK_SUCCESS;
    VkCommandPoolCreateInfo poolInfo{};
    poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    ok_ = ok_ && vkCreateCommandPool(device_, &poolInfo, nullptr, &pool_) == VK_SUCCESS;
    VkCommandBufferAllocateInfo allocateInfo{};
    allocateInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    allocateInfo.commandPool = pool_;
    allocateInfo.commandBufferCount = 1;
    ok_ = ok_ && vkAllocateCommandBuffers(device_, &allocateInfo, &commandBuffer_) == VK_SUCCESS;
    // The top of the device's chain: the layer's wrapper, or the driver's own function.
    fill_ = reinterpret_cast<PFN_vkCmdFillBuffer>(vkGetDeviceProcAddr(device_, "vkCmdFillBuffer"));
    ok_ = ok_ && fill_;
  }
  ~Recorder() {
    if (device_) {
      if (pool_) vkDestroyCommandPool(device_, pool_, nullptr);
      if (buffer_) vkDestroyBuffer(device_, buffer_, nullptr);
      vkDestroyDevice(device_, nullptr);
    }
    if (instance_) vkDestroyInstance(instance_, nullptr);
  }
  bool ok() const { return ok_; }

  // ns per vkCmdFillBuffer recording, one round.
  // With `markers`, the layer's marker functions write around each call from here.
  double MeasureRound(const systrace::SystraceInstance* markers = nullptr) {
    return TimeRound(
        [this, markers] {
          VkCommandBufferBeginInfo begin{};
          begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
          vkBeginCommandBuffer(commandBuffer_, &begin);
          if (markers) {
            for (int i = 0; i < kCalls; ++i) {
              systrace::TraceBegin(markers, "vkCmdFillBuffer", sizeof "vkCmdFillBuffer" - 1);
              fill_(commandBuffer_, buffer_, 0, 4096, static_cast<uint32_t>(i));
              systrace::TraceEnd(markers);
            }
          } else {
            for (int i = 0; i < kCalls; ++i) fill_(commandBuffer_, buffer_, 0, 4096, static_cast<uint32_t>(i));
          }
          vkEndCommandBuffer(commandBuffer_);
        },
        [this] {
          vkResetCommandBuffer(commandBuffer_, 0);
          ResetMarkerFile();
        });
  }

 private:
  bool ok_ = false;
  VkInstance instance_ = VK_NULL_HANDLE;
  VkPhysicalDevice physical_ = VK_NULL_HANDLE;
  VkDevice device_ = VK_NULL_HANDLE;
  VkBuffer buffer_ = VK_NULL_HANDLE;
  VkCommandPool pool_ = VK_NULL_HANDLE;
  VkCommandBuffer commandBuffer_ = VK_NULL_HANDLE;
  PFN_vkCmdFillBuffer fill_ = nullptr;
};

// The two write calls of one marker pair, on the same kind of file, without the layer;
// with `withFormatting` the begin marker is formatted with snprintf and getpid each time.
// The layer's own marker functions and getpid alone, in the same kind of loop, show
// where the layer's overhead goes.
class MarkerWrites {
 public:
  MarkerWrites() : fd_(open(kTraceMarkerPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644)) {
    length_ = std::snprintf(begin_, sizeof begin_, "B|%d|%s\n", static_cast<int>(getpid()), "vkCmdFillBuffer");
  }
  ~MarkerWrites() { close(fd_); }
  double MeasureRound(bool withFormatting) {
    return TimeRound(
        [&] {
          for (int i = 0; i < kCalls; ++i) {
            if (withFormatting)
              length_ =
                  std::snprintf(begin_, sizeof begin_, "B|%d|%s\n", static_cast<int>(getpid()), "vkCmdFillBuffer");
            if (write(fd_, begin_, static_cast<size_t>(length_)) < 0 || write(fd_, "E\n", 2) < 0) break;
          }
        },
        [] { ResetMarkerFile(); });
  }
  const systrace::SystraceInstance* Markers() {
    trace_.traceFd = fd_;
    return &trace_;
  }
  double MeasureLayerMarkersRound() {
    const systrace::SystraceInstance* trace = Markers();
    return TimeRound(
        [&] {
          for (int i = 0; i < kCalls; ++i) {
            systrace::TraceBegin(trace, "vkCmdFillBuffer", sizeof "vkCmdFillBuffer" - 1);
            systrace::TraceEnd(trace);
          }
        },
        [] { ResetMarkerFile(); });
  }
  static double MeasureGetpidRound() {
    return TimeRound(
        [] {
          for (int i = 0; i < kCalls; ++i) {
            pid_t pid = getpid();
            asm volatile("" : : "r"(pid));
          }
        },
        [] {});
  }

 private:
  int fd_;
  systrace::SystraceInstance trace_{};
  char begin_[256];
  int length_;
};

}  // namespace

int main() {
  if (!EnterPrivateTraceMount()) return 1;
  PinToCurrentCore();
  ResetMarkerFile();

  std::vector<double> without, withMarkers, markersAround, offMarkersAround, writes, formatted, layerMarkers, getpids, markersOff;
  {
    Recorder plain(false);
    if (!plain.ok()) return std::fprintf(stderr, "cannot set up Vulkan without the layer\n"), 1;
    Recorder traced(true);
    if (!traced.ok()) return std::fprintf(stderr, "cannot set up Vulkan with the layer (VK_LAYER_PATH?)\n"), 1;
    MarkerWrites alone;
    for (int round = 0; round < kRounds; ++round) {
      without.push_back(plain.MeasureRound());
      withMarkers.push_back(traced.MeasureRound());
      markersAround.push_back(plain.MeasureRound(alone.Markers()));
      writes.push_back(alone.MeasureRound(false));
      formatted.push_back(alone.MeasureRound(true));
      layerMarkers.push_back(alone.MeasureLayerMarkersRound());
      getpids.push_back(MarkerWrites::MeasureGetpidRound());
    }
  }
  unlink(kTraceMarkerPath);
  {
    Recorder traced(true);  // the layer prints that it cannot open the file
    std::printf("\n");
    if (!traced.ok()) return std::fprintf(stderr, "cannot set up Vulkan with the layer\n"), 1;
    // Its markers written around each call from here, while the layer's are off: what
    // the layer's own path costs when system calls come between the calls.
    MarkerWrites alone;
    for (int round = 0; round < kRounds; ++round) {
      markersOff.push_back(traced.MeasureRound());
      offMarkersAround.push_back(traced.MeasureRound(alone.Markers()));
    }
  }

  double plainCall = Median(without), tracedCall = Median(withMarkers), writesAlone = Median(writes);
  double overhead = tracedCall - plainCall;
  std::printf("vkCmdFillBuffer recording, %d calls a round, median of %d rounds, one core (ns per call)\n", kCalls,
              kRounds);
  std::printf("  without the layer                 %8.1f\n", plainCall);
  std::printf("  with the layer, markers to tmpfs  %8.1f   overhead %8.1f\n", tracedCall, overhead);
  std::printf("  with the layer, markers off       %8.1f   overhead %8.1f\n", Median(markersOff),
              Median(markersOff) - plainCall);
  std::printf("  no layer, the layer's markers      %8.1f   overhead %8.1f\n", Median(markersAround),
              Median(markersAround) - plainCall);
  std::printf("  markers off, the layer's markers   %8.1f   overhead %8.1f\n", Median(offMarkersAround),
              Median(offMarkersAround) - plainCall);
  std::printf("    (the last two: written around each call from here)\n");
  std::printf("  the two write calls alone         %8.1f\n", writesAlone);
  std::printf("  snprintf + getpid + two writes    %8.1f\n", Median(formatted));
  std::printf("  the layer's two markers alone     %8.1f\n", Median(layerMarkers));
  std::printf("  getpid alone                      %8.1f\n", Median(getpids));
  std::printf("overhead / two writes alone: %.3f (goal at most %.2f)\n", overhead / writesAlone, kGoalRatio);
  return 0;
}
