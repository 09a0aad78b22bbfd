// What the two name lookups and the enumeration exports hand out.
#include <cstring>

#include "layer_harness.h"
#include "test_values.h"

namespace {

using systrace_test::Bits;

using Lookups = LayerHarness;

TEST_F(Lookups, ExportsAndWrappingCommandsWhateverTheHandle) {
  EXPECT_EQ(vkGetInstanceProcAddr(VK_NULL_HANDLE, "vkCreateInstance"), reinterpret_cast<PFN_vkVoidFunction>(&vkCreateInstance));
  EXPECT_EQ(vkGetInstanceProcAddr(instance_, "vkGetDeviceProcAddr"), reinterpret_cast<PFN_vkVoidFunction>(&vkGetDeviceProcAddr));
  EXPECT_EQ(vkGetDeviceProcAddr(device_, "vkGetDeviceProcAddr"), reinterpret_cast<PFN_vkVoidFunction>(&vkGetDeviceProcAddr));
  EXPECT_EQ(vkGetInstanceProcAddr(instance_, "vkEnumerateDeviceExtensionProperties"),
            reinterpret_cast<PFN_vkVoidFunction>(&vkEnumerateDeviceExtensionProperties));
  PFN_vkVoidFunction createDevice = vkGetInstanceProcAddr(VK_NULL_HANDLE, "vkCreateDevice");
  EXPECT_NE(createDevice, nullptr);
  EXPECT_EQ(vkGetInstanceProcAddr(instance_, "vkCreateDevice"), createDevice);
  EXPECT_EQ(vkGetInstanceProcAddr(VK_NULL_HANDLE, "vkCmdDraw"), nullptr);
  EXPECT_EQ(vkGetDeviceProcAddr(VK_NULL_HANDLE, "vkCreateInstance"), nullptr);
}

// A device-level command asked of the instance is the device wrapper, which unwraps
// whatever it is called with; the next layer's own function would get the wrapper.
TEST_F(Lookups, DeviceCommandsAskedOfTheInstanceGetTheDeviceWrapper) {
  PFN_vkVoidFunction draw = vkGetDeviceProcAddr(device_, "vkCmdDraw");
  ASSERT_NE(draw, nullptr);
  EXPECT_EQ(vkGetInstanceProcAddr(instance_, "vkCmdDraw"), draw);
  reinterpret_cast<PFN_vkCmdDraw>(vkGetInstanceProcAddr(instance_, "vkCmdDraw"))(commandBuffers_[0], 3, 1, 0, 0);
  ASSERT_EQ(mock::Mock().calls.size(), 1u);
  EXPECT_EQ(mock::Mock().calls[0].args, (std::vector<uint64_t>{Bits(Real<VkCommandBuffer>()), 3, 1, 0, 0}));
}

// A command outside the traced set passes through: the layer's function unwraps the
// handle, whichever lookup it was asked of. A name the layer does not know would reach
// the next layer with this layer's wrapper in place of the real handle: not offered.
TEST_F(Lookups, CommandsOutsideTheTracedSetPassThrough) {
  PFN_vkVoidFunction trim = vkGetDeviceProcAddr(device_, "vkTrimCommandPool");
  ASSERT_NE(trim, nullptr);
  EXPECT_NE(trim, mock::GetDeviceProcAddr(VK_NULL_HANDLE, "vkTrimCommandPool"));
  EXPECT_EQ(vkGetInstanceProcAddr(instance_, "vkTrimCommandPool"), trim);
  reinterpret_cast<PFN_vkTrimCommandPool>(trim)(device_, pool_, 0);
  ASSERT_EQ(mock::Mock().calls.size(), 1u);
  EXPECT_EQ(mock::Mock().calls[0].args, (std::vector<uint64_t>{Bits(Real<VkDevice>()), Bits(pool_), 0}));
  EXPECT_EQ(sink_.TakeNew(), "");

  EXPECT_NE(vkGetInstanceProcAddr(instance_, "vkCreateXcbSurfaceKHR"), nullptr);
  EXPECT_EQ(vkGetDeviceProcAddr(device_, "vkCreateXcbSurfaceKHR"), nullptr);  // not a device command
  EXPECT_EQ(vkGetInstanceProcAddr(VK_NULL_HANDLE, "vkTrimCommandPool"), nullptr);
  EXPECT_EQ(vkGetDeviceProcAddr(VK_NULL_HANDLE, "vkTrimCommandPool"), nullptr);
  EXPECT_EQ(vkGetDeviceProcAddr(device_, "vkNoSuchCommand"), nullptr);
  EXPECT_EQ(vkGetInstanceProcAddr(instance_, "vkNoSuchCommand"), nullptr);
}

// The physical-device queries of Vulkan 1.1 and later that the loader itself makes
// are unwrapped and passed on, without markers.
TEST_F(Lookups, PhysicalDeviceQueriesOfLaterVersionsPassTheRealHandle) {
  auto properties2 = reinterpret_cast<PFN_vkGetPhysicalDeviceProperties2>(
      vkGetInstanceProcAddr(instance_, "vkGetPhysicalDeviceProperties2"));
  ASSERT_NE(properties2, nullptr);
  VkPhysicalDeviceProperties2 properties{};
  properties2(physical_[1], &properties);
  ASSERT_EQ(mock::Mock().calls.size(), 1u);
  EXPECT_EQ(mock::Mock().calls[0].name, "vkGetPhysicalDeviceProperties2");
  EXPECT_EQ(mock::Mock().calls[0].args, (std::vector<uint64_t>{Bits(&mock::Mock().physical[1]), Bits(&properties)}));
  EXPECT_EQ(mock::Mock().calls[0].markersBefore, "");
  EXPECT_EQ(sink_.TakeNew(), "");
}

// Commands the next layer lacks get no wrapper: calling one would call through NULL.
class LookupsWithMissingCommands : public LayerHarness {
 protected:
  void SetUp() override {
    LayerHarness::SetUp();
    // A second instance and device made while the next layer lacks some commands.
    mock::Mock().missing = {"vkCmdDrawIndirectCountAMD", "vkDebugMarkerSetObjectNameEXT", "vkImportMemoryTSL",
                            "vkTrimCommandPool",         "vkQueueSubmit2KHR",             "vkGetPrivateDataEXT",
                            "vkCreateDisplayModeKHR",    "vkGetPhysicalDeviceProperties2", "vkDestroySurfaceKHR",
                            "vkCreateXcbSurfaceKHR",     "vkEnumeratePhysicalDeviceGroupsKHR"};
    VkInstanceCreateInfo instanceInfo = InstanceCreateInfo();
    ASSERT_EQ(vkCreateInstance(&instanceInfo, nullptr, &sparseInstance_), VK_SUCCESS);
    VkDeviceCreateInfo deviceInfo = DeviceCreateInfo();
    auto createDevice = reinterpret_cast<PFN_vkCreateDevice>(vkGetInstanceProcAddr(sparseInstance_, "vkCreateDevice"));
    ASSERT_EQ(createDevice(physical_[0], &deviceInfo, nullptr, &sparseDevice_), VK_SUCCESS);
  }
  void TearDown() override {
    reinterpret_cast<PFN_vkDestroyDevice>(vkGetDeviceProcAddr(sparseDevice_, "vkDestroyDevice"))(sparseDevice_, nullptr);
    reinterpret_cast<PFN_vkDestroyInstance>(vkGetInstanceProcAddr(sparseInstance_, "vkDestroyInstance"))(
        sparseInstance_, nullptr);
    LayerHarness::TearDown();
  }
  VkInstance sparseInstance_ = VK_NULL_HANDLE;
  VkDevice sparseDevice_ = VK_NULL_HANDLE;
};

TEST_F(LookupsWithMissingCommands, GetNoPointer) {
  for (const char* name : {"vkCmdDrawIndirectCountAMD", "vkDebugMarkerSetObjectNameEXT", "vkImportMemoryTSL",
                           "vkTrimCommandPool", "vkQueueSubmit2KHR", "vkGetPrivateDataEXT"}) {
    EXPECT_EQ(vkGetDeviceProcAddr(sparseDevice_, name), nullptr) << name;
    EXPECT_NE(vkGetDeviceProcAddr(device_, name), nullptr) << name;
  }
  for (const char* name : {"vkCreateDisplayModeKHR", "vkGetPhysicalDeviceProperties2", "vkDestroySurfaceKHR",
                           "vkCreateXcbSurfaceKHR", "vkEnumeratePhysicalDeviceGroupsKHR"}) {
    EXPECT_EQ(vkGetInstanceProcAddr(sparseInstance_, name), nullptr) << name;
    EXPECT_NE(vkGetInstanceProcAddr(instance_, name), nullptr) << name;
  }
  // Their aliases that the next layer has are still offered.
  EXPECT_NE(vkGetDeviceProcAddr(sparseDevice_, "vkQueueSubmit2"), nullptr);
  EXPECT_NE(vkGetInstanceProcAddr(sparseInstance_, "vkEnumeratePhysicalDeviceGroups"), nullptr);
  EXPECT_EQ(vkGetInstanceProcAddr(sparseInstance_, "vkCmdDrawIndirectCountAMD"), nullptr);
  EXPECT_EQ(vkGetInstanceProcAddr(sparseInstance_, "vkTrimCommandPool"), nullptr);
}

TEST(LayerProperties, FollowTheTwoCallProtocol) {
  for (auto enumerate : {+[](uint32_t* count, VkLayerProperties* properties) {
                           return vkEnumerateInstanceLayerProperties(count, properties);
                         },
                         +[](uint32_t* count, VkLayerProperties* properties) {
                           return vkEnumerateDeviceLayerProperties(VK_NULL_HANDLE, count, properties);
                         }}) {
    uint32_t count = 7;
    EXPECT_EQ(enumerate(&count, nullptr), VK_SUCCESS);
    EXPECT_EQ(count, 1u);
    VkLayerProperties properties[3];
    std::memset(properties, 0xAB, sizeof properties);
    count = 0;
    EXPECT_EQ(enumerate(&count, properties), VK_INCOMPLETE);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(properties[0].specVersion, 0xABABABABu);
    count = 3;
    EXPECT_EQ(enumerate(&count, properties), VK_SUCCESS);
    EXPECT_EQ(count, 1u);
    EXPECT_STREQ(properties[0].layerName, "VK_LAYER_TSL_systrace");
    EXPECT_EQ(properties[0].specVersion, 0u);
    EXPECT_EQ(properties[0].implementationVersion, 1u);
    EXPECT_STREQ(properties[0].description, "TSL systrace: Adds function calls to systrace");
    EXPECT_EQ(properties[1].specVersion, 0xABABABABu);
  }
}

// Where the next layer's physical-device lookup has a command that its
// vkGetInstanceProcAddr did not give when the instance was made, the layer's function
// would call through an empty slot: not offered.
TEST_F(LookupsWithMissingCommands, PhysicalDeviceLookupNeedsTheTableSlot) {
  VkNegotiateLayerInterface interface{};
  interface.sType = LAYER_NEGOTIATE_INTERFACE_STRUCT;
  interface.loaderLayerInterfaceVersion = 2;
  ASSERT_EQ(vkNegotiateLoaderLayerInterfaceVersion(&interface), VK_SUCCESS);
  mock::Mock().missing.clear();
  for (const char* name : {"vkGetPhysicalDeviceProperties2", "vkCreateDisplayModeKHR"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(interface.pfnGetPhysicalDeviceProcAddr(sparseInstance_, name), nullptr);
    EXPECT_EQ(interface.pfnGetPhysicalDeviceProcAddr(instance_, name), vkGetInstanceProcAddr(instance_, name));
    EXPECT_NE(vkGetInstanceProcAddr(instance_, name), nullptr);
  }
}

// The layer's own name answers none; any other layer's name, like no name, is answered
// below, asked with the real physical device.
TEST_F(Lookups, ExtensionsOfTheLayerAreNoneAndOthersComeFromBelow) {
  uint32_t count = 5;
  EXPECT_EQ(vkEnumerateInstanceExtensionProperties("VK_LAYER_TSL_systrace", &count, nullptr), VK_SUCCESS);
  EXPECT_EQ(count, 0u);
  count = 5;
  EXPECT_EQ(vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr), VK_SUCCESS);
  EXPECT_EQ(count, 0u);
  count = 5;
  EXPECT_EQ(vkEnumerateDeviceExtensionProperties(physical_[0], "VK_LAYER_TSL_systrace", &count, nullptr), VK_SUCCESS);
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(mock::Mock().calls.empty());
  VkExtensionProperties extensions[2];
  const char* other = "VK_LAYER_other";
  for (const char* layer : {static_cast<const char*>(nullptr), other}) {
    SCOPED_TRACE(layer ? layer : "no layer name");
    mock::Mock().calls.clear();
    EXPECT_EQ(vkEnumerateDeviceExtensionProperties(physical_[1], layer, &count, extensions), VK_ERROR_DEVICE_LOST);
    ASSERT_EQ(mock::Mock().calls.size(), 1u);
    EXPECT_EQ(mock::Mock().calls[0].name, "vkEnumerateDeviceExtensionProperties");
    EXPECT_EQ(mock::Mock().calls[0].args,
              (std::vector<uint64_t>{Bits(&mock::Mock().physical[1]), Bits(layer), Bits(&count), Bits(extensions)}));
  }
  EXPECT_EQ(sink_.TakeNew(), "");  // an export: no markers
}

// The loader asks the physical-device lookup, with the instance the layer handed out,
// for names it does not know itself. The next layer's lookup is asked with the real
// instance; where it has the command the answer is the layer's own function, which
// unwraps the physical device, and NULL for a command the layer does not know.
TEST_F(Lookups, PhysicalDeviceLookupAsksBelowWithTheRealInstance) {
  VkNegotiateLayerInterface interface{};
  interface.sType = LAYER_NEGOTIATE_INTERFACE_STRUCT;
  interface.loaderLayerInterfaceVersion = 2;
  ASSERT_EQ(vkNegotiateLoaderLayerInterfaceVersion(&interface), VK_SUCCESS);
  PFN_GetPhysicalDeviceProcAddr lookup = interface.pfnGetPhysicalDeviceProcAddr;
  ASSERT_NE(lookup, nullptr);
  mock::Mock().extraPhysicalDeviceCommands = {"vkGetPhysicalDeviceFooBarEXT"};
  mock::Mock().missing = {"vkGetPhysicalDeviceToolPropertiesEXT"};
  const PFN_vkVoidFunction toolProperties = vkGetInstanceProcAddr(instance_, "vkGetPhysicalDeviceToolProperties");
  ASSERT_NE(toolProperties, nullptr);
  struct Case {
    const char* name;
    PFN_vkVoidFunction expected;
  };
  for (const Case& c : {Case{"vkGetPhysicalDeviceToolProperties", toolProperties},
                        Case{"vkGetPhysicalDeviceToolPropertiesEXT", nullptr},  // not below
                        Case{"vkGetPhysicalDeviceFooBarEXT", nullptr},          // below, unknown here
                        Case{"vkFooBarEXT", nullptr}}) {
    SCOPED_TRACE(c.name);
    mock::Mock().calls.clear();
    EXPECT_EQ(lookup(instance_, c.name), c.expected);
    ASSERT_EQ(mock::Mock().calls.size(), 1u);
    EXPECT_EQ(mock::Mock().calls[0].name, "vk_layerGetPhysicalDeviceProcAddr");
    EXPECT_EQ(mock::Mock().calls[0].args, (std::vector<uint64_t>{Bits(Real<VkInstance>())}));
  }
  mock::Mock().calls.clear();
  EXPECT_EQ(lookup(VK_NULL_HANDLE, "vkGetPhysicalDeviceToolProperties"), nullptr);
  EXPECT_TRUE(mock::Mock().calls.empty());
  uint32_t count = 0;
  reinterpret_cast<PFN_vkGetPhysicalDeviceToolProperties>(toolProperties)(physical_[1], &count, nullptr);
  ASSERT_EQ(mock::Mock().calls.size(), 1u);
  EXPECT_EQ(mock::Mock().calls[0].args, (std::vector<uint64_t>{Bits(&mock::Mock().physical[1]), Bits(&count), 0}));
}

}  // namespace
