// Commands that name any object by its type and a 64-bit handle: where the type is
// dispatchable, the handle is one of the layer's wrappers and the layers below must
// get the real object instead.
#include "unwrapping_commands.h"
#include "wrapper_records.h"

namespace systrace {
namespace {

uint64_t RealObject(VkObjectType type, uint64_t handle) {
  if (handle == 0) return handle;
  switch (type) {
    case VK_OBJECT_TYPE_INSTANCE:
      return reinterpret_cast<uint64_t>(reinterpret_cast<const SystraceInstance*>(handle)->real);
    case VK_OBJECT_TYPE_PHYSICAL_DEVICE:
    case VK_OBJECT_TYPE_DEVICE:
    case VK_OBJECT_TYPE_QUEUE:
    case VK_OBJECT_TYPE_COMMAND_BUFFER:
      // Every wrapper but the instance's has the same head.
      return reinterpret_cast<uint64_t>(reinterpret_cast<const DispatchHead<DeviceDispatchTable>*>(handle)->real);
    default:
      return handle;
  }
}

VkDevice RealDevice(VkDevice device) { return static_cast<VkDevice>(reinterpret_cast<SystraceDevice*>(device)->head.real); }

}  // namespace

VkResult SetPrivateData(PFN_vkSetPrivateData next, VkDevice device, VkObjectType objectType, uint64_t objectHandle,
                        VkPrivateDataSlot privateDataSlot, uint64_t data) {
  return next(RealDevice(device), objectType, RealObject(objectType, objectHandle), privateDataSlot, data);
}

void GetPrivateData(PFN_vkGetPrivateData next, VkDevice device, VkObjectType objectType, uint64_t objectHandle,
                    VkPrivateDataSlot privateDataSlot, uint64_t* pData) {
  next(RealDevice(device), objectType, RealObject(objectType, objectHandle), privateDataSlot, pData);
}

VkResult SetDebugUtilsObjectName(PFN_vkSetDebugUtilsObjectNameEXT next, VkDevice device,
                                 const VkDebugUtilsObjectNameInfoEXT* pNameInfo) {
  VkDebugUtilsObjectNameInfoEXT info = *pNameInfo;
  info.objectHandle = RealObject(info.objectType, info.objectHandle);
  return next(RealDevice(device), &info);
}

VkResult SetDebugUtilsObjectTag(PFN_vkSetDebugUtilsObjectTagEXT next, VkDevice device,
                                const VkDebugUtilsObjectTagInfoEXT* pTagInfo) {
  VkDebugUtilsObjectTagInfoEXT info = *pTagInfo;
  info.objectHandle = RealObject(info.objectType, info.objectHandle);
  return next(RealDevice(device), &info);
}

}  // namespace systrace
