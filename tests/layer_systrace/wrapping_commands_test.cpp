// The commands that make, hand out, translate and release wrappers.
#include <unistd.h>

#include <thread>
#include <vector>

#include "allocation_failure.h"
#include "layer_harness.h"
#include "test_values.h"
#include "wrapper_records.h"

namespace {

using systrace_test::AllocationFailure;
using systrace_test::Bits;

// Calls go in through the layer's function pointers and are judged by two traces: the mock's
// record of what arrived below, and the marker text in the sink. A record also holds the markers
// that were written before it, which gives the order of marker and call.
class WrappingCommands : public LayerHarness {
 protected:
  // The one call the mock got, checked to be bracketed by this command's markers.
  const mock::Call& OnlyCallBetweenMarkers(const std::string& name) {
    // The begin marker is expected in the call's own record, so only the end marker may be left
    // here. Together they place the call between the two.
    EXPECT_EQ(sink_.TakeNew(), "E\n");
    auto& calls = mock::Mock().calls;
    // Earlier calls count as well, so a test that makes several commands has to use ForgetCalls
    // between its checks.
    EXPECT_EQ(calls.size(), 1u);
    if (calls.empty()) calls.push_back({"(none)", std::vector<uint64_t>(8), "", {}});  // keeps indexing safe
    EXPECT_EQ(calls[0].name, name);
    EXPECT_EQ(calls[0].markersBefore, BeginMarker(name));
    // Refers into the mock's vector, so it is to be used before ForgetCalls or a further recorded
    // call.
    return calls[0];
  }
  // Clears both traces together; clearing one alone would make the next check see leftovers.
  void ForgetCalls() {
    sink_.TakeNew();
    mock::Mock().calls.clear();
  }
  // The level stays 0, which is VK_COMMAND_BUFFER_LEVEL_PRIMARY.
  VkResult AllocateCommandBuffers(uint32_t count, VkCommandBuffer* out) {
    VkCommandBufferAllocateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    info.commandPool = pool_;
    info.commandBufferCount = count;
    return DeviceCommand<PFN_vkAllocateCommandBuffers>("vkAllocateCommandBuffers")(device_, &info, out);
  }
  // The Vulkan loader keeps its dispatch pointer in the first word of a dispatchable handle, so a
  // wrapper must carry the same word as the real object.
  static void* FirstWord(const void* handle) { return *static_cast<void* const*>(handle); }
  // Relies on the wrapper starting with this head. It is used on physical devices too, so the
  // position of the real handle must not depend on the kind of table.
  static void* RealOf(const void* wrapper) {
    return static_cast<const systrace::DispatchHead<systrace::DeviceDispatchTable>*>(wrapper)->real;
  }
};

TEST_F(WrappingCommands, PhysicalDevicesKeepOneWrapperPerRealHandle) {
  auto enumerate = InstanceCommand<PFN_vkEnumeratePhysicalDevices>("vkEnumeratePhysicalDevices");
  uint32_t count = 0;
  ASSERT_EQ(enumerate(instance_, &count, nullptr), VK_SUCCESS);
  EXPECT_EQ(count, 2u);
  const mock::Call& counting = OnlyCallBetweenMarkers("vkEnumeratePhysicalDevices");
  // The instance arrives unwrapped, while the count pointer is the caller's own and the null array
  // arrives as 0.
  EXPECT_EQ(counting.args, (std::vector<uint64_t>{Bits(Real<VkInstance>()), Bits(&count), 0}));
  ForgetCalls();

  VkPhysicalDevice again[2];
  // The count is still 2 from the first call. Programs compare these handles, so enumerating again
  // must give the very same pointers.
  ASSERT_EQ(enumerate(instance_, &count, again), VK_SUCCESS);
  EXPECT_EQ(again[0], physical_[0]);
  EXPECT_EQ(again[1], physical_[1]);
  EXPECT_NE(physical_[0], physical_[1]);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(RealOf(physical_[i]), &mock::Mock().physical[i]);
    EXPECT_EQ(FirstWord(physical_[i]), mock::Mock().physical[i].loaderDispatch);
  }
  ForgetCalls();

