// Creating and releasing instance records, and wrapping physical devices and devices.
#include <stdlib.h>
#include <vulkan/vk_layer.h>

#include "layer_internal.h"
#include "tracing_wrappers.h"
#include "wrapping_commands.h"

namespace systrace {
namespace {

// The first of the loader's pNext entries with this type and function.
template <typename LoaderInfo, typename CreateInfo>
LoaderInfo* FindLoaderInfo(const CreateInfo* createInfo, VkStructureType type, VkLayerFunction function) {
  auto* entry = reinterpret_cast<const VkBaseInStructure*>(createInfo);
  for (; entry; entry = entry->pNext) {
    auto* info = reinterpret_cast<LoaderInfo*>(const_cast<VkBaseInStructure*>(entry));
    if (entry->sType == type && info->function == function) return info;
  }
  return nullptr;
}

// The first pNext entry carrying the loader's link for the layers below this one.
template <typename LinkInfo, typename CreateInfo>
LinkInfo* FindLoaderLink(const CreateInfo* createInfo, VkStructureType type) {
  auto* link = FindLoaderInfo<LinkInfo>(createInfo, type, VK_LAYER_LINK_INFO);
  return link && link->u.pLayerInfo ? link : nullptr;
}

// A device group names its physical devices, which the layers below must get unwrapped.
// The caller's structures are const: the group structure is copied with the real
// handles, and the entry in front of it points to the copy for the one call.
class UnwrappedDeviceGroup {
 public:
  // False when the copy of the handles cannot be allocated.
  bool Prepare(const VkDeviceCreateInfo* createInfo) {
    info_ = *createInfo;
    auto* before = reinterpret_cast<VkBaseOutStructure*>(&info_);
    for (; before->pNext; before = before->pNext) {
      if (before->pNext->sType != VK_STRUCTURE_TYPE_DEVICE_GROUP_DEVICE_CREATE_INFO) continue;
      group_ = *reinterpret_cast<const VkDeviceGroupDeviceCreateInfo*>(before->pNext);
      if (group_.physicalDeviceCount == 0) return true;
      reals_ = static_cast<VkPhysicalDevice*>(malloc(group_.physicalDeviceCount * sizeof(VkPhysicalDevice)));
      if (!reals_) return false;
      for (uint32_t i = 0; i < group_.physicalDeviceCount; ++i) {
        auto* wrapper = reinterpret_cast<const SystracePhysicalDevice*>(group_.pPhysicalDevices[i]);
        reals_[i] = wrapper ? static_cast<VkPhysicalDevice>(wrapper->head.real) : VK_NULL_HANDLE;
      }
      group_.pPhysicalDevices = reals_;
      patched_ = before;
      original_ = before->pNext;
      return true;
    }
    return true;
  }
  // The create info to pass on, with the copy spliced in while this lives.
  const VkDeviceCreateInfo* Use(const VkDeviceCreateInfo* createInfo) {
    if (!patched_) return createInfo;
    patched_->pNext = reinterpret_cast<VkBaseOutStructure*>(&group_);
    return &info_;
  }
  ~UnwrappedDeviceGroup() {
    if (patched_) patched_->pNext = original_;
    free(reals_);
  }

