/*
 * Fills one buffer, copies it into another on the queue and compares the copy with the fill value
 * on the CPU. RunFillCopyWorkload puts a Workload on the stack, Run goes through the steps and
 * leaves at the first failure, and the destructor undoes whatever had been made by then. Both
 * halves write to the same WorkloadResult, so the log is complete only once the Workload is gone.
 * Null handles mark what does not exist yet, and the requested API version, stored at the start of
 * Run, picks between the old and the newer commands.
 */
#include "vulkan_workload.h"

#include <vulkan/vulkan.h>

#include <cstdint>
#include <cstring>

namespace {

// Must stay a multiple of 4, because vkCmdFillBuffer writes whole words and the check reads 4096 /
// 4 = 1024 of them.
constexpr VkDeviceSize kBufferSize = 4096;
// Must not be 0: the target is zeroed first, and only a different value shows that the copy really
// ran.
constexpr uint32_t kFillValue = 0x5A5A1234u;

// A zeroed structure with its type set.
template <typename T>
T Info(VkStructureType type) {
  // The empty braces also null pNext and every count, so callers set only the fields that differ
  // from zero.
  T info{};
  info.sType = type;
  return info;
}

// Good for a single Run: the handles are overwritten, not released, when steps are repeated. The
// result passed in must outlive the object, since the destructor still logs to it.
class Workload {
 public:
  explicit Workload(WorkloadResult* result) : result_(result) {}
  ~Workload() { Teardown(); }

  bool Run(const WorkloadOptions& options);

 private:
  // Logs the command's name, then calls it.
  template <typename Fn, typename... Args>
  auto Call(const char* name, Fn fn, Args... args) {
    // Logged before the call, so a command that fails is in the list too.
    result_->calls.push_back(name);
    // Arguments are deduced by value, so a null pointer has to be written as nullptr; a plain 0
    // would arrive as an int and not convert.
    return fn(args...);
  }
  // Only VK_SUCCESS passes, so positive codes such as VK_INCOMPLETE count as failures here. The
  // code is written as a number, for example "vkCreateDevice returned -3".
  bool Check(VkResult result, const char* what) {
    if (result == VK_SUCCESS) return true;
    result_->failure = std::string(what) + " returned " + std::to_string(result);
    return false;
  }
  // Returns false so that a caller can record the reason and leave in one statement.
  bool Fail(const std::string& why) {
    result_->failure = why;
    return false;
  }
  // Leaves the memory mapped on success. Handles go straight into the caller's members, so
  // Teardown also releases a buffer whose setup stopped halfway.
  bool MakeBuffer(VkBuffer* buffer, VkDeviceMemory* memory, void** mapped);
  void RecordBarrier(VkAccessFlags source, VkAccessFlags target, VkPipelineStageFlags targetStage);
  static VKAPI_ATTR VkBool32 VKAPI_CALL OnMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                  VkDebugUtilsMessageTypeFlagsEXT types,
                                                  const VkDebugUtilsMessengerCallbackDataEXT* data, void* user);
  void Teardown();

  WorkloadResult* result_;
  VkInstance instance_ = VK_NULL_HANDLE;
  VkPhysicalDevice physical_ = VK_NULL_HANDLE;
  VkDevice device_ = VK_NULL_HANDLE;
  VkQueue queue_ = VK_NULL_HANDLE;
  uint32_t queueFamily_ = 0;
  // Filled in Run before the first MakeBuffer, which searches it for a memory type.
  VkPhysicalDeviceMemoryProperties memoryProperties_{};
  VkBuffer source_ = VK_NULL_HANDLE, target_ = VK_NULL_HANDLE;
  VkDeviceMemory sourceMemory_ = VK_NULL_HANDLE, targetMemory_ = VK_NULL_HANDLE;
  VkCommandPool pool_ = VK_NULL_HANDLE;
  VkCommandBuffer commandBuffer_ = VK_NULL_HANDLE;
  VkFence fence_ = VK_NULL_HANDLE;
  // Follows the version asked for, not the one the device reports; Run rejects a device that is
  // older than that.
  bool version13_ = false;
  VkDebugUtilsMessengerEXT messenger_ = VK_NULL_HANDLE;
};