  // VK_INCOMPLETE is passed on, with the entries it filled wrapped.
  VkPhysicalDevice one = VK_NULL_HANDLE;
  // Room for one of the two devices forces VK_INCOMPLETE. It is not an error code, and a layer
  // that wrapped only on VK_SUCCESS would leak a real handle here.
  count = 1;
  EXPECT_EQ(enumerate(instance_, &count, &one), VK_INCOMPLETE);
  EXPECT_EQ(one, physical_[0]);
}

TEST_F(WrappingCommands, PhysicalDeviceGroupsHandOutTheSameWrappers) {
  // The core name and its KHR alias are looked up separately, so each must lead to the layer's
  // function.
  for (const char* name : {"vkEnumeratePhysicalDeviceGroups", "vkEnumeratePhysicalDeviceGroupsKHR"}) {
    SCOPED_TRACE(name);
    auto groups = InstanceCommand<PFN_vkEnumeratePhysicalDeviceGroups>(name);
    ASSERT_NE(groups, nullptr);
    uint32_t count = 1;
    VkPhysicalDeviceGroupProperties group{};
    ASSERT_EQ(groups(instance_, &count, &group), VK_SUCCESS);
    // The mock's group lists the devices in the opposite order, which shows that wrappers are
    // found by real handle and not by position.
    EXPECT_EQ(group.physicalDevices[0], physical_[1]);
    EXPECT_EQ(group.physicalDevices[1], physical_[0]);
    ASSERT_EQ(mock::Mock().calls.size(), 1u);
    EXPECT_EQ(mock::Mock().calls[0].args[0], Bits(Real<VkInstance>()));
    EXPECT_EQ(sink_.TakeNew(), "");  // outside the traced set: no markers
    ForgetCalls();
  }
}

TEST_F(WrappingCommands, FailedPhysicalDeviceWrappingLeavesRealHandles) {
  VkInstanceCreateInfo info = InstanceCreateInfo();
  VkInstance instance;
  // A new instance has no physical device wrappers yet. On the fixture's instance they would be
  // found again and no allocation could fail.
  ASSERT_EQ(vkCreateInstance(&info, nullptr, &instance), VK_SUCCESS);
  auto enumerate = reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(
      vkGetInstanceProcAddr(instance, "vkEnumeratePhysicalDevices"));
  VkPhysicalDevice devices[2];
  uint32_t count = 2;
  {
    AllocationFailure failure(1);  // the second wrapper cannot be made
    EXPECT_EQ(enumerate(instance, &count, devices), VK_ERROR_OUT_OF_HOST_MEMORY);
  }
  // The first entry is real as well, although its wrapper could be made: the caller never gets a
  // mixture of wrapped and real handles.
  EXPECT_EQ(devices[0], reinterpret_cast<VkPhysicalDevice>(&mock::Mock().physical[0]));
  EXPECT_EQ(devices[1], reinterpret_cast<VkPhysicalDevice>(&mock::Mock().physical[1]));
  reinterpret_cast<PFN_vkDestroyInstance>(vkGetInstanceProcAddr(instance, "vkDestroyInstance"))(instance, nullptr);
}

TEST_F(WrappingCommands, CreateDeviceUsesAndAdvancesTheDeviceLink) {
  VkDeviceCreateInfo info = DeviceCreateInfo();
  VkDevice device;
  // The second physical device is used, so passing down the first one by mistake would show in the
  // arguments.
  ASSERT_EQ(InstanceCommand<PFN_vkCreateDevice>("vkCreateDevice")(physical_[1], &info, nullptr, &device), VK_SUCCESS);
  // The layers below see the link moved past this layer.
  EXPECT_EQ(deviceLinkInfo_.u.pLayerInfo, deviceLink_.pNext);
  // The dispatch word exists only after the device was made below, so it has to be copied into the
  // wrapper afterwards.
  EXPECT_EQ(FirstWord(device), mock::Mock().device.loaderDispatch);
  EXPECT_EQ(RealOf(device), &mock::Mock().device);
  const mock::Call& call = OnlyCallBetweenMarkers("vkCreateDevice");
  // The caller's own output pointer goes down; the real handle written there is then replaced by
  // the wrapper.
  EXPECT_EQ(call.args, (std::vector<uint64_t>{Bits(&mock::Mock().physical[1]), Bits(&info), 0, Bits(&device)}));
  ForgetCalls();
  reinterpret_cast<PFN_vkDestroyDevice>(vkGetDeviceProcAddr(device, "vkDestroyDevice"))(device, nullptr);
  EXPECT_EQ(OnlyCallBetweenMarkers("vkDestroyDevice").args[0], Bits(&mock::Mock().device));
}

