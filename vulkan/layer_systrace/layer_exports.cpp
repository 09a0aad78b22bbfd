// The functions the loader finds the layer by; nothing else is exported.
#include <string.h>

#include "layer_internal.h"
#include "wrapper_records.h"

#define SYSTRACE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const VkLayerProperties kSystraceLayerProperties = {
    "VK_LAYER_TSL_systrace",
    0,  // spec version: the plain number 0
    1,  // implementation version
    "TSL systrace: Adds function calls to systrace",
};

VkResult EnumerateLayerProperties(uint32_t* pPropertyCount, VkLayerProperties* pProperties) {
  if (!pProperties) {
    *pPropertyCount = 1;
    return VK_SUCCESS;
  }
  if (*pPropertyCount == 0) return VK_INCOMPLETE;
  *pPropertyCount = 1;
  pProperties[0] = kSystraceLayerProperties;
  return VK_SUCCESS;
}

// The version of the loader-layer interface this layer speaks: the one with the
// physical-device lookup.
constexpr uint32_t kLoaderLayerInterfaceVersion = 2;

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vk_layerGetPhysicalDeviceProcAddr(VkInstance instance, const char* pName) {
  return systrace::LookupPhysicalDeviceCommand(instance, pName);
}

}  // namespace

// A layer that wraps VkInstance must give the loader its physical-device lookup, or
// the loader asks a layer below for names it does not know, with this layer's wrapper.
SYSTRACE_EXPORT VKAPI_ATTR VkResult VKAPI_CALL
vkNegotiateLoaderLayerInterfaceVersion(VkNegotiateLayerInterface* pVersionStruct) {
  if (!pVersionStruct || pVersionStruct->sType != LAYER_NEGOTIATE_INTERFACE_STRUCT ||
      pVersionStruct->loaderLayerInterfaceVersion < kLoaderLayerInterfaceVersion)
    return VK_ERROR_INITIALIZATION_FAILED;
  pVersionStruct->loaderLayerInterfaceVersion = kLoaderLayerInterfaceVersion;
  pVersionStruct->pfnGetInstanceProcAddr = &vkGetInstanceProcAddr;
  pVersionStruct->pfnGetDeviceProcAddr = &vkGetDeviceProcAddr;
  pVersionStruct->pfnGetPhysicalDeviceProcAddr = &vk_layerGetPhysicalDeviceProcAddr;
  return VK_SUCCESS;
}

SYSTRACE_EXPORT VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vkGetInstanceProcAddr(VkInstance instance,
                                                                               const char* pName) {
  return systrace::LookupInstanceCommand(instance, pName);
}

SYSTRACE_EXPORT VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vkGetDeviceProcAddr(VkDevice device, const char* pName) {
  return systrace::LookupDeviceCommand(device, pName);
}

SYSTRACE_EXPORT VKAPI_ATTR VkResult VKAPI_CALL vkCreateInstance(const VkInstanceCreateInfo* pCreateInfo,
                                                                const VkAllocationCallbacks* pAllocator,
                                                                VkInstance* pInstance) {
  return systrace::CreateInstance(pCreateInfo, pAllocator, pInstance);
}

SYSTRACE_EXPORT VKAPI_ATTR VkResult VKAPI_CALL vkEnumerateInstanceLayerProperties(uint32_t* pPropertyCount,
                                                                                  VkLayerProperties* pProperties) {
  return EnumerateLayerProperties(pPropertyCount, pProperties);
}

SYSTRACE_EXPORT VKAPI_ATTR VkResult VKAPI_CALL vkEnumerateInstanceExtensionProperties(
    const char* /*pLayerName*/, uint32_t* pPropertyCount, VkExtensionProperties* /*pProperties*/) {
  *pPropertyCount = 0;
  return VK_SUCCESS;
}

SYSTRACE_EXPORT VKAPI_ATTR VkResult VKAPI_CALL vkEnumerateDeviceLayerProperties(VkPhysicalDevice /*physicalDevice*/,
                                                                                uint32_t* pPropertyCount,
                                                                                VkLayerProperties* pProperties) {
  return EnumerateLayerProperties(pPropertyCount, pProperties);
}

SYSTRACE_EXPORT VKAPI_ATTR VkResult VKAPI_CALL vkEnumerateDeviceExtensionProperties(
    VkPhysicalDevice physicalDevice, const char* pLayerName, uint32_t* pPropertyCount,
    VkExtensionProperties* pProperties) {
  if (pLayerName && strcmp(pLayerName, kSystraceLayerProperties.layerName) == 0) {
    // The layer has no extensions of its own.
    *pPropertyCount = 0;
    return VK_SUCCESS;
  }
  // The device's extensions, or those of another layer, which that layer (or the loader
  // below every layer) answers.
  auto* head = reinterpret_cast<systrace::DispatchHead<systrace::InstanceDispatchTable>*>(physicalDevice);
  auto next = reinterpret_cast<PFN_vkEnumerateDeviceExtensionProperties>(
      head->table->slot[systrace::kInstanceSlot_vkEnumerateDeviceExtensionProperties]);
  return next(static_cast<VkPhysicalDevice>(head->real), pLayerName, pPropertyCount, pProperties);
}