// Name and function come from one token, so the log cannot disagree with the call. Commands
// fetched by address use Call directly and spell out the name.
#define VK_CALL(name, ...) Call(#name, name, __VA_ARGS__)

VKAPI_ATTR VkBool32 VKAPI_CALL Workload::OnMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                   VkDebugUtilsMessageTypeFlagsEXT types,
                                                   const VkDebugUtilsMessengerCallbackDataEXT* data, void* user) {
  // The types are a bit mask: a message that is both validation and performance is kept, one that
  // is only general or performance is dropped.
  if (!(types & VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT)) return VK_FALSE;
  // The messenger subscribes to warnings and errors alone, so whatever is not an error is a
  // warning.
  std::string text = severity == VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT ? "error " : "warning ";
  // Both strings may be null, and appending a null pointer to a std::string is undefined.
  text += data->pMessageIdName ? data->pMessageIdName : "(no id)";
  text += std::string(": ") + (data->pMessage ? data->pMessage : "");
  static_cast<WorkloadResult*>(user)->validationMessages.push_back(text);
  // VK_FALSE lets the command that caused the message carry on.
  return VK_FALSE;
}

bool Workload::Run(const WorkloadOptions& options) {
  // Packed versions compare as plain integers because the major and minor numbers sit above the
  // patch number.
  version13_ = options.apiVersion >= VK_API_VERSION_1_3;
  auto app = Info<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
  app.pApplicationName = "systrace-workload";
  app.apiVersion = options.apiVersion;
  auto messengerInfo = Info<VkDebugUtilsMessengerCreateInfoEXT>(VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT);
  messengerInfo.messageSeverity =
      VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  messengerInfo.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                              VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                              VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
  messengerInfo.pfnUserCallback = &OnMessage;
  // The callback gets the result rather than the Workload, so messages raised during teardown are
  // stored as well.
  messengerInfo.pUserData = result_;
  const char* debugUtils = VK_EXT_DEBUG_UTILS_EXTENSION_NAME;
  auto instanceInfo = Info<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
  instanceInfo.pApplicationInfo = &app;
  instanceInfo.enabledLayerCount = static_cast<uint32_t>(options.layers.size());
  instanceInfo.ppEnabledLayerNames = options.layers.data();
  if (options.collectValidationMessages) {
    // In the chain for the instance's creation and destruction, as a messenger for the rest.
    instanceInfo.pNext = &messengerInfo;
    // Asked for only when messages are wanted, so a plain run works without the extension.
    instanceInfo.enabledExtensionCount = 1;
    instanceInfo.ppEnabledExtensionNames = &debugUtils;
  }
  if (!Check(VK_CALL(vkCreateInstance, &instanceInfo, nullptr, &instance_), "vkCreateInstance")) return false;
  if (options.collectValidationMessages) {
    // An extension command is looked up at run time instead of being linked, and the lookup is
    // itself a logged command.
    auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        VK_CALL(vkGetInstanceProcAddr, instance_, "vkCreateDebugUtilsMessengerEXT"));
    if (!create) return Fail("no vkCreateDebugUtilsMessengerEXT");
    if (!Check(Call("vkCreateDebugUtilsMessengerEXT", create, instance_, &messengerInfo,
                    static_cast<const VkAllocationCallbacks*>(nullptr), &messenger_),
               "vkCreateDebugUtilsMessengerEXT"))
      return false;
  }

  uint32_t count = 0;
  if (!Check(VK_CALL(vkEnumeratePhysicalDevices, instance_, &count, nullptr), "vkEnumeratePhysicalDevices"))
    return false;
  if (count == 0) return Fail("no physical device");
  std::vector<VkPhysicalDevice> physicals(count);
  // The list may have grown since it was counted. VK_INCOMPLETE is accepted because the first
  // entry is all that is used.
  VkResult enumerated = VK_CALL(vkEnumeratePhysicalDevices, instance_, &count, physicals.data());
  if (enumerated != VK_SUCCESS && enumerated != VK_INCOMPLETE) return Check(enumerated, "vkEnumeratePhysicalDevices");
  physical_ = physicals[0];

  VkPhysicalDeviceProperties properties;
  VK_CALL(vkGetPhysicalDeviceProperties, physical_, &properties);
  // A new instance version does not promise an equally new device. The patch number only adds to
  // the value, so a device at 1.3.250 passes a request for 1.3.0.
  if (properties.apiVersion < options.apiVersion) return Fail("the device does not have the Vulkan version asked for");
  VK_CALL(vkGetPhysicalDeviceMemoryProperties, physical_, &memoryProperties_);
  uint32_t familyCount = 0;
  VK_CALL(vkGetPhysicalDeviceQueueFamilyProperties, physical_, &familyCount, nullptr);
  std::vector<VkQueueFamilyProperties> families(familyCount);
  VK_CALL(vkGetPhysicalDeviceQueueFamilyProperties, physical_, &familyCount, families.data());
  // The count is one past the last index and stands for "none found" until the loop replaces it.
  queueFamily_ = familyCount;
  // Graphics and compute families accept transfer commands even if they do not report the transfer
  // bit, so any of the three will do.
  for (uint32_t i = 0; i < familyCount; ++i)
    if (families[i].queueFlags & (VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT)) {
      queueFamily_ = i;
      break;
    }
  if (queueFamily_ == familyCount) return Fail("no transfer-capable queue family");

  float priority = 1.0f;
  auto queueInfo = Info<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
  queueInfo.queueFamilyIndex = queueFamily_;
  queueInfo.queueCount = 1;
  queueInfo.pQueuePriorities = &priority;
  auto deviceInfo = Info<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
  deviceInfo.queueCreateInfoCount = 1;
  deviceInfo.pQueueCreateInfos = &queueInfo;
  auto features13 = Info<VkPhysicalDeviceVulkan13Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES);
  features13.synchronization2 = VK_TRUE;
  // vkCmdPipelineBarrier2 and vkQueueSubmit2 need this feature enabled. An older device gets no
  // such structure in its chain.
  if (version13_) deviceInfo.pNext = &features13;
  if (!Check(VK_CALL(vkCreateDevice, physical_, &deviceInfo, nullptr, &device_), "vkCreateDevice")) return false;
  if (version13_) {
    auto queueInfo2 = Info<VkDeviceQueueInfo2>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_INFO_2);
    queueInfo2.queueFamilyIndex = queueFamily_;
    VK_CALL(vkGetDeviceQueue2, device_, &queueInfo2, &queue_);
  } else {
    VK_CALL(vkGetDeviceQueue, device_, queueFamily_, 0u, &queue_);
  }
  // Neither queue command returns a result, so a null handle is the only sign of failure.
  if (!queue_) return Fail("vkGetDeviceQueue gave no queue");

  void* sourceMapped = nullptr;
  void* targetMapped = nullptr;
  if (!MakeBuffer(&source_, &sourceMemory_, &sourceMapped) || !MakeBuffer(&target_, &targetMemory_, &targetMapped))
    return false;
  // Zeroed so that leftover memory contents cannot pass for a finished copy.
  std::memset(targetMapped, 0, kBufferSize);
  // Memory may not be mapped twice, and the target is mapped again for reading. The source stays
  // mapped until it is freed, which unmaps it.
  VK_CALL(vkUnmapMemory, device_, targetMemory_);

  auto poolInfo = Info<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
  poolInfo.queueFamilyIndex = queueFamily_;
  if (!Check(VK_CALL(vkCreateCommandPool, device_, &poolInfo, nullptr, &pool_), "vkCreateCommandPool")) return false;
  auto allocateInfo = Info<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
  allocateInfo.commandPool = pool_;
  allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  allocateInfo.commandBufferCount = 1;
  if (!Check(VK_CALL(vkAllocateCommandBuffers, device_, &allocateInfo, &commandBuffer_), "vkAllocateCommandBuffers"))
    return false;

  auto beginInfo = Info<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
  beginInfo.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  if (!Check(VK_CALL(vkBeginCommandBuffer, commandBuffer_, &beginInfo), "vkBeginCommandBuffer")) return false;
  VK_CALL(vkCmdFillBuffer, commandBuffer_, source_, VkDeviceSize{0}, kBufferSize, kFillValue);
  // Without this the copy could read the source before the fill has written it.
  RecordBarrier(VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
  VkBufferCopy region{0, 0, kBufferSize};
  VK_CALL(vkCmdCopyBuffer, commandBuffer_, source_, target_, 1u, &region);
  // The fence only tells that the work is done; this barrier is what makes the copied bytes
  // visible to host reads.
  RecordBarrier(VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT, VK_PIPELINE_STAGE_HOST_BIT);
  if (!Check(VK_CALL(vkEndCommandBuffer, commandBuffer_), "vkEndCommandBuffer")) return false;

  auto fenceInfo = Info<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
  if (!Check(VK_CALL(vkCreateFence, device_, &fenceInfo, nullptr, &fence_), "vkCreateFence")) return false;
  if (version13_) {
    auto commandBufferInfo = Info<VkCommandBufferSubmitInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO);
    commandBufferInfo.commandBuffer = commandBuffer_;
    auto submit = Info<VkSubmitInfo2>(VK_STRUCTURE_TYPE_SUBMIT_INFO_2);
    submit.commandBufferInfoCount = 1;
    submit.pCommandBufferInfos = &commandBufferInfo;
    if (!Check(VK_CALL(vkQueueSubmit2, queue_, 1u, &submit, fence_), "vkQueueSubmit2")) return false;
  } else {
    auto submit = Info<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commandBuffer_;
    if (!Check(VK_CALL(vkQueueSubmit, queue_, 1u, &submit, fence_), "vkQueueSubmit")) return false;
  }
  // With the longest timeout the wait ends in success or in an error such as a lost device.
  if (!Check(VK_CALL(vkWaitForFences, device_, 1u, &fence_, VkBool32{VK_TRUE}, UINT64_MAX), "vkWaitForFences"))
    return false;

  // The memory type is coherent, so the range needs no invalidation before it is read.
  if (!Check(VK_CALL(vkMapMemory, device_, targetMemory_, VkDeviceSize{0}, kBufferSize, VkMemoryMapFlags{0},
                     &targetMapped),
             "vkMapMemory"))
    return false;
  const auto* words = static_cast<const uint32_t*>(targetMapped);
  // Stops at the first wrong word. Had the copy not run, the failure would be "word 0 read back as
  // 0".
  for (VkDeviceSize i = 0; i < kBufferSize / 4; ++i)
    if (words[i] != kFillValue) return Fail("word " + std::to_string(i) + " read back as " + std::to_string(words[i]));
  VK_CALL(vkUnmapMemory, device_, targetMemory_);
  (void)sourceMapped;
  return true;
}

