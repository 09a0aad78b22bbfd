// The commands that create, hand out, translate and release the layer's wrappers.
// Each reaches the next layer through its tracing wrapper.
#ifndef SYSTRACE_WRAPPING_COMMANDS_H
#define SYSTRACE_WRAPPING_COMMANDS_H

#include <vulkan/vulkan.h>

namespace systrace {

// Devices reach the trace descriptor through this instance's record, so they must be destroyed
// first; the physical-device wrappers go with the record.
VKAPI_ATTR void VKAPI_CALL Wrap_vkDestroyInstance(VkInstance instance, const VkAllocationCallbacks* pAllocator);
// One wrapper exists per real physical device, so repeated calls, and the group enumeration, give
// equal handles.
VKAPI_ATTR VkResult VKAPI_CALL Wrap_vkEnumeratePhysicalDevices(VkInstance instance, uint32_t* pPhysicalDeviceCount,
                                                               VkPhysicalDevice* pPhysicalDevices);
VKAPI_ATTR VkResult VKAPI_CALL Wrap_vkCreateDevice(VkPhysicalDevice physicalDevice,
                                                   const VkDeviceCreateInfo* pCreateInfo,
                                                   const VkAllocationCallbacks* pAllocator, VkDevice* pDevice);

// Queue and command-buffer wrappers share the device's table, so none may be used after this.
VKAPI_ATTR void VKAPI_CALL Wrap_vkDestroyDevice(VkDevice device, const VkAllocationCallbacks* pAllocator);
// Asking again for the same queue yields the same wrapper, also through vkGetDeviceQueue2.
VKAPI_ATTR void VKAPI_CALL Wrap_vkGetDeviceQueue(VkDevice device, uint32_t queueFamilyIndex, uint32_t queueIndex,
                                                 VkQueue* pQueue);
VKAPI_ATTR VkResult VKAPI_CALL Wrap_vkAllocateCommandBuffers(VkDevice device,
                                                             const VkCommandBufferAllocateInfo* pAllocateInfo,
                                                             VkCommandBuffer* pCommandBuffers);
// Vulkan allows null entries in the array, and those have no wrapper to read.
VKAPI_ATTR void VKAPI_CALL Wrap_vkFreeCommandBuffers(VkDevice device, VkCommandPool commandPool,
                                                     uint32_t commandBufferCount,
                                                     const VkCommandBuffer* pCommandBuffers);
// Destroying a pool implicitly frees its command buffers with no vkFreeCommandBuffers call, so
// their wrappers are found by their pool field.
VKAPI_ATTR void VKAPI_CALL Wrap_vkDestroyCommandPool(VkDevice device, VkCommandPool commandPool,
                                                     const VkAllocationCallbacks* pAllocator);
// The tracer swaps only the queue; command buffers nested in the const submits need translating
// separately.
VKAPI_ATTR VkResult VKAPI_CALL Wrap_vkQueueSubmit(VkQueue queue, uint32_t submitCount, const VkSubmitInfo* pSubmits,
                                                  VkFence fence);
VKAPI_ATTR void VKAPI_CALL Wrap_vkCmdExecuteCommands(VkCommandBuffer commandBuffer, uint32_t commandBufferCount,
                                                     const VkCommandBuffer* pCommandBuffers);

}  // namespace systrace

#endif
