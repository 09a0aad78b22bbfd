// The two device commands with the driver package's own vendor suffix. The public
// Vulkan headers do not declare them, so the layer gives them their signatures here;
// it only passes their arguments on.
#ifndef SYSTRACE_TSL_VENDOR_COMMANDS_H
#define SYSTRACE_TSL_VENDOR_COMMANDS_H

#include <vulkan/vulkan.h>

#ifdef __cplusplus
extern "C" {
#endif

// Wraps memory exported by another process or device (a file descriptor) as device memory.
typedef VkResult(VKAPI_PTR* PFN_vkImportMemoryTSL)(VkDevice device, int fd,
                                                   VkDeviceSize allocationSize,
                                                   uint32_t memoryTypeIndex,
                                                   VkDeviceMemory* pMemory);

// Creates an image over imported memory at the given offset.
typedef VkResult(VKAPI_PTR* PFN_vkImportImageTSL)(VkDevice device,
                                                  const VkImageCreateInfo* pCreateInfo,
                                                  VkDeviceMemory memory,
                                                  VkDeviceSize memoryOffset, VkImage* pImage);

#ifdef __cplusplus
}
#endif

#endif