TEST_F(WrappingCommands, CreateDeviceFailuresLeaveNothingMadeBelow) {
  auto create = InstanceCommand<PFN_vkCreateDevice>("vkCreateDevice");
  // A recognizable value that shows later whether a failed call touched the output.
  VkDevice device = reinterpret_cast<VkDevice>(uintptr_t{0xD0});
  const int creations = mock::Mock().deviceCreations;

  // Has no chain, so the layer cannot find the next layer's entry points and must refuse.
  VkDeviceCreateInfo withoutLink{};
  withoutLink.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  EXPECT_EQ(create(physical_[0], &withoutLink, nullptr, &device), VK_ERROR_INITIALIZATION_FAILED);

  for (int succeeding : {0, 1}) {  // the device record, then its table
    // Built anew for each round because creating a device moves the link that the info carries.
    VkDeviceCreateInfo info = DeviceCreateInfo();
    AllocationFailure failure(succeeding);
    EXPECT_EQ(create(physical_[0], &info, nullptr, &device), VK_ERROR_OUT_OF_HOST_MEMORY);
  }
  // The layer allocates before it calls down, so running out of memory never leaves a real device
  // to undo.
  EXPECT_EQ(mock::Mock().deviceCreations, creations);
  EXPECT_EQ(device, reinterpret_cast<VkDevice>(uintptr_t{0xD0}));

  // This failure comes from below: the call does arrive there, and the end marker must still
  // follow it.
  mock::Mock().createDeviceResult = VK_ERROR_DEVICE_LOST;
  VkDeviceCreateInfo info = DeviceCreateInfo();
  EXPECT_EQ(create(physical_[0], &info, nullptr, &device), VK_ERROR_DEVICE_LOST);
  EXPECT_EQ(mock::Mock().calls.back().markersBefore, BeginMarker("vkCreateDevice"));
  EXPECT_EQ(sink_.TakeNew(), "E\n");
}

TEST_F(WrappingCommands, QueuesKeepOneWrapperPerRealHandle) {
  auto getQueue = DeviceCommand<PFN_vkGetDeviceQueue>("vkGetDeviceQueue");
  VkQueue same = VK_NULL_HANDLE, other = VK_NULL_HANDLE;
  getQueue(device_, 0, 0, &same);
  const mock::Call& call = OnlyCallBetweenMarkers("vkGetDeviceQueue");
  EXPECT_EQ(call.args, (std::vector<uint64_t>{Bits(Real<VkDevice>()), 0, 0, Bits(&same)}));
  EXPECT_EQ(same, queue_);
  // Another index of the same family is another real queue and so needs its own wrapper.
  getQueue(device_, 0, 1, &other);
  EXPECT_NE(other, queue_);
  EXPECT_EQ(RealOf(other), &mock::Mock().queues[1]);
  EXPECT_EQ(FirstWord(other), mock::Mock().queues[1].loaderDispatch);

  // Without a wrapper there is no queue to hand out, never the unwrapped one.
  VkDevice device;
  // A new device has no queue wrapper yet, so the allocation is really tried; on the fixture's
  // device the existing one would be found.
  VkDeviceCreateInfo info = DeviceCreateInfo();
  ASSERT_EQ(InstanceCommand<PFN_vkCreateDevice>("vkCreateDevice")(physical_[0], &info, nullptr, &device), VK_SUCCESS);
  // Starts as something other than null, so the null checked below must have been written by the
  // layer.
  VkQueue failed = reinterpret_cast<VkQueue>(uintptr_t{0xBAD});
  {
    AllocationFailure failure(0);
    reinterpret_cast<PFN_vkGetDeviceQueue>(vkGetDeviceProcAddr(device, "vkGetDeviceQueue"))(device, 0, 0, &failed);
  }
  EXPECT_EQ(failed, VK_NULL_HANDLE);
  reinterpret_cast<PFN_vkDestroyDevice>(vkGetDeviceProcAddr(device, "vkDestroyDevice"))(device, nullptr);
}

