// Releasing devices, and wrapping queues and command buffers.
#include <stdlib.h>

#include "tracing_wrappers.h"
#include "unwrapping_commands.h"
#include "wrapping_commands.h"

namespace systrace {
namespace {

// Puts layer-owned wrappers around a device's queues and command buffers and swaps them back for
// the real handles on the way down. Queues are wrapped when fetched and command buffers when
// allocated; both are linked into lists on the device record, which its lock guards. Calls that
// take arrays of wrapped handles build a temporary unwrapped copy, call the next layer with it and
// free it afterwards. Command buffer wrappers go when they are freed or their pool is destroyed,
// and whatever is left goes with the device.
SystraceDevice* DeviceRecord(VkDevice device) { return reinterpret_cast<SystraceDevice*>(device); }

// Reads the head straight from the handle's address, so it works for any wrapper type that starts
// with its head, devices as well as queues and command buffers. It must not be given a handle that
// is already real. A null handle comes back as null.
template <typename Handle>
Handle RealOf(Handle wrapper) {
  return wrapper ? static_cast<Handle>(reinterpret_cast<DispatchHead<DeviceDispatchTable>*>(wrapper)->real) : wrapper;
}

void FreeList(SystraceDispatchable* first) {
  while (first) {
    // The link is read before the free, because it lives inside the block being released.
    SystraceDispatchable* next = first->next;
    free(first);
    first = next;
  }
}

// The caller must hold the device lock when the list belongs to a device record; a list still
// local to one call needs none. Both links are overwritten, so a wrapper can come straight from
// the head of another list.
void PushFront(SystraceDispatchable** list, SystraceDispatchable* wrapper) {
  wrapper->prev = nullptr;
  wrapper->next = *list;
  if (*list) (*list)->prev = wrapper;
  *list = wrapper;
}

// A wrapper without a predecessor is taken to be the head, so it must really be in this list.
// Removing the only element leaves *list null. The wrapper's own links are left as they were.
void Unlink(SystraceDispatchable** list, SystraceDispatchable* wrapper) {
  if (wrapper->prev) wrapper->prev->next = wrapper->next;
  else *list = wrapper->next;
  if (wrapper->next) wrapper->next->prev = wrapper->prev;
}

SystraceDispatchable* NewDispatchable(SystraceDevice* device, void* real) {
  auto* wrapper = static_cast<SystraceDispatchable*>(calloc(1, sizeof(SystraceDispatchable)));
  if (!wrapper) return nullptr;
  // The first word of the real object is copied here, so loader data has to be set on it
  // beforehand. With a null real handle both fields stay null until the caller fills them in. The
  // trace and table pointers are borrowed from the device, so freeing a wrapper leaves them alone.
  wrapper->head = {real ? *static_cast<void**>(real) : nullptr, real, device->head.trace, device->head.table};
  wrapper->device = device;
  return wrapper;
}

// The loader writes its dispatch word only into the wrapper it is handed; the real
// object below must get it too, or the layers below cannot recognise it.
void SetLoaderData(SystraceDevice* device, void* real) {
  // The callback is null when the loader supplied none at device creation; then the object keeps
  // the first word it has.
  if (device->setLoaderData) device->setLoaderData(reinterpret_cast<VkDevice>(device), real);
}

// The one wrapper of a real queue, made on first sight; NULL when it cannot be made.
VkQueue QueueWrapper(SystraceDevice* record, VkQueue real) {
  // Comes before NewDispatchable, which copies the word written here into the wrapper.
  SetLoaderData(record, real);
  // Held over both the search and the insertion, so two threads asking for the same queue get one
  // wrapper and equal handles.
  pthread_mutex_lock(&record->lock);
  SystraceDispatchable* wrapper = record->queues;
  while (wrapper && wrapper->head.real != real) wrapper = wrapper->next;
  if (!wrapper) {
    wrapper = NewDispatchable(record, real);
    if (wrapper) PushFront(&record->queues, wrapper);
  }
  pthread_mutex_unlock(&record->lock);
  return reinterpret_cast<VkQueue>(wrapper);
}

// Where a submit structure keeps its command buffers.
template <typename Submit>
struct SubmittedCommandBuffers;

template <>
struct SubmittedCommandBuffers<VkSubmitInfo> {
  using Element = VkCommandBuffer;
  static uint32_t Count(const VkSubmitInfo& submit) { return submit.commandBufferCount; }
  // Returns a reference to the pointer member itself, so UnwrappedSubmits can both read the
  // caller's array and put its own in place.
  static const Element*& Array(VkSubmitInfo& submit) { return submit.pCommandBuffers; }
  static Element Unwrapped(Element commandBuffer) { return RealOf(commandBuffer); }
};

template <>
struct SubmittedCommandBuffers<VkSubmitInfo2> {
  using Element = VkCommandBufferSubmitInfo;
  static uint32_t Count(const VkSubmitInfo2& submit) { return submit.commandBufferInfoCount; }
  static const Element*& Array(VkSubmitInfo2& submit) { return submit.pCommandBufferInfos; }
  // Takes the element by value, so the handle is replaced in a copy while its device mask and
  // pNext stay as given.
  static Element Unwrapped(Element info) {
    info.commandBuffer = RealOf(info.commandBuffer);
    return info;
  }
};

// Copies of the submit structures with their command buffers replaced by the real
// ones; every other field, the pNext chains included, is passed on as it is, and the
// caller's structures stay untouched.
template <typename Submit>
class UnwrappedSubmits {
  using Buffers = SubmittedCommandBuffers<Submit>;
  using Element = typename Buffers::Element;