 private:
  VkDeviceCreateInfo info_{};
  VkDeviceGroupDeviceCreateInfo group_{};
  VkPhysicalDevice* reals_ = nullptr;
  VkBaseOutStructure* patched_ = nullptr;
  VkBaseOutStructure* original_ = nullptr;
};

void* FirstWord(const void* dispatchableHandle) { return *static_cast<void* const*>(dispatchableHandle); }

void ReleaseInstanceRecord(SystraceInstance* instance) {
  for (SystracePhysicalDevice* p = instance->physicalDevices; p;) {
    SystracePhysicalDevice* next = p->nextOfInstance;
    free(p);
    p = next;
  }
  pthread_mutex_destroy(&instance->lock);
  free(instance->table);
  free(instance);
}

// The wrapper of a real physical device, made on first sight. Called with the lock held.
SystracePhysicalDevice* PhysicalDeviceWrapper(SystraceInstance* instance, VkPhysicalDevice real) {
  for (SystracePhysicalDevice* p = instance->physicalDevices; p; p = p->nextOfInstance)
    if (p->head.real == real) return p;
  auto* wrapper = static_cast<SystracePhysicalDevice*>(calloc(1, sizeof(SystracePhysicalDevice)));
  if (!wrapper) return nullptr;
  wrapper->head = {FirstWord(real), real, instance, instance->table};
  wrapper->nextOfInstance = instance->physicalDevices;
  instance->physicalDevices = wrapper;
  return wrapper;
}

}  // namespace

void FillInstanceDispatchTable(VkInstance realInstance, PFN_vkGetInstanceProcAddr nextGetInstanceProcAddr,
                               InstanceDispatchTable* table) {
  for (int slot = 0; slot < kInstanceSlotCount; ++slot) {
    VkInstance asked = slot == kInstanceSlot_vkCreateInstance ? VK_NULL_HANDLE : realInstance;
    table->slot[slot] = nextGetInstanceProcAddr(asked, kInstanceCommandNames[slot]);
  }
  for (int slot = 0; slot < kInstanceUntracedCount; ++slot)
    table->untraced[slot] = nextGetInstanceProcAddr(realInstance, kInstanceUntracedNames[slot]);
  // Lookups of commands the layer does not know go through this slot; never leave it empty.
  if (!table->slot[kInstanceSlot_vkGetInstanceProcAddr])
    table->slot[kInstanceSlot_vkGetInstanceProcAddr] = reinterpret_cast<PFN_vkVoidFunction>(nextGetInstanceProcAddr);
}

VkResult TracedCreateInstance(SystraceInstance* instance, const VkInstanceCreateInfo* pCreateInfo,
                              const VkAllocationCallbacks* pAllocator, VkInstance* pInstance) {
  OpenTraceMarker(instance);
  auto next = reinterpret_cast<PFN_vkCreateInstance>(instance->table->slot[kInstanceSlot_vkCreateInstance]);
  TraceBegin(instance, "vkCreateInstance", sizeof "vkCreateInstance" - 1);
  VkResult result = next(pCreateInfo, pAllocator, pInstance);
  TraceEnd(instance);
  return result;
}

VkResult CreateInstance(const VkInstanceCreateInfo* pCreateInfo, const VkAllocationCallbacks* pAllocator,
                        VkInstance* pInstance) {
  auto* instance = static_cast<SystraceInstance*>(calloc(1, sizeof(SystraceInstance)));
  if (!instance) return VK_ERROR_OUT_OF_HOST_MEMORY;
  instance->traceFd = -1;
  pthread_mutex_init(&instance->lock, nullptr);
  instance->table = static_cast<InstanceDispatchTable*>(calloc(1, sizeof(InstanceDispatchTable)));
  if (!instance->table) {
    ReleaseInstanceRecord(instance);
    return VK_ERROR_OUT_OF_HOST_MEMORY;
  }

  auto* link = FindLoaderLink<VkLayerInstanceCreateInfo>(pCreateInfo, VK_STRUCTURE_TYPE_LOADER_INSTANCE_CREATE_INFO);
  if (!link) {
    ReleaseInstanceRecord(instance);
    return VK_ERROR_INITIALIZATION_FAILED;
  }
  PFN_vkGetInstanceProcAddr nextGetInstanceProcAddr = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
  instance->table->slot[kInstanceSlot_vkGetInstanceProcAddr] =
      reinterpret_cast<PFN_vkVoidFunction>(nextGetInstanceProcAddr);
  instance->table->slot[kInstanceSlot_vkCreateInstance] = nextGetInstanceProcAddr(VK_NULL_HANDLE, "vkCreateInstance");
  instance->nextGetPhysicalDeviceProcAddr = link->u.pLayerInfo->pfnNextGetPhysicalDeviceProcAddr;
  instance->trace = instance;
  if (!instance->table->slot[kInstanceSlot_vkCreateInstance]) {
    ReleaseInstanceRecord(instance);
    return VK_ERROR_INITIALIZATION_FAILED;
  }
  link->u.pLayerInfo = link->u.pLayerInfo->pNext;

  VkResult result = TracedCreateInstance(instance, pCreateInfo, pAllocator, pInstance);
  if (result < 0) {
    CloseTraceMarker(instance);
    ReleaseInstanceRecord(instance);
    return result;
  }
  VkInstance real = *pInstance;
  instance->loaderDispatch = FirstWord(real);
  instance->real = real;
  FillInstanceDispatchTable(real, nextGetInstanceProcAddr, instance->table);
  *pInstance = reinterpret_cast<VkInstance>(instance);
  return result;
}

VKAPI_ATTR void VKAPI_CALL Wrap_vkDestroyInstance(VkInstance instance, const VkAllocationCallbacks* pAllocator) {
  if (!instance) return;
  SYSTRACE_TRACED(Instance, vkDestroyInstance)(instance, pAllocator);
  auto* record = reinterpret_cast<SystraceInstance*>(instance);
  CloseTraceMarker(record);
  ReleaseInstanceRecord(record);
}

VKAPI_ATTR VkResult VKAPI_CALL Wrap_vkEnumeratePhysicalDevices(VkInstance instance, uint32_t* pPhysicalDeviceCount,
                                                               VkPhysicalDevice* pPhysicalDevices) {
  VkResult result = SYSTRACE_TRACED(Instance, vkEnumeratePhysicalDevices)(instance, pPhysicalDeviceCount,
                                                                          pPhysicalDevices);
  if (!pPhysicalDevices || result < 0) return result;
  auto* record = reinterpret_cast<SystraceInstance*>(instance);
  uint32_t count = *pPhysicalDeviceCount;
  pthread_mutex_lock(&record->lock);
  // Make every missing wrapper first, so a failure leaves the caller's array as it was.
  for (uint32_t i = 0; i < count; ++i) {
    if (!PhysicalDeviceWrapper(record, pPhysicalDevices[i])) {
      pthread_mutex_unlock(&record->lock);
      return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
  }
  for (uint32_t i = 0; i < count; ++i)
    pPhysicalDevices[i] = reinterpret_cast<VkPhysicalDevice>(PhysicalDeviceWrapper(record, pPhysicalDevices[i]));
  pthread_mutex_unlock(&record->lock);
  return result;
}

// The groups hold physical devices, which must reach the caller wrapped like those of
// vkEnumeratePhysicalDevices: the loader calls this on every instance of version 1.1 or later.
VkResult EnumeratePhysicalDeviceGroups(PFN_vkEnumeratePhysicalDeviceGroups next, VkInstance instance,
                                       uint32_t* pPhysicalDeviceGroupCount,
                                       VkPhysicalDeviceGroupProperties* pPhysicalDeviceGroupProperties) {
  auto* record = reinterpret_cast<SystraceInstance*>(instance);
  VkResult result = next(record->real, pPhysicalDeviceGroupCount, pPhysicalDeviceGroupProperties);
  if (!pPhysicalDeviceGroupProperties || result < 0) return result;
  pthread_mutex_lock(&record->lock);
  for (uint32_t g = 0; g < *pPhysicalDeviceGroupCount; ++g) {
    VkPhysicalDeviceGroupProperties& group = pPhysicalDeviceGroupProperties[g];
    for (uint32_t i = 0; i < group.physicalDeviceCount; ++i) {
      if (!PhysicalDeviceWrapper(record, group.physicalDevices[i])) {
        pthread_mutex_unlock(&record->lock);
        return VK_ERROR_OUT_OF_HOST_MEMORY;
      }
    }
  }
  for (uint32_t g = 0; g < *pPhysicalDeviceGroupCount; ++g) {
    VkPhysicalDeviceGroupProperties& group = pPhysicalDeviceGroupProperties[g];
    for (uint32_t i = 0; i < group.physicalDeviceCount; ++i)
      group.physicalDevices[i] =
          reinterpret_cast<VkPhysicalDevice>(PhysicalDeviceWrapper(record, group.physicalDevices[i]));
  }
  pthread_mutex_unlock(&record->lock);
  return result;
}

VKAPI_ATTR VkResult VKAPI_CALL Wrap_vkCreateDevice(VkPhysicalDevice physicalDevice,
                                                   const VkDeviceCreateInfo* pCreateInfo,
                                                   const VkAllocationCallbacks* pAllocator, VkDevice* pDevice) {
  auto* physical = reinterpret_cast<SystracePhysicalDevice*>(physicalDevice);
  // The next layer's vkGetDeviceProcAddr comes from the loader's device link; asking the
  // instance chain for it can give a function that is not meant to be called on devices.
  auto* link = FindLoaderLink<VkLayerDeviceCreateInfo>(pCreateInfo, VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO);
  if (!link) return VK_ERROR_INITIALIZATION_FAILED;
  PFN_vkGetDeviceProcAddr nextGetDeviceProcAddr = link->u.pLayerInfo->pfnNextGetDeviceProcAddr;

  // Everything the layer needs is allocated before the device exists, so a failure
  // leaves nothing made below.
  auto* device = static_cast<SystraceDevice*>(calloc(1, sizeof(SystraceDevice)));
  if (!device) return VK_ERROR_OUT_OF_HOST_MEMORY;
  auto* table = static_cast<DeviceDispatchTable*>(calloc(1, sizeof(DeviceDispatchTable)));
  if (!table) {
    free(device);
    return VK_ERROR_OUT_OF_HOST_MEMORY;
  }

  UnwrappedDeviceGroup group;
  if (!group.Prepare(pCreateInfo)) {
    free(table);
    free(device);
    return VK_ERROR_OUT_OF_HOST_MEMORY;
  }

  VkLayerDeviceLink* ourLink = link->u.pLayerInfo;
  link->u.pLayerInfo = ourLink->pNext;
  VkResult result =
      SYSTRACE_TRACED(Instance, vkCreateDevice)(physicalDevice, group.Use(pCreateInfo), pAllocator, pDevice);
  if (result < 0) {
    link->u.pLayerInfo = ourLink;
    free(table);
    free(device);
    return result;
  }
  auto* loaderData =
      FindLoaderInfo<VkLayerDeviceCreateInfo>(pCreateInfo, VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO,
                                              VK_LOADER_DATA_CALLBACK);
  device->setLoaderData = loaderData ? loaderData->u.pfnSetDeviceLoaderData : nullptr;
  VkDevice real = *pDevice;
  pthread_mutex_init(&device->lock, nullptr);
  device->head = {FirstWord(real), real, physical->head.trace, table};
  table->slot[kDeviceSlot_vkGetDeviceProcAddr] = reinterpret_cast<PFN_vkVoidFunction>(nextGetDeviceProcAddr);
  FillDeviceDispatchTable(real, nextGetDeviceProcAddr, table);
  *pDevice = reinterpret_cast<VkDevice>(device);
  return result;
}

}  // namespace systrace
