// Makes an instance with the layers named on the command line and asks it for command
// names the loader does not know. Exits 0 when every answer is NULL, 3 when one is not,
// 2 when the instance cannot be made.
#include <vulkan/vulkan.h>

#include <cstdio>
#include <initializer_list>

int main(int argc, char** argv) {
  VkInstanceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  info.enabledLayerCount = static_cast<uint32_t>(argc - 1);
  info.ppEnabledLayerNames = argv + 1;
  VkInstance instance = VK_NULL_HANDLE;
  VkResult created = vkCreateInstance(&info, nullptr, &instance);
  if (created != VK_SUCCESS) {
    std::fprintf(stderr, "vkCreateInstance: %d\n", created);
    return 2;
  }
  int status = 0;
  // A name nobody has, one of another platform's, and one shaped like a physical-device
  // command, which the loader asks the layers' physical-device lookups about.
  for (const char* name : {"vkFooBarEXT", "vkCreateAndroidSurfaceKHR", "vkGetPhysicalDeviceFooBarEXT"}) {
    if (vkGetInstanceProcAddr(instance, name)) {
      std::fprintf(stderr, "%s: not NULL\n", name);
      status = 3;
    }
  }
  vkDestroyInstance(instance, nullptr);
  return status;
}