// Transfer writes made visible to the next step; through vkCmdPipelineBarrier2 in a 1.3 program.
void Workload::RecordBarrier(VkAccessFlags source, VkAccessFlags target, VkPipelineStageFlags targetStage) {
  if (version13_) {
    auto barrier = Info<VkMemoryBarrier2>(VK_STRUCTURE_TYPE_MEMORY_BARRIER_2);
    barrier.srcStageMask = VK_PIPELINE_STAGE_2_TRANSFER_BIT;
    barrier.srcAccessMask = source;
    // Knows two targets: the host stage maps to the host stage, and anything else becomes
    // transfer. The access masks need no mapping because these bits have the same values in both
    // sets.
    barrier.dstStageMask = targetStage == VK_PIPELINE_STAGE_HOST_BIT ? VK_PIPELINE_STAGE_2_HOST_BIT
                                                                     : VK_PIPELINE_STAGE_2_TRANSFER_BIT;
    barrier.dstAccessMask = target;
    auto dependency = Info<VkDependencyInfo>(VK_STRUCTURE_TYPE_DEPENDENCY_INFO);
    dependency.memoryBarrierCount = 1;
    dependency.pMemoryBarriers = &barrier;
    VK_CALL(vkCmdPipelineBarrier2, commandBuffer_, &dependency);
    return;
  }
  auto barrier = Info<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
  barrier.srcAccessMask = source;
  barrier.dstAccessMask = target;
  VK_CALL(vkCmdPipelineBarrier, commandBuffer_, VkPipelineStageFlags{VK_PIPELINE_STAGE_TRANSFER_BIT}, targetStage,
          VkDependencyFlags{0}, 1u, &barrier, 0u, static_cast<const VkBufferMemoryBarrier*>(nullptr), 0u,
          static_cast<const VkImageMemoryBarrier*>(nullptr));
}