 public:
  UnwrappedSubmits(uint32_t count, const Submit* submits) : count_(count) {
    // With no submits get() returns null and failed() stays false, so a submit that only signals a
    // fence still goes through.
    if (count == 0) return;
    // Zeroed memory matters: if a later allocation fails, the entries not reached yet hold null
    // arrays, which the destructor can free.
    copies_ = static_cast<Submit*>(calloc(count, sizeof(Submit)));
    failed_ = !copies_;
    for (uint32_t i = 0; copies_ && i < count; ++i) {
      copies_[i] = submits[i];
      const Element* callers = Buffers::Array(copies_[i]);
      // Cleared at once because the destructor frees whatever is stored here, and that must not be
      // the caller's array. It also stays null for a submit with no command buffers.
      Buffers::Array(copies_[i]) = nullptr;
      uint32_t elements = Buffers::Count(submits[i]);
      if (elements == 0) continue;
      auto* reals = static_cast<Element*>(malloc(elements * sizeof(Element)));
      if (!reals) {
        failed_ = true;
        return;
      }
      for (uint32_t e = 0; e < elements; ++e) reals[e] = Buffers::Unwrapped(callers[e]);
      Buffers::Array(copies_[i]) = reals;
    }
  }
  ~UnwrappedSubmits() {
    for (uint32_t i = 0; copies_ && i < count_; ++i) free(const_cast<Element*>(Buffers::Array(copies_[i])));
    free(copies_);
  }
  // Copying is ruled out because two objects would free the same arrays.
  UnwrappedSubmits(const UnwrappedSubmits&) = delete;
  UnwrappedSubmits& operator=(const UnwrappedSubmits&) = delete;

  bool failed() const { return failed_; }
  const Submit* get() const { return copies_; }

