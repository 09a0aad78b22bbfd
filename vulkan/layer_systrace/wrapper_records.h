// The records the layer hands out as dispatchable handles. Each begins with a copy of
// the real handle's first word (the loader's dispatch word), so a record can stand
// wherever the loader expects a dispatchable handle of its kind.
#ifndef SYSTRACE_WRAPPER_RECORDS_H
#define SYSTRACE_WRAPPER_RECORDS_H

#include <pthread.h>
#include <stdint.h>
#include <vulkan/vk_layer.h>
#include <vulkan/vulkan.h>

#include "dispatch_tables.h"

namespace systrace {

struct SystraceInstance;

// Physical devices, devices, queues and command buffers share this head, so one
// access pattern finds the real handle, the trace context and the table.
template <typename Table>
struct DispatchHead {
  void* loaderDispatch;
  void* real;
  SystraceInstance* trace;  // whose trace-marker descriptor the markers use
  Table* table;
};

struct SystracePhysicalDevice {
  DispatchHead<InstanceDispatchTable> head;  // table shared with the instance
  SystracePhysicalDevice* nextOfInstance;
};

struct SystraceInstance {
  void* loaderDispatch;
  int32_t traceFd;  // -1: markers of this instance are off
  VkInstance real;
  SystraceInstance* trace;  // the record itself
  InstanceDispatchTable* table;
  // The loader's lookup of physical-device commands below this layer; NULL when the
  // loader gave none.
  PFN_GetPhysicalDeviceProcAddr nextGetPhysicalDeviceProcAddr;
  // One wrapper per real physical device, released with the instance.
  pthread_mutex_t lock;
  SystracePhysicalDevice* physicalDevices;
};

struct SystraceDevice;

// A queue or a command buffer.
struct SystraceDispatchable {
  DispatchHead<DeviceDispatchTable> head;  // table shared with the device
  SystraceDevice* device;
  VkCommandPool pool;  // command buffers only
  SystraceDispatchable* prev;
  SystraceDispatchable* next;
};

struct SystraceDevice {
  DispatchHead<DeviceDispatchTable> head;  // the table is the device's own
  // The loader's callback that makes a real queue or command buffer recognisable to
  // the layers below (it writes the loader's dispatch word into it); NULL when the
  // loader gave none.
  PFN_vkSetDeviceLoaderData setLoaderData;
  // One wrapper per real queue, and the wrappers of live command buffers; whatever
  // is left when the device goes is released with it. The lock is needed because
  // Vulkan lets several threads get queues and allocate from different pools of
  // one device at the same time.
  pthread_mutex_t lock;
  SystraceDispatchable* queues;
  SystraceDispatchable* commandBuffers;
};

}  // namespace systrace

#endif
