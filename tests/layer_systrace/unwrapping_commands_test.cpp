// The untraced commands that carry the layer's wrappers inside other arguments or
// structures, or hand out new dispatchable handles, and the loader data set on the
// real queues and command buffers.
#include "allocation_failure.h"
#include "layer_harness.h"
#include "test_values.h"
#include "wrapper_records.h"

namespace {

using systrace_test::AllocationFailure;
using systrace_test::Bits;

// Each test calls commands through the layer with wrapper handles, then compares what the mock
// next layer recorded: real handles where the layer has to unwrap, the caller's own values
// elsewhere. Calls pile up in the mock until ForgetCalls, so a test clears them between two checks
// of a single call.
class UnwrappingCommands : public LayerHarness {
 protected:
  // The one call the mock got, checked to carry no markers.
  const mock::Call& OnlyCallWithoutMarkers(const std::string& name) {
    EXPECT_EQ(sink_.TakeNew(), "");
    auto& calls = mock::Mock().calls;
    EXPECT_EQ(calls.size(), 1u);
    // The size check above does not stop the test, so a placeholder keeps the reference valid and
    // lets callers index up to eight arguments or array values.
    if (calls.empty()) calls.push_back({"(none)", std::vector<uint64_t>(8), "", std::vector<uint64_t>(8)});
    EXPECT_EQ(calls[0].name, name);
    EXPECT_EQ(calls[0].markersBefore, "");
    return calls[0];
  }
  // Call this only when done with the reference from OnlyCallWithoutMarkers, which points into the
  // cleared list. Loader data goes too, because tests compare that list as a whole.
  void ForgetCalls() {
    sink_.TakeNew();
    mock::Mock().calls.clear();
    mock::Mock().loaderData.clear();
  }
  // The loader's callback is expected to get the device's wrapper, not the real device that the
  // next layer's commands get.
  uint64_t DeviceBits() const { return Bits(device_); }

