// Slot numbers, names and the two tables of the next layer's functions, all generated
// from systrace_commands.def.
#ifndef SYSTRACE_DISPATCH_TABLES_H
#define SYSTRACE_DISPATCH_TABLES_H

#include <stddef.h>
#include <vulkan/vulkan.h>

#include "tsl_vendor_commands.h"

namespace systrace {

enum InstanceSlot : int {
#define SYSTRACE_INSTANCE_COMMAND(name, kind) kInstanceSlot_##name,
#define SYSTRACE_DEVICE_COMMAND(name, kind)
#include "systrace_commands.def"
  kInstanceSlotCount
};

enum DeviceSlot : int {
#define SYSTRACE_INSTANCE_COMMAND(name, kind)
#define SYSTRACE_DEVICE_COMMAND(name, kind) kDeviceSlot_##name,
#include "systrace_commands.def"
  kDeviceSlotCount
};

enum PassthroughSlot : int {
#define SYSTRACE_INSTANCE_COMMAND(name, kind)
#define SYSTRACE_DEVICE_COMMAND(name, kind)
#define SYSTRACE_PASSTHROUGH_COMMAND(name) kPassthroughSlot_##name,
#include "systrace_commands.def"
  kPassthroughSlotCount
};

inline constexpr const char* kInstanceCommandNames[kInstanceSlotCount] = {
#define SYSTRACE_INSTANCE_COMMAND(name, kind) #name,
#define SYSTRACE_DEVICE_COMMAND(name, kind)
#include "systrace_commands.def"
};

inline constexpr const char* kDeviceCommandNames[kDeviceSlotCount] = {
#define SYSTRACE_INSTANCE_COMMAND(name, kind)
#define SYSTRACE_DEVICE_COMMAND(name, kind) #name,
#include "systrace_commands.def"
};

inline constexpr const char* kPassthroughCommandNames[kPassthroughSlotCount] = {
#define SYSTRACE_INSTANCE_COMMAND(name, kind)
#define SYSTRACE_DEVICE_COMMAND(name, kind)
#define SYSTRACE_PASSTHROUGH_COMMAND(name) #name,
#include "systrace_commands.def"
};

// The next layer's functions, filled once when the instance or device is created.
// A slot stays NULL when the next layer does not have the command.
struct InstanceDispatchTable {
  static constexpr const char* const* kNames = kInstanceCommandNames;
  PFN_vkVoidFunction slot[kInstanceSlotCount];
  PFN_vkVoidFunction passthrough[kPassthroughSlotCount];  // untraced, unwrapped only
  // Untraced too; the core command or its KHR alias, whichever the next layer has.
  PFN_vkEnumeratePhysicalDeviceGroups enumeratePhysicalDeviceGroups;
};

struct DeviceDispatchTable {
  static constexpr const char* const* kNames = kDeviceCommandNames;
  PFN_vkVoidFunction slot[kDeviceSlotCount];
};

// Stores in every slot what the next layer answers for the slot's name.
void FillInstanceDispatchTable(VkInstance realInstance, PFN_vkGetInstanceProcAddr nextGetInstanceProcAddr,
                               InstanceDispatchTable* table);
void FillDeviceDispatchTable(VkDevice realDevice, PFN_vkGetDeviceProcAddr nextGetDeviceProcAddr,
                             DeviceDispatchTable* table);

}  // namespace systrace

#endif