TEST_F(WrappingCommands, AllocateCommandBuffersWrapsEachOne) {
  VkCommandBuffer buffers[3];
  ASSERT_EQ(AllocateCommandBuffers(3, buffers), VK_SUCCESS);
  const mock::Call& call = OnlyCallBetweenMarkers("vkAllocateCommandBuffers");
  EXPECT_EQ(call.args[0], Bits(Real<VkDevice>()));
  for (int i = 0; i < 3; ++i) {
    // The first two of the mock's command buffers belong to the fixture, so these three are
    // numbers 2, 3 and 4.
    const mock::RealHandle& real = mock::Mock().commandBuffers[2 + i];
    EXPECT_EQ(RealOf(buffers[i]), &real);
    EXPECT_EQ(FirstWord(buffers[i]), real.loaderDispatch);
  }
  DeviceCommand<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers")(device_, pool_, 3, buffers);
}

TEST_F(WrappingCommands, AllocateCommandBuffersFailuresAllocateNothingBelow) {
  VkCommandBuffer buffers[3] = {};
  const int allocations = mock::Mock().commandBufferAllocations;
  {
    AllocationFailure failure(2);  // the third wrapper cannot be made
    EXPECT_EQ(AllocateCommandBuffers(3, buffers), VK_ERROR_OUT_OF_HOST_MEMORY);
  }
  // All wrappers are made before the call goes down. If the third fails, there are two wrappers to
  // give back but no real command buffers.
  EXPECT_EQ(mock::Mock().commandBufferAllocations, allocations);
  // No markers either, because the traced call was never reached.
  EXPECT_EQ(sink_.TakeNew(), "");

  mock::Mock().allocateCommandBuffersResult = VK_ERROR_OUT_OF_DEVICE_MEMORY;
  EXPECT_EQ(AllocateCommandBuffers(3, buffers), VK_ERROR_OUT_OF_DEVICE_MEMORY);
  EXPECT_EQ(mock::Mock().calls.back().markersBefore, BeginMarker("vkAllocateCommandBuffers"));
  EXPECT_EQ(sink_.TakeNew(), "E\n");
}

TEST_F(WrappingCommands, FreeCommandBuffersPassesRealHandlesAndNulls) {
  // Reversed and with a null in the middle, to show that each entry keeps its place. Vulkan allows
  // null entries here.
  VkCommandBuffer buffers[3] = {commandBuffers_[1], VK_NULL_HANDLE, commandBuffers_[0]};
  DeviceCommand<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers")(device_, pool_, 3, buffers);
  const mock::Call& call = OnlyCallBetweenMarkers("vkFreeCommandBuffers");
  EXPECT_EQ(call.args[0], Bits(Real<VkDevice>()));
  EXPECT_EQ(call.args[1], Bits(pool_));
  // The null entry still counts and arrives as 0 in the array.
  EXPECT_EQ(call.args[2], 3u);
  EXPECT_EQ(call.arrays, (std::vector<uint64_t>{Bits(&mock::Mock().commandBuffers[1]), 0,
                                                Bits(&mock::Mock().commandBuffers[0])}));
  ForgetCalls();

  // A count of 0 needs no copy and is passed on.
  DeviceCommand<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers")(device_, pool_, 0, nullptr);
  EXPECT_EQ(OnlyCallBetweenMarkers("vkFreeCommandBuffers").args[2], 0u);
}

TEST_F(WrappingCommands, DestroyCommandPoolReleasesItsWrappers) {
  VkCommandBuffer extra;
  ASSERT_EQ(AllocateCommandBuffers(1, &extra), VK_SUCCESS);
  ForgetCalls();
  DeviceCommand<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(device_, pool_, nullptr);
  const mock::Call& call = OnlyCallBetweenMarkers("vkDestroyCommandPool");
  EXPECT_EQ(call.args, (std::vector<uint64_t>{Bits(Real<VkDevice>()), Bits(pool_), 0}));
  // Destroying a pool frees its command buffers without a free command for them, so this is where
  // their wrappers must leave the device's list.
  EXPECT_EQ(reinterpret_cast<systrace::SystraceDevice*>(device_)->commandBuffers, nullptr);
}

