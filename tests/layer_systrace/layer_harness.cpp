/*
 * Builds a set of wrapped handles through the layer's own entry points, with the mock as the layer
 * below, and takes it down again. The create infos point to link structures kept in the fixture,
 * which lead the layer to the mock's lookup functions. Once the instance exists its trace
 * descriptor is swapped for one on a memory file, so later markers can be read back. Setup ends by
 * clearing the record, so a test sees only its own calls.
 */
#include "layer_harness.h"

#include <sys/mman.h>
#include <unistd.h>

#include "private_trace_mount.h"
#include "wrapper_records.h"

void LayerHarness::SetUp() {
  mock::Reset();
  markerFile_ = memfd_create("systrace-markers", 0);
  ASSERT_GE(markerFile_, 0);
  sink_.readFd = markerFile_;
  // The instance's own file, when there is one to open, only receives the creation markers.
  if (systrace_test::EnterPrivateTraceMount().empty()) systrace_test::ResetTraceMarkerFile();

  VkInstanceCreateInfo instanceInfo = InstanceCreateInfo();
  ASSERT_EQ(vkCreateInstance(&instanceInfo, nullptr, &instance_), VK_SUCCESS);
  // Has to follow creation, because the record and its descriptor do not exist earlier. The sink
  // is attached only after the swap.
  SendMarkersToSink(instance_);
  mock::Mock().sink = &sink_;

  // Matches the size of physical_. Success, as opposed to VK_INCOMPLETE, also says that the list
  // fitted.
  uint32_t count = 2;
  ASSERT_EQ(InstanceCommand<PFN_vkEnumeratePhysicalDevices>("vkEnumeratePhysicalDevices")(instance_, &count, physical_),
            VK_SUCCESS);
  VkDeviceCreateInfo deviceInfo = DeviceCreateInfo();
  ASSERT_EQ(InstanceCommand<PFN_vkCreateDevice>("vkCreateDevice")(physical_[0], &deviceInfo, nullptr, &device_),
            VK_SUCCESS);
  DeviceCommand<PFN_vkGetDeviceQueue>("vkGetDeviceQueue")(device_, 0, 0, &queue_);
  VkCommandBufferAllocateInfo allocateInfo{};
  allocateInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  allocateInfo.commandPool = pool_;
  allocateInfo.commandBufferCount = 2;
  ASSERT_EQ(
      DeviceCommand<PFN_vkAllocateCommandBuffers>("vkAllocateCommandBuffers")(device_, &allocateInfo, commandBuffers_),
      VK_SUCCESS);
  // Setup left markers, calls and loader data behind; tests that expect exactly one call rely on
  // their removal.
  sink_.TakeNew();
  mock::Mock().calls.clear();
  mock::Mock().loaderData.clear();
}

void LayerHarness::TearDown() {
  // Command buffers and queues still held go with the device.
  if (device_) DeviceCommand<PFN_vkDestroyDevice>("vkDestroyDevice")(device_, nullptr);
  // Children go before their parent, so the instance comes after the device. The null checks
  // matter because TearDown also runs when an assertion stopped SetUp halfway.
  if (instance_) InstanceCommand<PFN_vkDestroyInstance>("vkDestroyInstance")(instance_, nullptr);
  // The mock must let go of sink_ before the file closes and the fixture is destroyed.
  mock::Mock().sink = nullptr;
  if (markerFile_ >= 0) close(markerFile_);
}

// The result points into the fixture's members, so it is good until the next call or the end of
// the fixture. The link is filled in anew each time because a layer customarily moves pLayerInfo
// on to the next link while it creates.
VkInstanceCreateInfo LayerHarness::InstanceCreateInfo() {
  instanceLink_ = {};
  instanceLink_.pfnNextGetInstanceProcAddr = &mock::GetInstanceProcAddr;
  instanceLink_.pfnNextGetPhysicalDeviceProcAddr = &mock::GetPhysicalDeviceProcAddr;
  instanceLinkInfo_ = {};
  instanceLinkInfo_.sType = VK_STRUCTURE_TYPE_LOADER_INSTANCE_CREATE_INFO;
  instanceLinkInfo_.function = VK_LAYER_LINK_INFO;
  instanceLinkInfo_.u.pLayerInfo = &instanceLink_;
  VkInstanceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  info.pNext = &instanceLinkInfo_;
  return info;
}

