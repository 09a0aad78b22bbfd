// The untraced commands with handles to translate beyond their first argument
// (unwrapping_commands.def). Each gets the next layer's function for the name the
// caller asked for, and the caller's arguments; none writes markers.
#ifndef SYSTRACE_UNWRAPPING_COMMANDS_H
#define SYSTRACE_UNWRAPPING_COMMANDS_H

#include <vulkan/vulkan.h>

namespace systrace {

// Hands out the same physical-device wrappers as vkEnumeratePhysicalDevices.
VkResult EnumeratePhysicalDeviceGroups(PFN_vkEnumeratePhysicalDeviceGroups next, VkInstance instance,
                                       uint32_t* pPhysicalDeviceGroupCount,
                                       VkPhysicalDeviceGroupProperties* pPhysicalDeviceGroupProperties);

// Hands out the same queue wrapper as vkGetDeviceQueue.
void GetDeviceQueue2(PFN_vkGetDeviceQueue2 next, VkDevice device, const VkDeviceQueueInfo2* pQueueInfo,
                     VkQueue* pQueue);

// Passes the command buffers of the submits on unwrapped.
VkResult QueueSubmit2(PFN_vkQueueSubmit2 next, VkQueue queue, uint32_t submitCount, const VkSubmitInfo2* pSubmits,
                      VkFence fence);

// An object of a dispatchable type is one of the layer's wrappers: its real handle is passed on.
VkResult SetPrivateData(PFN_vkSetPrivateData next, VkDevice device, VkObjectType objectType, uint64_t objectHandle,
                        VkPrivateDataSlot privateDataSlot, uint64_t data);
void GetPrivateData(PFN_vkGetPrivateData next, VkDevice device, VkObjectType objectType, uint64_t objectHandle,
                    VkPrivateDataSlot privateDataSlot, uint64_t* pData);
VkResult SetDebugUtilsObjectName(PFN_vkSetDebugUtilsObjectNameEXT next, VkDevice device,
                                 const VkDebugUtilsObjectNameInfoEXT* pNameInfo);
VkResult SetDebugUtilsObjectTag(PFN_vkSetDebugUtilsObjectTagEXT next, VkDevice device,
                                const VkDebugUtilsObjectTagInfoEXT* pTagInfo);

}  // namespace systrace

#endif
