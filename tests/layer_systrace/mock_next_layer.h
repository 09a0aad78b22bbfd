// A next layer that records every call it gets: its name, the arguments as bit
// patterns, and the markers written before it was called. The dispatchable handles
// it gives out are fake objects whose first word plays the loader's dispatch word.
#ifndef SYSTRACE_TEST_MOCK_NEXT_LAYER_H
#define SYSTRACE_TEST_MOCK_NEXT_LAYER_H

#include <vulkan/vulkan.h>

#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace mock {

struct RealHandle {
  void* loaderDispatch;
  int serial;
};

// New bytes of a file the layer writes markers to, read through a descriptor of our own.
struct MarkerSink {
  int readFd = -1;
  long long offset = 0;
  std::string TakeNew();
};

struct Call {
  std::string name;
  std::vector<uint64_t> args;
  std::string markersBefore;
  std::vector<uint64_t> arrays;  // contents of handle arrays and submit infos, where recorded
};

struct State {
  std::vector<Call> calls;
  MarkerSink* sink = nullptr;
  std::set<std::string> missing;  // commands this next layer does not have
  // Physical-device commands the next layer has beyond the registry's.
  std::set<std::string> extraPhysicalDeviceCommands;
  VkResult createInstanceResult = VK_SUCCESS;
  VkResult createDeviceResult = VK_SUCCESS;
  VkResult allocateCommandBuffersResult = VK_SUCCESS;
  RealHandle instance{}, physical[2]{}, device{}, queues[2]{};
  std::deque<RealHandle> commandBuffers;
  std::vector<std::pair<uint64_t, uint64_t>> loaderData;  // (device, object) of each loader-data call
  int deviceCreations = 0;
  int commandBufferAllocations = 0;
};

State& Mock();
void Reset();

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetInstanceProcAddr(VkInstance instance, const char* pName);
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetDeviceProcAddr(VkDevice device, const char* pName);
// The loader's physical-device lookup below the layer; recorded as a call.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetPhysicalDeviceProcAddr(VkInstance instance, const char* pName);
// The loader's device-loader-data callback.
VKAPI_ATTR VkResult VKAPI_CALL SetDeviceLoaderData(VkDevice device, void* object);

}  // namespace mock

#endif