VkDeviceCreateInfo LayerHarness::DeviceCreateInfo() {
  deviceLink_ = {};
  deviceLink_.pfnNextGetInstanceProcAddr = &mock::GetInstanceProcAddr;
  // The instance lookup is in the device link as well, since a layer finds the next vkCreateDevice
  // through it.
  deviceLink_.pfnNextGetDeviceProcAddr = &mock::GetDeviceProcAddr;
  deviceLinkInfo_ = {};
  deviceLinkInfo_.sType = VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO;
  deviceLinkInfo_.function = VK_LAYER_LINK_INFO;
  deviceLinkInfo_.u.pLayerInfo = &deviceLink_;
  loaderDataInfo_ = {};
  loaderDataInfo_.sType = VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO;
  loaderDataInfo_.function = VK_LOADER_DATA_CALLBACK;
  loaderDataInfo_.u.pfnSetDeviceLoaderData = &mock::SetDeviceLoaderData;
  // The chain runs from the create info to the link and then to the callback. Both structures have
  // the same sType, so the layer has to tell them apart by their function field.
  deviceLinkInfo_.pNext = &loaderDataInfo_;
  VkDeviceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  info.pNext = &deviceLinkInfo_;
  return info;
}

// Gives the instance a duplicate of its own, which the layer can close on destruction while
// markerFile_ stays open for reading. The old descriptor is closed first so it does not leak.
void LayerHarness::SendMarkersToSink(VkInstance instance) {
  auto* record = reinterpret_cast<systrace::SystraceInstance*>(instance);
  if (record->traceFd >= 0) close(record->traceFd);
  record->traceFd = dup(markerFile_);
}

// In process 1234, vkQueueSubmit gives "B|1234|vkQueueSubmit" and a newline. The process id is
// read at each call.
std::string LayerHarness::BeginMarker(const std::string& name) {
  return "B|" + std::to_string(getpid()) + "|" + name + "\n";
}

// Only the five handle types specialized here can be used; the general template has no body, so
// another type would fail to link.
template <>
VkInstance LayerHarness::Wrapper<VkInstance>() { return instance_; }
template <>
VkPhysicalDevice LayerHarness::Wrapper<VkPhysicalDevice>() { return physical_[0]; }
template <>
VkDevice LayerHarness::Wrapper<VkDevice>() { return device_; }
template <>
VkQueue LayerHarness::Wrapper<VkQueue>() { return queue_; }
template <>
VkCommandBuffer LayerHarness::Wrapper<VkCommandBuffer>() { return commandBuffers_[0]; }

// A real handle is the address of the mock's object. The indexes must agree with Wrapper:
// physical_[0] stands for physical[0], queue 0 of family 0 for queues[0], and commandBuffers_[0]
// for commandBuffers[0].
template <>
VkInstance LayerHarness::Real<VkInstance>() { return reinterpret_cast<VkInstance>(&mock::Mock().instance); }
template <>
VkPhysicalDevice LayerHarness::Real<VkPhysicalDevice>() {
  return reinterpret_cast<VkPhysicalDevice>(&mock::Mock().physical[0]);
}
template <>
VkDevice LayerHarness::Real<VkDevice>() { return reinterpret_cast<VkDevice>(&mock::Mock().device); }
template <>
VkQueue LayerHarness::Real<VkQueue>() { return reinterpret_cast<VkQueue>(&mock::Mock().queues[0]); }
template <>
VkCommandBuffer LayerHarness::Real<VkCommandBuffer>() {
  return reinterpret_cast<VkCommandBuffer>(&mock::Mock().commandBuffers[0]);
}
