// A small Vulkan program: instance, physical device, device, queue, command pool and
// buffer, a buffer fill and copy, submit, wait, read back, teardown. It logs the name of
// every Vulkan command it calls, in order. As a Vulkan 1.3 program it gets its queue
// with vkGetDeviceQueue2 and records and submits with the synchronization2 commands.
#ifndef SYSTRACE_TEST_VULKAN_WORKLOAD_H
#define SYSTRACE_TEST_VULKAN_WORKLOAD_H

#include <vulkan/vulkan.h>

#include <string>
#include <vector>

struct WorkloadOptions {
  std::vector<const char*> layers;  // enabled by name, the first one closest to the program
  uint32_t apiVersion = VK_API_VERSION_1_0;  // VK_API_VERSION_1_0 or VK_API_VERSION_1_3
  bool collectValidationMessages = false;    // through a debug-utils messenger
};

struct WorkloadResult {
  std::vector<std::string> calls;  // every command called, in order
  std::string failure;             // empty when every step succeeded and the data read back right
  // Warnings and errors of validation: "<severity> <message id name>: <message>".
  std::vector<std::string> validationMessages;
};

WorkloadResult RunFillCopyWorkload(const WorkloadOptions& options = {});

#endif