// Vulkan lets threads get queues and allocate from different pools of one device at
// the same time; the device's lists of wrappers must survive that.
TEST_F(WrappingCommands, SeveralThreadsShareOneDevice) {
  mock::Mock().sink = nullptr;  // the markers still go out; nobody reads them here
  auto getQueue = DeviceCommand<PFN_vkGetDeviceQueue>("vkGetDeviceQueue");
  auto freeBuffers = DeviceCommand<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers");
  auto destroyPool = DeviceCommand<PFN_vkDestroyCommandPool>("vkDestroyCommandPool");
  auto allocate = DeviceCommand<PFN_vkAllocateCommandBuffers>("vkAllocateCommandBuffers");
  std::vector<std::thread> threads;
  // One counter per thread, so the threads share no counter and need no lock for it.
  std::vector<int> wrongQueues(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      VkCommandBufferAllocateInfo info{};
      info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
      // Each thread has its own pool because Vulkan forbids using one pool from several threads at
      // once.
      info.commandPool = reinterpret_cast<VkCommandPool>(uintptr_t{0xA000} + t);
      info.commandBufferCount = 3;
      for (int round = 0; round < 1000; ++round) {
        VkQueue queue;
        getQueue(device_, 0, 0, &queue);
        if (queue != queue_) ++wrongQueues[t];
        VkCommandBuffer buffers[3];
        if (allocate(device_, &info, buffers) != VK_SUCCESS) continue;
        // Alternates the two ways a wrapper leaves the list, 500 rounds each per thread, while
        // other threads add to it and remove from it.
        if (round % 2) freeBuffers(device_, info.commandPool, 3, buffers);
        else destroyPool(device_, info.commandPool, nullptr);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrongQueues, std::vector<int>(4, 0));
  // Only the two command buffers made in SetUp are left.
  int left = 0;
  for (auto* wrapper = reinterpret_cast<systrace::SystraceDevice*>(device_)->commandBuffers; wrapper;
       wrapper = wrapper->next)
    ++left;
  // Fewer would mean that destroying one pool also took wrappers of another; more would mean that
  // some were never unlinked.
  EXPECT_EQ(left, 2);
}

TEST_F(WrappingCommands, QueueSubmitReplacesOnlyTheCommandBuffers) {
  VkSemaphore semaphore = reinterpret_cast<VkSemaphore>(uintptr_t{0x5E});
  VkPipelineStageFlags stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
  // In reverse order, so the check also catches a translation that sorts or mixes up entries.
  VkCommandBuffer callerArray[2] = {commandBuffers_[1], commandBuffers_[0]};
  VkSubmitInfo submits[2] = {};
  submits[0].sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  submits[0].pNext = &stage;  // any chain is passed on as it is
  submits[0].waitSemaphoreCount = 1;
  submits[0].pWaitSemaphores = &semaphore;
  submits[0].pWaitDstStageMask = &stage;
  submits[0].commandBufferCount = 2;
  submits[0].pCommandBuffers = callerArray;
  submits[1].sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  submits[1].signalSemaphoreCount = 1;
  submits[1].pSignalSemaphores = &semaphore;
  VkFence fence = reinterpret_cast<VkFence>(uintptr_t{0xFE});

  auto submit = DeviceCommand<PFN_vkQueueSubmit>("vkQueueSubmit");
  EXPECT_EQ(submit(queue_, 2, submits, fence), VK_SUCCESS);
  const mock::Call& call = OnlyCallBetweenMarkers("vkQueueSubmit");
  EXPECT_EQ(call.args[0], Bits(Real<VkQueue>()));
  EXPECT_EQ(call.args[1], 2u);
  // The third argument is not compared, since the array that arrives may be the layer's copy at
  // another address.
  EXPECT_EQ(call.args[3], Bits(fence));
  // Eight fields per submit in declaration order, without the command buffer pointer, followed by
  // its command buffers: 8 + 2 values for the first and 8 + 0 for the second. The semaphore and
  // stage pointers must be the caller's own.
  const std::vector<uint64_t> expected = {
      VK_STRUCTURE_TYPE_SUBMIT_INFO, Bits(&stage), 1, Bits(&semaphore), Bits(&stage), 2, 0, 0,
      Bits(&mock::Mock().commandBuffers[1]), Bits(&mock::Mock().commandBuffers[0]),
      VK_STRUCTURE_TYPE_SUBMIT_INFO, 0, 0, 0, 0, 0, 1, Bits(&semaphore)};
  EXPECT_EQ(call.arrays, expected);
  // The caller's array is input only and may be submitted again, so translation must not write
  // into it.
  EXPECT_EQ(callerArray[0], commandBuffers_[1]);
  EXPECT_EQ(callerArray[1], commandBuffers_[0]);
  ForgetCalls();

  // No submits: nothing to copy, the call still goes through.
  EXPECT_EQ(submit(queue_, 0, nullptr, fence), VK_SUCCESS);
  EXPECT_EQ(OnlyCallBetweenMarkers("vkQueueSubmit").args[1], 0u);
  ForgetCalls();

  for (int succeeding : {0, 1}) {  // the copies, then the first submit's array
    AllocationFailure failure(succeeding);
    EXPECT_EQ(submit(queue_, 2, submits, fence), VK_ERROR_OUT_OF_HOST_MEMORY);
  }
  // Every array is translated before anything goes down, so a failure at the second allocation
  // does not leave half a batch submitted.
  EXPECT_TRUE(mock::Mock().calls.empty());
}

TEST_F(WrappingCommands, CmdExecuteCommandsPassesRealSecondaries) {
  auto execute = DeviceCommand<PFN_vkCmdExecuteCommands>("vkCmdExecuteCommands");
  // Both the recording command buffer and the one in the array are wrappers and have to be
  // translated.
  execute(commandBuffers_[0], 1, &commandBuffers_[1]);
  const mock::Call& call = OnlyCallBetweenMarkers("vkCmdExecuteCommands");
  EXPECT_EQ(call.args[0], Bits(Real<VkCommandBuffer>()));
  EXPECT_EQ(call.arrays, std::vector<uint64_t>{Bits(&mock::Mock().commandBuffers[1])});
  ForgetCalls();
  // With a count of 0 the null array must not be read, yet the call still goes down.
  execute(commandBuffers_[0], 0, nullptr);
  EXPECT_EQ(OnlyCallBetweenMarkers("vkCmdExecuteCommands").args[1], 0u);
}

TEST_F(WrappingCommands, DestroyDeviceAndInstanceAreTracedWithRealHandles) {
  DeviceCommand<PFN_vkDestroyDevice>("vkDestroyDevice")(device_, nullptr);
  // The wrapper is gone from here on, so the fixture must not keep the handle.
  device_ = VK_NULL_HANDLE;
  EXPECT_EQ(OnlyCallBetweenMarkers("vkDestroyDevice").args,
            (std::vector<uint64_t>{Bits(&mock::Mock().device), 0}));
  ForgetCalls();
  // The instance goes after its device, as Vulkan requires.
  InstanceCommand<PFN_vkDestroyInstance>("vkDestroyInstance")(instance_, nullptr);
  instance_ = VK_NULL_HANDLE;
  EXPECT_EQ(OnlyCallBetweenMarkers("vkDestroyInstance").args,
            (std::vector<uint64_t>{Bits(&mock::Mock().instance), 0}));
  ForgetCalls();

  // Destroying nothing is allowed and reaches nobody.
  reinterpret_cast<PFN_vkDestroyDevice>(vkGetDeviceProcAddr(VK_NULL_HANDLE, "vkDestroyDevice"))(VK_NULL_HANDLE,
                                                                                              nullptr);
  reinterpret_cast<PFN_vkDestroyInstance>(vkGetInstanceProcAddr(VK_NULL_HANDLE, "vkDestroyInstance"))(VK_NULL_HANDLE,
                                                                                                      nullptr);
  // A null handle has no wrapper to read a table from, so the layer has to return before it looks
  // for the next function.
  EXPECT_TRUE(mock::Mock().calls.empty());
}

}  // namespace