bool Workload::MakeBuffer(VkBuffer* buffer, VkDeviceMemory* memory, void** mapped) {
  auto bufferInfo = Info<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
  bufferInfo.size = kBufferSize;
  // Both uses on both buffers let one function make either: the source is filled and then read,
  // the target is written by the copy.
  bufferInfo.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  bufferInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (!Check(VK_CALL(vkCreateBuffer, device_, &bufferInfo, nullptr, buffer), "vkCreateBuffer")) return false;
  VkMemoryRequirements requirements;
  VK_CALL(vkGetBufferMemoryRequirements, device_, *buffer, &requirements);
  const VkMemoryPropertyFlags wanted = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  uint32_t type = 0;
  // A type fits if its bit is set in memoryTypeBits and it has both wanted properties. With bits
  // 0b110, type 0 is skipped; if type 1 is only device-local, the search ends at type 2. The bound
  // is tested first to stay inside the array.
  while (type < memoryProperties_.memoryTypeCount &&
         !((requirements.memoryTypeBits & (1u << type)) &&
           (memoryProperties_.memoryTypes[type].propertyFlags & wanted) == wanted))
    ++type;
  if (type == memoryProperties_.memoryTypeCount) return Fail("no host-visible coherent memory type");
  auto memoryInfo = Info<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
  // The required size may be larger than the buffer itself.
  memoryInfo.allocationSize = requirements.size;
  memoryInfo.memoryTypeIndex = type;
  if (!Check(VK_CALL(vkAllocateMemory, device_, &memoryInfo, nullptr, memory), "vkAllocateMemory")) return false;
  if (!Check(VK_CALL(vkBindBufferMemory, device_, *buffer, *memory, VkDeviceSize{0}), "vkBindBufferMemory"))
    return false;
  return Check(VK_CALL(vkMapMemory, device_, *memory, VkDeviceSize{0}, kBufferSize, VkMemoryMapFlags{0}, mapped),
               "vkMapMemory");
}

