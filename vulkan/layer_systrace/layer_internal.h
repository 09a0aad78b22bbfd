// Internal entry points shared between the layer's source files.
#ifndef SYSTRACE_LAYER_INTERNAL_H
#define SYSTRACE_LAYER_INTERNAL_H

#include <vulkan/vulkan.h>

namespace systrace {

// The body of the exported vkCreateInstance.
VkResult CreateInstance(const VkInstanceCreateInfo* pCreateInfo, const VkAllocationCallbacks* pAllocator,
                        VkInstance* pInstance);

// The name lookups behind the two exported GetProcAddr functions.
PFN_vkVoidFunction LookupInstanceCommand(VkInstance instance, const char* pName);
PFN_vkVoidFunction LookupDeviceCommand(VkDevice device, const char* pName);
// The lookup the loader makes for physical-device commands it does not know.
PFN_vkVoidFunction LookupPhysicalDeviceCommand(VkInstance instance, const char* pName);

}  // namespace systrace

#endif
