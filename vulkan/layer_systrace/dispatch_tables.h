// Slot numbers, names and the two tables of the next layer's functions. The traced
// slots come from systrace_commands.def; the untraced ones from the list generated out
// of the Vulkan registry at build time (sorted by name), followed by the hand-written
// unwrapping commands of unwrapping_commands.def.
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

enum InstanceUntracedSlot : int {
#define SYSTRACE_GENERATED_INSTANCE_COMMAND(name) kInstanceUntraced_##name,
#define SYSTRACE_GENERATED_DEVICE_COMMAND(name)
#include "systrace_generated_commands.def"
  kInstanceGeneratedCount,
  kInstanceUntracedBeforeUnwrapping = kInstanceGeneratedCount - 1,
#define SYSTRACE_UNWRAPPING_COMMAND(table, name, function) SYSTRACE_UNWRAPPING_SLOT_##table(name)
#define SYSTRACE_UNWRAPPING_SLOT_Instance(name) kInstanceUntraced_##name,
#define SYSTRACE_UNWRAPPING_SLOT_Device(name)
#include "unwrapping_commands.def"
#undef SYSTRACE_UNWRAPPING_SLOT_Instance
#undef SYSTRACE_UNWRAPPING_SLOT_Device
  kInstanceUntracedCount
};

enum DeviceUntracedSlot : int {
#define SYSTRACE_GENERATED_INSTANCE_COMMAND(name)
#define SYSTRACE_GENERATED_DEVICE_COMMAND(name) kDeviceUntraced_##name,
#include "systrace_generated_commands.def"
  kDeviceGeneratedCount,
  kDeviceUntracedBeforeUnwrapping = kDeviceGeneratedCount - 1,
#define SYSTRACE_UNWRAPPING_COMMAND(table, name, function) SYSTRACE_UNWRAPPING_SLOT_##table(name)
#define SYSTRACE_UNWRAPPING_SLOT_Instance(name)
#define SYSTRACE_UNWRAPPING_SLOT_Device(name) kDeviceUntraced_##name,
#include "unwrapping_commands.def"
#undef SYSTRACE_UNWRAPPING_SLOT_Instance
#undef SYSTRACE_UNWRAPPING_SLOT_Device
  kDeviceUntracedCount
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

inline constexpr const char* kInstanceUntracedNames[kInstanceUntracedCount] = {
#define SYSTRACE_GENERATED_INSTANCE_COMMAND(name) #name,
#define SYSTRACE_GENERATED_DEVICE_COMMAND(name)
#include "systrace_generated_commands.def"
#define SYSTRACE_UNWRAPPING_COMMAND(table, name, function) SYSTRACE_UNWRAPPING_NAME_##table(name)
#define SYSTRACE_UNWRAPPING_NAME_Instance(name) #name,
#define SYSTRACE_UNWRAPPING_NAME_Device(name)
#include "unwrapping_commands.def"
#undef SYSTRACE_UNWRAPPING_NAME_Instance
#undef SYSTRACE_UNWRAPPING_NAME_Device
};

inline constexpr const char* kDeviceUntracedNames[kDeviceUntracedCount] = {
#define SYSTRACE_GENERATED_INSTANCE_COMMAND(name)
#define SYSTRACE_GENERATED_DEVICE_COMMAND(name) #name,
#include "systrace_generated_commands.def"
#define SYSTRACE_UNWRAPPING_COMMAND(table, name, function) SYSTRACE_UNWRAPPING_NAME_##table(name)
#define SYSTRACE_UNWRAPPING_NAME_Instance(name)
#define SYSTRACE_UNWRAPPING_NAME_Device(name) #name,
#include "unwrapping_commands.def"
#undef SYSTRACE_UNWRAPPING_NAME_Instance
#undef SYSTRACE_UNWRAPPING_NAME_Device
};

// The next layer's functions, filled once when the instance or device is created.
// A slot stays NULL when the next layer does not have the command.
struct InstanceDispatchTable {
  static constexpr const char* const* kNames = kInstanceCommandNames;
  static constexpr const char* const* kUntracedNames = kInstanceUntracedNames;
  PFN_vkVoidFunction slot[kInstanceSlotCount];
  PFN_vkVoidFunction untraced[kInstanceUntracedCount];
};

struct DeviceDispatchTable {
  static constexpr const char* const* kNames = kDeviceCommandNames;
  static constexpr const char* const* kUntracedNames = kDeviceUntracedNames;
  PFN_vkVoidFunction slot[kDeviceSlotCount];
  PFN_vkVoidFunction untraced[kDeviceUntracedCount];
};

// Stores in every slot what the next layer answers for the slot's name.
void FillInstanceDispatchTable(VkInstance realInstance, PFN_vkGetInstanceProcAddr nextGetInstanceProcAddr,
                               InstanceDispatchTable* table);
void FillDeviceDispatchTable(VkDevice realDevice, PFN_vkGetDeviceProcAddr nextGetDeviceProcAddr,
                             DeviceDispatchTable* table);

}  // namespace systrace

#endif
