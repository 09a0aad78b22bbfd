// A small Vulkan 1.0 program: instance, physical device, device, queue, command pool
// and buffer, a buffer fill and copy, submit, wait, read back, teardown. It logs the
// name of every Vulkan command it calls, in order.
#ifndef SYSTRACE_TEST_VULKAN_WORKLOAD_H
#define SYSTRACE_TEST_VULKAN_WORKLOAD_H

#include <string>
#include <vector>

struct WorkloadResult {
  std::vector<std::string> calls;  // every command called, in order
  std::string failure;             // empty when every step succeeded and the data read back right
};

// enabledLayer: a layer to enable by name in the instance create info, or nullptr.
WorkloadResult RunFillCopyWorkload(const char* enabledLayer);

#endif