  // Every dispatchable object type with the fixture's wrapper and the real handle behind
  // it, and a non-dispatchable handle and a null one, which pass unchanged.
  struct ObjectCase {
    VkObjectType type;
    uint64_t given;
    uint64_t passed;
  };
  // The last case pairs a dispatchable type with handle 0: unwrapping by type alone would read
  // through a null pointer.
  std::vector<ObjectCase> ObjectCases() {
    // A made-up value that points to nothing, so the layer must not look behind it. Its high bits
    // show a cut to 32 bits.
    const uint64_t buffer = 0x1234567800000042ull;
    return {{VK_OBJECT_TYPE_INSTANCE, Bits(Wrapper<VkInstance>()), Bits(Real<VkInstance>())},
            {VK_OBJECT_TYPE_PHYSICAL_DEVICE, Bits(Wrapper<VkPhysicalDevice>()), Bits(Real<VkPhysicalDevice>())},
            {VK_OBJECT_TYPE_DEVICE, Bits(Wrapper<VkDevice>()), Bits(Real<VkDevice>())},
            {VK_OBJECT_TYPE_QUEUE, Bits(Wrapper<VkQueue>()), Bits(Real<VkQueue>())},
            {VK_OBJECT_TYPE_COMMAND_BUFFER, Bits(Wrapper<VkCommandBuffer>()), Bits(Real<VkCommandBuffer>())},
            {VK_OBJECT_TYPE_BUFFER, buffer, buffer},
            {VK_OBJECT_TYPE_COMMAND_BUFFER, 0, 0}};
  }
};

// A queue must have one wrapper whichever command fetches it, or the application would see two
// handles for the same queue.
TEST_F(UnwrappingCommands, GetDeviceQueue2HandsOutTheQueuesOneWrapper) {
  auto getQueue2 = DeviceCommand<PFN_vkGetDeviceQueue2>("vkGetDeviceQueue2");
  ASSERT_NE(getQueue2, nullptr);
  VkDeviceQueueInfo2 info{};
  info.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_INFO_2;
  VkQueue queue = VK_NULL_HANDLE;
  getQueue2(device_, &info, &queue);
  EXPECT_EQ(queue, queue_);  // the wrapper vkGetDeviceQueue handed out for the same queue
  EXPECT_EQ(OnlyCallWithoutMarkers("vkGetDeviceQueue2").args,
            (std::vector<uint64_t>{Bits(Real<VkDevice>()), Bits(&info), Bits(&queue)}));
  EXPECT_EQ(mock::Mock().loaderData,
            (std::vector<std::pair<uint64_t, uint64_t>>{{DeviceBits(), Bits(Real<VkQueue>())}}));
  ForgetCalls();

  // Another index is another queue, so it needs a wrapper of its own, whose head must lead to the
  // mock's second queue.
  info.queueIndex = 1;
  getQueue2(device_, &info, &queue);
  EXPECT_NE(queue, queue_);
  EXPECT_EQ(static_cast<void*>(reinterpret_cast<systrace::DispatchHead<systrace::DeviceDispatchTable>*>(queue)->real),
            static_cast<void*>(&mock::Mock().queues[1]));

  // Without a wrapper there is no queue to hand out, never the unwrapped one.
  VkDevice device;
  // A new device has no queue wrappers yet, so fetching its queue needs an allocation that can be
  // made to fail.
  VkDeviceCreateInfo deviceInfo = DeviceCreateInfo();
  ASSERT_EQ(InstanceCommand<PFN_vkCreateDevice>("vkCreateDevice")(physical_[0], &deviceInfo, nullptr, &device),
            VK_SUCCESS);
  // Starting from a value that is not null shows whether the layer writes the output at all when
  // it fails.
  VkQueue failed = reinterpret_cast<VkQueue>(uintptr_t{0xBAD});
  {
    // The inner block ends the failure's lifetime before the device is destroyed.
    AllocationFailure failure(0);
    reinterpret_cast<PFN_vkGetDeviceQueue2>(vkGetDeviceProcAddr(device, "vkGetDeviceQueue2"))(device, &info, &failed);
  }
  EXPECT_EQ(failed, VK_NULL_HANDLE);
  reinterpret_cast<PFN_vkDestroyDevice>(vkGetDeviceProcAddr(device, "vkDestroyDevice"))(device, nullptr);
}

// The command buffer handles sit two levels down, in arrays that belong to the caller, so the
// layer has to pass on changed copies of both levels.
TEST_F(UnwrappingCommands, QueueSubmit2ReplacesOnlyTheCommandBuffers) {
  VkSemaphoreSubmitInfo semaphore{};
  VkCommandBufferSubmitInfo buffers[2] = {};
  for (int i = 0; i < 2; ++i) {
    buffers[i].sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO;
    buffers[i].pNext = &semaphore;  // any chain is passed on as it is
    // The order is reversed, so a layer that mixed up positions would show: entry 0 holds command
    // buffer 1 with mask 3, entry 1 holds command buffer 0 with mask 4.
    buffers[i].commandBuffer = commandBuffers_[1 - i];
    buffers[i].deviceMask = 3u + i;
  }
  VkSubmitInfo2 submits[2] = {};
  submits[0].sType = VK_STRUCTURE_TYPE_SUBMIT_INFO_2;
  submits[0].flags = VK_SUBMIT_PROTECTED_BIT;
  submits[0].waitSemaphoreInfoCount = 1;
  submits[0].pWaitSemaphoreInfos = &semaphore;
  submits[0].commandBufferInfoCount = 2;
  submits[0].pCommandBufferInfos = buffers;
  submits[1].sType = VK_STRUCTURE_TYPE_SUBMIT_INFO_2;
  submits[1].pNext = &semaphore;
  submits[1].signalSemaphoreInfoCount = 1;
  submits[1].pSignalSemaphoreInfos = &semaphore;
  VkFence fence = reinterpret_cast<VkFence>(uintptr_t{0xFE});
  // Each submit gives eight values: type, chain, flags, wait count and pointer, command buffer
  // count, signal count and pointer. Four more follow for each of its command buffers: type,
  // chain, real handle, mask. That makes 8 + 2 * 4 for the first submit and 8 for the second,
  // which has no command buffers.
  const std::vector<uint64_t> expected = {
      VK_STRUCTURE_TYPE_SUBMIT_INFO_2, 0, VK_SUBMIT_PROTECTED_BIT, 1, Bits(&semaphore), 2, 0, 0,
      VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO, Bits(&semaphore), Bits(&mock::Mock().commandBuffers[1]), 3,
      VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO, Bits(&semaphore), Bits(&mock::Mock().commandBuffers[0]), 4,
      VK_STRUCTURE_TYPE_SUBMIT_INFO_2, Bits(&semaphore), 0, 0, 0, 0, 1, Bits(&semaphore)};

  for (const char* name : {"vkQueueSubmit2", "vkQueueSubmit2KHR"}) {
    SCOPED_TRACE(name);
    auto submit = DeviceCommand<PFN_vkQueueSubmit2>(name);
    ASSERT_NE(submit, nullptr);
    EXPECT_EQ(submit(queue_, 2, submits, fence), VK_SUCCESS);
    // The name is checked as well: a call through the KHR alias must reach the next layer under
    // that alias. Argument 2 is left out of the checks below, as it points to the layer's copy.
    const mock::Call& call = OnlyCallWithoutMarkers(name);
    EXPECT_EQ(call.args[0], Bits(Real<VkQueue>()));
    EXPECT_EQ(call.args[1], 2u);
    EXPECT_EQ(call.args[3], Bits(fence));
    EXPECT_EQ(call.arrays, expected);
    EXPECT_EQ(buffers[0].commandBuffer, commandBuffers_[1]);  // the caller's structures are untouched
    EXPECT_EQ(submits[0].pCommandBufferInfos, buffers);
    ForgetCalls();

    // A submit without work can still signal its fence, so it must be passed on and not dropped.
    EXPECT_EQ(submit(queue_, 0, nullptr, fence), VK_SUCCESS);
    EXPECT_EQ(OnlyCallWithoutMarkers(name).args[1], 0u);
    ForgetCalls();

    for (int succeeding : {0, 1}) {  // the copies, then the first submit's infos
      AllocationFailure failure(succeeding);
      EXPECT_EQ(submit(queue_, 2, submits, fence), VK_ERROR_OUT_OF_HOST_MEMORY);
    }
    // Neither failure may let part of the work through: the error is returned before the next
    // layer is called.
    EXPECT_TRUE(mock::Mock().calls.empty());
  }
}

// The next layer knows only real objects, so data stored under a wrapper's address would belong to
// nothing there. The slot, the value and the output pointer pass unchanged.
TEST_F(UnwrappingCommands, PrivateDataNamesTheRealObject) {
  VkPrivateDataSlot slot = reinterpret_cast<VkPrivateDataSlot>(uintptr_t{0x510});
  uint64_t data = 0;
  for (const ObjectCase& object : ObjectCases()) {
    SCOPED_TRACE(object.type);
    for (const char* name : {"vkSetPrivateData", "vkSetPrivateDataEXT"}) {
      DeviceCommand<PFN_vkSetPrivateData>(name)(device_, object.type, object.given, slot, 77);
      EXPECT_EQ(OnlyCallWithoutMarkers(name).args,
                (std::vector<uint64_t>{Bits(Real<VkDevice>()), Bits(object.type), object.passed, Bits(slot), 77}));
      ForgetCalls();
    }
    for (const char* name : {"vkGetPrivateData", "vkGetPrivateDataEXT"}) {
      DeviceCommand<PFN_vkGetPrivateData>(name)(device_, object.type, object.given, slot, &data);
      EXPECT_EQ(OnlyCallWithoutMarkers(name).args, (std::vector<uint64_t>{Bits(Real<VkDevice>()), Bits(object.type),
                                                                          object.passed, Bits(slot), Bits(&data)}));
      ForgetCalls();
    }
  }
}

TEST_F(UnwrappingCommands, DebugUtilsObjectNamesAndTagsNameTheRealObject) {
  auto setName = DeviceCommand<PFN_vkSetDebugUtilsObjectNameEXT>("vkSetDebugUtilsObjectNameEXT");
  auto setTag = DeviceCommand<PFN_vkSetDebugUtilsObjectTagEXT>("vkSetDebugUtilsObjectTagEXT");
  ASSERT_NE(setName, nullptr);
  ASSERT_NE(setTag, nullptr);
  // Only the address of this int matters as a chain pointer. It is no Vulkan structure, so nothing
  // on the way may follow it.
  int chained = 0;
  for (const ObjectCase& object : ObjectCases()) {
    SCOPED_TRACE(object.type);
    VkDebugUtilsObjectNameInfoEXT nameInfo{VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT, &chained, object.type,
                                           object.given, "name"};
    EXPECT_EQ(setName(device_, &nameInfo), VK_SUCCESS);
    const mock::Call& named = OnlyCallWithoutMarkers("vkSetDebugUtilsObjectNameEXT");
    EXPECT_EQ(named.args[0], Bits(Real<VkDevice>()));
    EXPECT_EQ(named.arrays, (std::vector<uint64_t>{VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT,
                                                   Bits(&chained), Bits(object.type), object.passed}));
    // The wrapper must still be in the caller's structure, so the real handle has to go into a
    // copy.
    EXPECT_EQ(nameInfo.objectHandle, object.given);
    ForgetCalls();

    // The tag is named 5 and its 4 bytes are those of the int; the recorded values compared below
    // stop at the handle.
    VkDebugUtilsObjectTagInfoEXT tagInfo{VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_TAG_INFO_EXT, nullptr, object.type,
                                         object.given, 5, 4, &chained};
    EXPECT_EQ(setTag(device_, &tagInfo), VK_SUCCESS);
    const mock::Call& tagged = OnlyCallWithoutMarkers("vkSetDebugUtilsObjectTagEXT");
    EXPECT_EQ(tagged.arrays, (std::vector<uint64_t>{VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_TAG_INFO_EXT, 0,
                                                    Bits(object.type), object.passed}));
    ForgetCalls();
  }
}

// The group's array holds wrappers, deep in a chain that the caller owns. The next layer must see
// real devices there, in the same order.
TEST_F(UnwrappingCommands, CreateDevicePassesTheDeviceGroupsRealPhysicalDevices) {
  VkPhysicalDevice members[2] = {physical_[1], physical_[0]};
  VkDeviceGroupDeviceCreateInfo group{};
  group.sType = VK_STRUCTURE_TYPE_DEVICE_GROUP_DEVICE_CREATE_INFO;
  group.physicalDeviceCount = 2;
  group.pPhysicalDevices = members;
  VkPhysicalDeviceFeatures2 features{};  // a structure in front of the group
  features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
  features.pNext = &group;
  const std::vector<uint64_t> reals = {Bits(&mock::Mock().physical[1]), Bits(&mock::Mock().physical[0])};

  // The group first in the caller's chain, then behind another structure.
  for (void* first : {static_cast<void*>(&group), static_cast<void*>(&features)}) {
    VkDeviceCreateInfo info = DeviceCreateInfo();
    // The group hangs behind the loader's own chain entry, so the layer has to walk past that
    // entry to find it.
    loaderDataInfo_.pNext = first;
    VkDevice device;
    ASSERT_EQ(InstanceCommand<PFN_vkCreateDevice>("vkCreateDevice")(physical_[0], &info, nullptr, &device),
              VK_SUCCESS);
    EXPECT_EQ(mock::Mock().calls.back().name, "vkCreateDevice");
    EXPECT_EQ(mock::Mock().calls.back().arrays, reals);
    // The caller's structures are as they were.
    EXPECT_EQ(group.pPhysicalDevices, members);
    EXPECT_EQ(members[0], physical_[1]);
    EXPECT_EQ(features.pNext, &group);
    // Leading the next layer to a changed group means changing a link in front of it, so the links
    // are compared as well as the group.
    EXPECT_EQ(loaderDataInfo_.pNext, first);
    reinterpret_cast<PFN_vkDestroyDevice>(vkGetDeviceProcAddr(device, "vkDestroyDevice"))(device, nullptr);
    ForgetCalls();
  }

  // No device is made when the copy of the group cannot be.
  VkDeviceCreateInfo info = DeviceCreateInfo();
  loaderDataInfo_.pNext = &group;
  const int creations = mock::Mock().deviceCreations;
  VkDevice device;
  {
    AllocationFailure failure(2);  // the device record and table are made; the group's copy is not
    EXPECT_EQ(InstanceCommand<PFN_vkCreateDevice>("vkCreateDevice")(physical_[0], &info, nullptr, &device),
              VK_ERROR_OUT_OF_HOST_MEMORY);
  }
  // An unchanged count shows that the layer gave up before calling down, so there is no real
  // device left to destroy.
  EXPECT_EQ(mock::Mock().deviceCreations, creations);
}

// The loader writes its dispatch word only into the wrapper it is handed; the layers
// below look for it in the real object.
TEST_F(UnwrappingCommands, LoaderDataIsSetOnEveryRealQueueAndCommandBuffer) {
  VkQueue queue;
  DeviceCommand<PFN_vkGetDeviceQueue>("vkGetDeviceQueue")(device_, 0, 1, &queue);
  VkCommandBufferAllocateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  info.commandPool = pool_;
  info.commandBufferCount = 2;
  VkCommandBuffer buffers[2];
  ASSERT_EQ(DeviceCommand<PFN_vkAllocateCommandBuffers>("vkAllocateCommandBuffers")(device_, &info, buffers),
            VK_SUCCESS);
  // The fixture's own command buffers are in this list too; the two just allocated are its last
  // entries.
  const size_t made = mock::Mock().commandBuffers.size();
  // One entry for each new object, in the order of the calls above: queue 1 first, then the two
  // command buffers.
  EXPECT_EQ(mock::Mock().loaderData, (std::vector<std::pair<uint64_t, uint64_t>>{
                                         {DeviceBits(), Bits(&mock::Mock().queues[1])},
                                         {DeviceBits(), Bits(&mock::Mock().commandBuffers[made - 2])},
                                         {DeviceBits(), Bits(&mock::Mock().commandBuffers[made - 1])}}));
  DeviceCommand<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers")(device_, pool_, 2, buffers);

  // Without the loader's callback nothing is called.
  ForgetCalls();
  VkDeviceCreateInfo deviceInfo = DeviceCreateInfo();
  // This cuts the entry with the loader's callback off the chain, while the link to the next layer
  // stays.
  deviceLinkInfo_.pNext = nullptr;
  VkDevice device;
  ASSERT_EQ(InstanceCommand<PFN_vkCreateDevice>("vkCreateDevice")(physical_[0], &deviceInfo, nullptr, &device),
            VK_SUCCESS);
  reinterpret_cast<PFN_vkGetDeviceQueue>(vkGetDeviceProcAddr(device, "vkGetDeviceQueue"))(device, 0, 0, &queue);
  // The callback is optional: a missing one must not keep the queue from being wrapped and handed
  // out.
  EXPECT_NE(queue, VK_NULL_HANDLE);
  EXPECT_TRUE(mock::Mock().loaderData.empty());
  reinterpret_cast<PFN_vkDestroyDevice>(vkGetDeviceProcAddr(device, "vkDestroyDevice"))(device, nullptr);
}

}  // namespace