 private:
  uint32_t count_;
  Submit* copies_ = nullptr;
  bool failed_ = false;
};

// Real handles of an array of wrappers, or NULL for an empty one (no zero-size
// allocation whose NULL result would read as a failure). Sets *failed on failure.
template <typename Handle>
Handle* UnwrappedCopy(uint32_t count, const Handle* wrappers, bool* failed) {
  *failed = false;
  if (count == 0) return nullptr;
  auto* copy = static_cast<Handle*>(malloc(count * sizeof(Handle)));
  if (!copy) {
    *failed = true;
    return nullptr;
  }
  // Null entries stay null, so the copy has the same length and positions as the caller's array.
  for (uint32_t i = 0; i < count; ++i) copy[i] = RealOf(wrappers[i]);
  return copy;
}

}  // namespace

void FillDeviceDispatchTable(VkDevice realDevice, PFN_vkGetDeviceProcAddr nextGetDeviceProcAddr,
                             DeviceDispatchTable* table) {
  for (int slot = 0; slot < kDeviceSlotCount; ++slot)
    table->slot[slot] = nextGetDeviceProcAddr(realDevice, kDeviceCommandNames[slot]);
  for (int slot = 0; slot < kDeviceUntracedCount; ++slot)
    table->untraced[slot] = nextGetDeviceProcAddr(realDevice, kDeviceUntracedNames[slot]);
  // The slot has just been overwritten with the next layer's own answer, which may be null; the
  // function used for the lookups then takes its place.
  if (!table->slot[kDeviceSlot_vkGetDeviceProcAddr])
    table->slot[kDeviceSlot_vkGetDeviceProcAddr] = reinterpret_cast<PFN_vkVoidFunction>(nextGetDeviceProcAddr);
}

VKAPI_ATTR void VKAPI_CALL Wrap_vkDestroyDevice(VkDevice device, const VkAllocationCallbacks* pAllocator) {
  if (!device) return;
  // Runs while the record still exists, since the handle passed is the record's address and the
  // dispatch table hangs off it.
  SYSTRACE_TRACED(Device, vkDestroyDevice)(device, pAllocator);
  SystraceDevice* record = DeviceRecord(device);
  FreeList(record->queues);
  FreeList(record->commandBuffers);
  pthread_mutex_destroy(&record->lock);
  free(record->head.table);
  free(record);
}

VKAPI_ATTR void VKAPI_CALL Wrap_vkGetDeviceQueue(VkDevice device, uint32_t queueFamilyIndex, uint32_t queueIndex,
                                                 VkQueue* pQueue) {
  SYSTRACE_TRACED(Device, vkGetDeviceQueue)(device, queueFamilyIndex, queueIndex, pQueue);
  // No result can report a failed allocation; never hand out the unwrapped queue.
  if (*pQueue) *pQueue = QueueWrapper(DeviceRecord(device), *pQueue);
}

void GetDeviceQueue2(PFN_vkGetDeviceQueue2 next, VkDevice device, const VkDeviceQueueInfo2* pQueueInfo,
                     VkQueue* pQueue) {
  // Unwraps the device itself because next is called directly with the real handle.
  next(RealOf(device), pQueueInfo, pQueue);
  if (*pQueue) *pQueue = QueueWrapper(DeviceRecord(device), *pQueue);
}

VKAPI_ATTR VkResult VKAPI_CALL Wrap_vkAllocateCommandBuffers(VkDevice device,
                                                             const VkCommandBufferAllocateInfo* pAllocateInfo,
                                                             VkCommandBuffer* pCommandBuffers) {
  SystraceDevice* record = DeviceRecord(device);
  uint32_t count = pAllocateInfo->commandBufferCount;
  // The wrappers are made before the command buffers, so a failure leaves none allocated below.
  SystraceDispatchable* made = nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    SystraceDispatchable* wrapper = NewDispatchable(record, nullptr);
    if (!wrapper) {
      FreeList(made);
      return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    // This list is private to the call, so no lock is needed yet and a failure can drop it whole.
    PushFront(&made, wrapper);
  }
  VkResult result = SYSTRACE_TRACED(Device, vkAllocateCommandBuffers)(device, pAllocateInfo, pCommandBuffers);
  if (result < 0) {
    FreeList(made);
    return result;
  }
  pthread_mutex_lock(&record->lock);
  // Moves one prepared wrapper per command buffer from the private list to the device's. With a
  // count of 2 the private list is second, first, so index 0 gets the wrapper made second; that is
  // harmless, as they are all still blank.
  for (uint32_t i = 0; i < count; ++i) {
    SystraceDispatchable* wrapper = made;
    made = made->next;
    void* real = pCommandBuffers[i];
    // Must precede the next line, which copies the word the loader writes into the real object.
    SetLoaderData(record, real);
    wrapper->head.loaderDispatch = *static_cast<void**>(real);
    wrapper->head.real = real;
    // Remembered so that Wrap_vkDestroyCommandPool can find the wrappers that belong to the pool.
    wrapper->pool = pAllocateInfo->commandPool;
    PushFront(&record->commandBuffers, wrapper);
    pCommandBuffers[i] = reinterpret_cast<VkCommandBuffer>(wrapper);
  }
  pthread_mutex_unlock(&record->lock);
  return result;
}

VKAPI_ATTR void VKAPI_CALL Wrap_vkFreeCommandBuffers(VkDevice device, VkCommandPool commandPool,
                                                     uint32_t commandBufferCount,
                                                     const VkCommandBuffer* pCommandBuffers) {
  bool failed;
  // The real handles are collected first, because the wrappers holding them are freed below. If
  // the copy fails, nothing is freed and the wrappers stay linked.
  VkCommandBuffer* reals = UnwrappedCopy(commandBufferCount, pCommandBuffers, &failed);
  if (failed) return;
  SYSTRACE_TRACED(Device, vkFreeCommandBuffers)(device, commandPool, commandBufferCount, reals);
  SystraceDevice* record = DeviceRecord(device);
  pthread_mutex_lock(&record->lock);
  for (uint32_t i = 0; i < commandBufferCount; ++i) {
    auto* wrapper = reinterpret_cast<SystraceDispatchable*>(pCommandBuffers[i]);
    // Vulkan allows null entries in this array; they have no wrapper to unlink.
    if (!wrapper) continue;
    Unlink(&record->commandBuffers, wrapper);
    free(wrapper);
  }
  pthread_mutex_unlock(&record->lock);
  free(reals);
}

VKAPI_ATTR void VKAPI_CALL Wrap_vkDestroyCommandPool(VkDevice device, VkCommandPool commandPool,
                                                     const VkAllocationCallbacks* pAllocator) {
  SYSTRACE_TRACED(Device, vkDestroyCommandPool)(device, commandPool, pAllocator);
  if (commandPool == VK_NULL_HANDLE) return;
  // The pool's command buffers went with it; so do their wrappers.
  SystraceDevice* record = DeviceRecord(device);
  pthread_mutex_lock(&record->lock);
  for (SystraceDispatchable* wrapper = record->commandBuffers; wrapper;) {
    // Saved before the wrapper may be freed; unlinking the current one does not disturb its
    // successor.
    SystraceDispatchable* next = wrapper->next;
    if (wrapper->pool == commandPool) {
      Unlink(&record->commandBuffers, wrapper);
      free(wrapper);
    }
    wrapper = next;
  }
  pthread_mutex_unlock(&record->lock);
}

VKAPI_ATTR VkResult VKAPI_CALL Wrap_vkQueueSubmit(VkQueue queue, uint32_t submitCount, const VkSubmitInfo* pSubmits,
                                                  VkFence fence) {
  // The copies live until the function returns, so they outlast the call below and are freed on
  // every path.
  UnwrappedSubmits<VkSubmitInfo> copies(submitCount, pSubmits);
  if (copies.failed()) return VK_ERROR_OUT_OF_HOST_MEMORY;
  return SYSTRACE_TRACED(Device, vkQueueSubmit)(queue, submitCount, copies.get(), fence);
}

VkResult QueueSubmit2(PFN_vkQueueSubmit2 next, VkQueue queue, uint32_t submitCount, const VkSubmitInfo2* pSubmits,
                      VkFence fence) {
  UnwrappedSubmits<VkSubmitInfo2> copies(submitCount, pSubmits);
  if (copies.failed()) return VK_ERROR_OUT_OF_HOST_MEMORY;
  // The queue is unwrapped here because next is called directly, whereas Wrap_vkQueueSubmit hands
  // its wrapper to the traced call.
  return next(RealOf(queue), submitCount, copies.get(), fence);
}

VKAPI_ATTR void VKAPI_CALL Wrap_vkCmdExecuteCommands(VkCommandBuffer commandBuffer, uint32_t commandBufferCount,
                                                     const VkCommandBuffer* pCommandBuffers) {
  bool failed;
  // Only the secondary command buffers in the array are unwrapped here; the one being recorded is
  // passed to the traced call still wrapped.
  VkCommandBuffer* reals = UnwrappedCopy(commandBufferCount, pCommandBuffers, &failed);
  if (failed) return;
  SYSTRACE_TRACED(Device, vkCmdExecuteCommands)(commandBuffer, commandBufferCount, reals);
  free(reals);
}

}  // namespace systrace
