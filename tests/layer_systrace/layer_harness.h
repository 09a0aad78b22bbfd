// An instance, two physical devices, a device, a queue and two command buffers made
// through the layer over the mock next layer, with the markers going to a memory file.
#ifndef SYSTRACE_TEST_LAYER_HARNESS_H
#define SYSTRACE_TEST_LAYER_HARNESS_H

#include <gtest/gtest.h>
#include <vulkan/vk_layer.h>
#include <vulkan/vulkan.h>

#include <string>

#include "mock_next_layer.h"

class LayerHarness : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The loader's link information for a create info.
  VkInstanceCreateInfo InstanceCreateInfo();
  VkDeviceCreateInfo DeviceCreateInfo();

  // Points the instance's markers at the memory file.
  void SendMarkersToSink(VkInstance instance);
  static std::string BeginMarker(const std::string& name);

  template <typename Fn>
  Fn InstanceCommand(const char* name) {
    return reinterpret_cast<Fn>(vkGetInstanceProcAddr(instance_, name));
  }
  template <typename Fn>
  Fn DeviceCommand(const char* name) {
    return reinterpret_cast<Fn>(vkGetDeviceProcAddr(device_, name));
  }

  // The wrapper this fixture holds for a handle type, and the mock's real handle behind it.
  template <typename H>
  H Wrapper();
  template <typename H>
  H Real();

  mock::MarkerSink sink_;
  int markerFile_ = -1;
  VkLayerInstanceLink instanceLink_{};
  VkLayerInstanceCreateInfo instanceLinkInfo_{};
  VkLayerDeviceLink deviceLink_{};
  VkLayerDeviceCreateInfo deviceLinkInfo_{};
  VkLayerDeviceCreateInfo loaderDataInfo_{};
  VkInstance instance_ = VK_NULL_HANDLE;
  VkPhysicalDevice physical_[2]{};
  VkDevice device_ = VK_NULL_HANDLE;
  VkQueue queue_ = VK_NULL_HANDLE;
  VkCommandPool pool_ = reinterpret_cast<VkCommandPool>(uintptr_t{0xC0010});
  VkCommandBuffer commandBuffers_[2]{};
};

template <>
VkInstance LayerHarness::Wrapper<VkInstance>();
template <>
VkInstance LayerHarness::Real<VkInstance>();
template <>
VkPhysicalDevice LayerHarness::Wrapper<VkPhysicalDevice>();
template <>
VkPhysicalDevice LayerHarness::Real<VkPhysicalDevice>();
template <>
VkDevice LayerHarness::Wrapper<VkDevice>();
template <>
VkDevice LayerHarness::Real<VkDevice>();
template <>
VkQueue LayerHarness::Wrapper<VkQueue>();
template <>
VkQueue LayerHarness::Real<VkQueue>();
template <>
VkCommandBuffer LayerHarness::Wrapper<VkCommandBuffer>();
template <>
VkCommandBuffer LayerHarness::Real<VkCommandBuffer>();

#endif
