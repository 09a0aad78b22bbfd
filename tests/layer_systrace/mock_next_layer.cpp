/*
 * Plays the Vulkan layer below the one under test. The lookup functions hand out pointers from two
 * maps keyed by command name, and calling such a pointer stores the call in one shared state that
 * tests read back afterwards. Generated recorders serve the plain commands; hand-written functions
 * replace them where a call must give out handles or where arrays behind a pointer matter. Reset
 * comes before a test's setup, since it also drops the marker sink and the results the test has
 * chosen.
 */
#include "mock_next_layer.h"

// The window-system types of the generated commands' signatures.
#include "systrace_platform_headers.h"

#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>

#include "dispatch_tables.h"
#include "test_values.h"

namespace mock {

using systrace_test::Bits;
using systrace_test::MakeReturn;

// Returns only what was appended since the previous call, because offset moves on by each chunk
// read. With 5000 new bytes the loop reads 4096, then 904, then stops at 0. A negative descriptor
// gives an empty string, and a read error ends the loop just as end of file does. pread leaves the
// descriptor's own position alone.
std::string MarkerSink::TakeNew() {
  std::string text;
  if (readFd < 0) return text;
  char chunk[4096];
  ssize_t got;
  while ((got = pread(readFd, chunk, sizeof chunk, offset)) > 0) {
    text.append(chunk, static_cast<size_t>(got));
    offset += got;
  }
  return text;
}

// Built on first use and the same object from then on, so addresses of its members can serve as
// handles.
State& Mock() {
  static State state;
  return state;
}

void Reset() {
  State& state = Mock();
  // Assigns into the existing object, so the instance, physical devices, device and queues keep
  // their addresses. Command buffers handed out earlier are destroyed here, and their handles must
  // not be used afterwards.
  state = State();
  // Each fake object's first word is distinct, so a copied dispatch word can be told apart.
  static int dispatchWords[8];
  // The serials 1 to 6 tell the fake objects apart; command buffers count from 100 and so cannot
  // collide with them. The words are static because the objects keep pointing at them after this
  // function returns.
  state.instance = {&dispatchWords[0], 1};
  state.physical[0] = {&dispatchWords[1], 2};
  state.physical[1] = {&dispatchWords[2], 3};
  state.device = {&dispatchWords[3], 4};
  state.queues[0] = {&dispatchWords[4], 5};
  state.queues[1] = {&dispatchWords[5], 6};
}

namespace {

// The layer may be called from several threads at once; so may this next layer.
std::mutex& MockLock() {
  // Not recursive: a function that holds it must not call Record, which takes it too.
  static std::mutex lock;
  return lock;
}

// Taking the new markers and appending the call happen under one lock, so each piece of marker
// text is credited to a single call, the first one recorded after it was written. A test that
// reads the sink itself consumes the text in the same way. Without a sink the marker text is
// empty.
void Record(const char* name, std::vector<uint64_t> args, std::vector<uint64_t> arrays = {}) {
  std::lock_guard<std::mutex> hold(MockLock());
  State& state = Mock();
  Call call{name, std::move(args), state.sink ? state.sink->TakeNew() : std::string(), std::move(arrays)};
  state.calls.push_back(std::move(call));
}

// Records any command and returns a made-up result.
template <typename Names, int Slot, typename Pfn>
struct Recorder;

// Splits the command's pointer type into result and parameters, so Call has exactly the signature
// the caller expects. Slot selects the recorded name. Pointer arguments are stored as addresses
// and not followed: a draw with 3 vertices and 1 instance becomes the command buffer's bits, 3, 1,
// 0, 0.
template <typename Names, int Slot, typename R, typename... A>
struct Recorder<Names, Slot, R(VKAPI_PTR*)(A...)> {
  static VKAPI_ATTR R VKAPI_CALL Call(A... args) {
    Record(Names::kNames[Slot], {Bits(args)...});
    // The branch is discarded for void commands, so MakeReturn is not instantiated for void.
    if constexpr (!std::is_void<R>::value) return MakeReturn<R>();
  }
};

// Offers the untraced names under the member name Recorder reads. The slot passed along with it
// must come from the untraced numbering of the same table.
template <typename Table>
struct UntracedNames {
  static constexpr const char* const* kNames = Table::kUntracedNames;
};

// A null array gives an empty result even when count is not zero.
template <typename T>
std::vector<uint64_t> HandleBits(const T* handles, uint32_t count) {
  std::vector<uint64_t> bits;
  for (uint32_t i = 0; handles && i < count; ++i) bits.push_back(Bits(handles[i]));
  return bits;
}

VKAPI_ATTR VkResult VKAPI_CALL CreateInstance(const VkInstanceCreateInfo* pCreateInfo,
                                              const VkAllocationCallbacks* pAllocator, VkInstance* pInstance) {
  Record("vkCreateInstance", {Bits(pCreateInfo), Bits(pAllocator), Bits(pInstance)});
  // Errors are the negative VkResult values. On one of them the output handle stays unwritten,
  // though the call has already been recorded.
  if (Mock().createInstanceResult < 0) return Mock().createInstanceResult;
  *pInstance = reinterpret_cast<VkInstance>(&Mock().instance);
  return Mock().createInstanceResult;
}

VKAPI_ATTR VkResult VKAPI_CALL EnumeratePhysicalDevices(VkInstance instance, uint32_t* pCount,
                                                        VkPhysicalDevice* pPhysicalDevices) {
  Record("vkEnumeratePhysicalDevices", {Bits(instance), Bits(pCount), Bits(pPhysicalDevices)});
  if (!pPhysicalDevices) {
    *pCount = 2;
    return VK_SUCCESS;
  }
  // Room for 1 gives one device and VK_INCOMPLETE; room for 5 gives two devices, a count of 2 and
  // VK_SUCCESS.
  uint32_t filled = *pCount < 2 ? *pCount : 2;
  for (uint32_t i = 0; i < filled; ++i) pPhysicalDevices[i] = reinterpret_cast<VkPhysicalDevice>(&Mock().physical[i]);
  *pCount = filled;
  return filled < 2 ? VK_INCOMPLETE : VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL EnumeratePhysicalDeviceGroups(VkInstance instance, uint32_t* pCount,
                                                             VkPhysicalDeviceGroupProperties* pGroups) {
  // The KHR alias maps to this function as well, so a call through either name is recorded under
  // this one.
  Record("vkEnumeratePhysicalDeviceGroups", {Bits(instance), Bits(pCount), Bits(pGroups)});
  if (!pGroups) {
    *pCount = 1;
    return VK_SUCCESS;
  }
  *pCount = 1;
  pGroups[0].physicalDeviceCount = 2;
  // The group lists the devices in the opposite order to the plain enumeration, so code that
  // matches devices by position instead of by handle gives a visibly different answer.
  pGroups[0].physicalDevices[0] = reinterpret_cast<VkPhysicalDevice>(&Mock().physical[1]);
  pGroups[0].physicalDevices[1] = reinterpret_cast<VkPhysicalDevice>(&Mock().physical[0]);
  return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL CreateDevice(VkPhysicalDevice physicalDevice, const VkDeviceCreateInfo* pCreateInfo,
                                            const VkAllocationCallbacks* pAllocator, VkDevice* pDevice) {
  // The physical devices of a device group in the chain, if there is one.
  std::vector<uint64_t> group;
  // Extensible Vulkan structures all begin with sType and pNext, so the chain can be walked
  // without knowing each type. If several group entries were chained, the last would be kept.
  for (auto* entry = static_cast<const VkBaseInStructure*>(pCreateInfo->pNext); entry; entry = entry->pNext)
    if (entry->sType == VK_STRUCTURE_TYPE_DEVICE_GROUP_DEVICE_CREATE_INFO) {
      auto* info = reinterpret_cast<const VkDeviceGroupDeviceCreateInfo*>(entry);
      group = HandleBits(info->pPhysicalDevices, info->physicalDeviceCount);
    }
  // The group's handles are copied during the call, because the caller's array may be gone by the
  // time a test looks.
  Record("vkCreateDevice", {Bits(physicalDevice), Bits(pCreateInfo), Bits(pAllocator), Bits(pDevice)},
         std::move(group));
  // Counted before the result is checked, so failed attempts are included.
  ++Mock().deviceCreations;
  if (Mock().createDeviceResult < 0) return Mock().createDeviceResult;
  *pDevice = reinterpret_cast<VkDevice>(&Mock().device);
  return Mock().createDeviceResult;
}

// Only the index picks the queue, alternating between two: index 3 gives queues[1]. The family is
// recorded but has no influence.
VKAPI_ATTR void VKAPI_CALL GetDeviceQueue(VkDevice device, uint32_t family, uint32_t index, VkQueue* pQueue) {
  Record("vkGetDeviceQueue", {Bits(device), Bits(family), Bits(index), Bits(pQueue)});
  *pQueue = reinterpret_cast<VkQueue>(&Mock().queues[index % 2]);
}

// Chooses by the same rule as GetDeviceQueue, so equal indices give the same handle through both
// commands.
VKAPI_ATTR void VKAPI_CALL GetDeviceQueue2(VkDevice device, const VkDeviceQueueInfo2* pInfo, VkQueue* pQueue) {
  Record("vkGetDeviceQueue2", {Bits(device), Bits(pInfo), Bits(pQueue)});
  *pQueue = reinterpret_cast<VkQueue>(&Mock().queues[pInfo->queueIndex % 2]);
}

// Records every field of every submit and of every command-buffer info it points to.
template <int Slot>
VKAPI_ATTR VkResult VKAPI_CALL QueueSubmit2(VkQueue queue, uint32_t submitCount, const VkSubmitInfo2* pSubmits,
                                            VkFence fence) {
  // Flat layout: eight words per submit, then four per command-buffer info. One submit with two
  // infos makes 16 words, with the command buffers at positions 10 and 14. The address of the info
  // array is left out and only its contents are kept.
  std::vector<uint64_t> arrays;
  for (uint32_t i = 0; i < submitCount; ++i) {
    const VkSubmitInfo2& s = pSubmits[i];
    for (uint64_t field : {Bits(s.sType), Bits(s.pNext), Bits(s.flags), Bits(s.waitSemaphoreInfoCount),
                           Bits(s.pWaitSemaphoreInfos), Bits(s.commandBufferInfoCount),
                           Bits(s.signalSemaphoreInfoCount), Bits(s.pSignalSemaphoreInfos)})
      arrays.push_back(field);
    for (uint32_t c = 0; c < s.commandBufferInfoCount; ++c) {
      const VkCommandBufferSubmitInfo& info = s.pCommandBufferInfos[c];
      for (uint64_t field : {Bits(info.sType), Bits(info.pNext), Bits(info.commandBuffer), Bits(info.deviceMask)})
        arrays.push_back(field);
    }
  }
  // Slot keeps the core command and its KHR alias apart in the record, although they share this
  // body.
  Record(systrace::kDeviceUntracedNames[Slot], {Bits(queue), Bits(submitCount), Bits(pSubmits), Bits(fence)},
         std::move(arrays));
  return VK_SUCCESS;
}

// Records the object an object name or tag is given for.
template <typename Info, int Slot>
VKAPI_ATTR VkResult VKAPI_CALL SetObjectInfo(VkDevice device, const Info* pInfo) {
  // Works for the name and the tag structure alike, since it uses only members both have.
  // objectHandle is already a 64-bit integer and needs no conversion.
  Record(systrace::kDeviceUntracedNames[Slot], {Bits(device), Bits(pInfo)},
         {Bits(pInfo->sType), Bits(pInfo->pNext), Bits(pInfo->objectType), pInfo->objectHandle});
  return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL AllocateCommandBuffers(VkDevice device, const VkCommandBufferAllocateInfo* pInfo,
                                                      VkCommandBuffer* pCommandBuffers) {
  Record("vkAllocateCommandBuffers", {Bits(device), Bits(pInfo), Bits(pCommandBuffers)});
  // Taken only after Record has released the same lock; holding it across that call would
  // deadlock.
  std::lock_guard<std::mutex> hold(MockLock());
  ++Mock().commandBufferAllocations;
  if (Mock().allocateCommandBuffersResult < 0) return Mock().allocateCommandBuffersResult;
  static int dispatchWord;
  for (uint32_t i = 0; i < pInfo->commandBufferCount; ++i) {
    // A deque does not move its elements when it grows at the end, so handles given out earlier
    // stay valid. The size is read before the push: the first serial is 100, the next 101.
    Mock().commandBuffers.push_back({&dispatchWord, 100 + static_cast<int>(Mock().commandBuffers.size())});
    pCommandBuffers[i] = reinterpret_cast<VkCommandBuffer>(&Mock().commandBuffers.back());
  }
  return Mock().allocateCommandBuffersResult;
}

VKAPI_ATTR void VKAPI_CALL FreeCommandBuffers(VkDevice device, VkCommandPool pool, uint32_t count,
                                              const VkCommandBuffer* pCommandBuffers) {
  // Nothing is removed from the state, so a freed command buffer's address is not handed out again
  // before Reset.
  Record("vkFreeCommandBuffers", {Bits(device), Bits(pool), Bits(count), Bits(pCommandBuffers)},
         HandleBits(pCommandBuffers, count));
}

VKAPI_ATTR void VKAPI_CALL CmdExecuteCommands(VkCommandBuffer commandBuffer, uint32_t count,
                                              const VkCommandBuffer* pCommandBuffers) {
  Record("vkCmdExecuteCommands", {Bits(commandBuffer), Bits(count), Bits(pCommandBuffers)},
         HandleBits(pCommandBuffers, count));
}

// Records every field of every submit, with the command buffers it points to.
VKAPI_ATTR VkResult VKAPI_CALL QueueSubmit(VkQueue queue, uint32_t submitCount, const VkSubmitInfo* pSubmits,
                                           VkFence fence) {
  // Eight words per submit, then one per command buffer. Two submits with 1 and 2 command buffers
  // make 9 + 10 = 19 words, the second starting at position 9.
  std::vector<uint64_t> arrays;
  for (uint32_t i = 0; i < submitCount; ++i) {
    const VkSubmitInfo& s = pSubmits[i];
    for (uint64_t field : {Bits(s.sType), Bits(s.pNext), Bits(s.waitSemaphoreCount), Bits(s.pWaitSemaphores),
                           Bits(s.pWaitDstStageMask), Bits(s.commandBufferCount), Bits(s.signalSemaphoreCount),
                           Bits(s.pSignalSemaphores)})
      arrays.push_back(field);
    for (uint64_t handle : HandleBits(s.pCommandBuffers, s.commandBufferCount)) arrays.push_back(handle);
  }
  Record("vkQueueSubmit", {Bits(queue), Bits(submitCount), Bits(pSubmits), Bits(fence)}, std::move(arrays));
  return VK_SUCCESS;
}

// The result must be cast back to the command's own type before it is called.
template <typename Fn>
PFN_vkVoidFunction AsVoid(Fn fn) {
  return reinterpret_cast<PFN_vkVoidFunction>(fn);
}

const std::map<std::string, PFN_vkVoidFunction>& InstanceFunctions() {
  // Built once, on the first lookup, and never deleted, so it remains usable while the program
  // shuts down. The assignments after the generated list overwrite the recorders of the same
  // names; placed before it they could not.
  static const auto* functions = [] {
    auto* map = new std::map<std::string, PFN_vkVoidFunction>{
#define SYSTRACE_INSTANCE_COMMAND(name, kind) \
  {#name, AsVoid(&Recorder<systrace::InstanceDispatchTable, systrace::kInstanceSlot_##name, PFN_##name>::Call)},
#define SYSTRACE_DEVICE_COMMAND(name, kind)
#include "systrace_commands.def"
#define SYSTRACE_GENERATED_INSTANCE_COMMAND(name)                                                            \
  {#name, AsVoid(&Recorder<UntracedNames<systrace::InstanceDispatchTable>, systrace::kInstanceUntraced_##name, \
                           PFN_##name>::Call)},
#define SYSTRACE_GENERATED_DEVICE_COMMAND(name)
#include "systrace_generated_commands.def"
    };
    (*map)["vkCreateInstance"] = AsVoid(&CreateInstance);
    (*map)["vkEnumeratePhysicalDevices"] = AsVoid(&EnumeratePhysicalDevices);
    (*map)["vkEnumeratePhysicalDeviceGroups"] = AsVoid(&EnumeratePhysicalDeviceGroups);
    (*map)["vkEnumeratePhysicalDeviceGroupsKHR"] = AsVoid(&EnumeratePhysicalDeviceGroups);
    (*map)["vkCreateDevice"] = AsVoid(&CreateDevice);
    (*map)["vkGetInstanceProcAddr"] = AsVoid(&GetInstanceProcAddr);
    (*map)["vkGetDeviceProcAddr"] = AsVoid(&GetDeviceProcAddr);
    return map;
  }();
  return *functions;
}

const std::map<std::string, PFN_vkVoidFunction>& DeviceFunctions() {
  static const auto* functions = [] {
    // The unwrapping list names a table for each command, and the macro pasted from that name
    // yields an entry for Device and nothing for Instance.
    auto* map = new std::map<std::string, PFN_vkVoidFunction>{
#define SYSTRACE_INSTANCE_COMMAND(name, kind)
#define SYSTRACE_DEVICE_COMMAND(name, kind) \
  {#name, AsVoid(&Recorder<systrace::DeviceDispatchTable, systrace::kDeviceSlot_##name, PFN_##name>::Call)},
#include "systrace_commands.def"
#define SYSTRACE_GENERATED_INSTANCE_COMMAND(name)
#define SYSTRACE_GENERATED_DEVICE_COMMAND(name)                                                          \
  {#name, AsVoid(&Recorder<UntracedNames<systrace::DeviceDispatchTable>, systrace::kDeviceUntraced_##name, \
                           PFN_##name>::Call)},
#include "systrace_generated_commands.def"
#define SYSTRACE_UNWRAPPING_COMMAND(table, name, function) SYSTRACE_MOCK_##table(name)
#define SYSTRACE_MOCK_Instance(name)
#define SYSTRACE_MOCK_Device(name)                                                                        \
  {#name, AsVoid(&Recorder<UntracedNames<systrace::DeviceDispatchTable>, systrace::kDeviceUntraced_##name, \
                           PFN_##name>::Call)},
#include "unwrapping_commands.def"
    };
    // The hand-written unwrapping commands that carry handles in structures.
    (*map)["vkGetDeviceQueue2"] = AsVoid(&GetDeviceQueue2);
    (*map)["vkQueueSubmit2"] = AsVoid(&QueueSubmit2<systrace::kDeviceUntraced_vkQueueSubmit2>);
    (*map)["vkQueueSubmit2KHR"] = AsVoid(&QueueSubmit2<systrace::kDeviceUntraced_vkQueueSubmit2KHR>);
    (*map)["vkSetDebugUtilsObjectNameEXT"] =
        AsVoid(&SetObjectInfo<VkDebugUtilsObjectNameInfoEXT, systrace::kDeviceUntraced_vkSetDebugUtilsObjectNameEXT>);
    (*map)["vkSetDebugUtilsObjectTagEXT"] =
        AsVoid(&SetObjectInfo<VkDebugUtilsObjectTagInfoEXT, systrace::kDeviceUntraced_vkSetDebugUtilsObjectTagEXT>);
    (*map)["vkGetDeviceQueue"] = AsVoid(&GetDeviceQueue);
    (*map)["vkAllocateCommandBuffers"] = AsVoid(&AllocateCommandBuffers);
    (*map)["vkFreeCommandBuffers"] = AsVoid(&FreeCommandBuffers);
    (*map)["vkCmdExecuteCommands"] = AsVoid(&CmdExecuteCommands);
    (*map)["vkQueueSubmit"] = AsVoid(&QueueSubmit);
    (*map)["vkGetDeviceProcAddr"] = AsVoid(&GetDeviceProcAddr);
    return map;
  }();
  return *functions;
}

PFN_vkVoidFunction Find(const std::map<std::string, PFN_vkVoidFunction>& functions, const char* name) {
  // Checked at each lookup, so a test can change the set at any time; pointers already handed out
  // keep working. Names match exactly, so hiding a command leaves its aliases available.
  if (Mock().missing.count(name)) return nullptr;
  auto found = functions.find(name);
  return found == functions.end() ? nullptr : found->second;
}

}  // namespace

VKAPI_ATTR VkResult VKAPI_CALL SetDeviceLoaderData(VkDevice device, void* object) {
  std::lock_guard<std::mutex> hold(MockLock());
  // Kept apart from the recorded calls, so tests that count calls are not disturbed by it.
  Mock().loaderData.push_back({Bits(device), Bits(object)});
  return VK_SUCCESS;
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetInstanceProcAddr(VkInstance, const char* pName) {
  // Instance commands come first, then device commands, as an instance may be asked for both. The
  // handle is ignored and the lookup is not recorded.
  if (PFN_vkVoidFunction fn = Find(InstanceFunctions(), pName)) return fn;
  return Find(DeviceFunctions(), pName);
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetDeviceProcAddr(VkDevice, const char* pName) {
  return Find(DeviceFunctions(), pName);
}

namespace {
// Stands for a physical-device command of the next layer that the registry does not know.
VKAPI_ATTR void VKAPI_CALL UnknownPhysicalDeviceCommand(VkPhysicalDevice) {}
}  // namespace

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetPhysicalDeviceProcAddr(VkInstance instance, const char* pName) {
  // Recorded even when the answer is null, with the instance handle but without the name asked
  // for.
  Record("vk_layerGetPhysicalDeviceProcAddr", {Bits(instance)});
  // Comes before Find, so a name listed here is answered even if it is also marked missing.
  if (Mock().extraPhysicalDeviceCommands.count(pName)) return AsVoid(&UnknownPhysicalDeviceCommand);
  return Find(InstanceFunctions(), pName);
}

}  // namespace mock