void Workload::Teardown() {
  // Releases users before what they use: buffers before their memory, the device before the
  // instance. The messenger outlives the device so that it can still report on the device's
  // destruction.
  if (device_) {
    if (fence_) VK_CALL(vkDestroyFence, device_, fence_, nullptr);
    // Has to precede the pool, whose destruction would free the command buffer too.
    if (commandBuffer_) VK_CALL(vkFreeCommandBuffers, device_, pool_, 1u, &commandBuffer_);
    if (pool_) VK_CALL(vkDestroyCommandPool, device_, pool_, nullptr);
    if (target_) VK_CALL(vkDestroyBuffer, device_, target_, nullptr);
    if (source_) VK_CALL(vkDestroyBuffer, device_, source_, nullptr);
    if (targetMemory_) VK_CALL(vkFreeMemory, device_, targetMemory_, nullptr);
    if (sourceMemory_) VK_CALL(vkFreeMemory, device_, sourceMemory_, nullptr);
    VK_CALL(vkDestroyDevice, device_, nullptr);
  }
  if (messenger_) {
    auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
        VK_CALL(vkGetInstanceProcAddr, instance_, "vkDestroyDebugUtilsMessengerEXT"));
    if (destroy) Call("vkDestroyDebugUtilsMessengerEXT", destroy, instance_, messenger_,
                      static_cast<const VkAllocationCallbacks*>(nullptr));
    messenger_ = VK_NULL_HANDLE;
  }
  if (instance_) VK_CALL(vkDestroyInstance, instance_, nullptr);
  // Cleared so that a second Teardown finds nothing to do.
  device_ = VK_NULL_HANDLE;
  instance_ = VK_NULL_HANDLE;
}

}  // namespace

WorkloadResult RunFillCopyWorkload(const WorkloadOptions& options) {
  WorkloadResult result;
  {
    // The inner block ends the Workload before the return, so teardown's commands are in the
    // result when it is handed back.
    Workload workload(&result);
    // The returned bool is dropped because a failed Run has already set the failure text.
    workload.Run(options);
  }
  return result;
}
