// The name lookups behind vkGetInstanceProcAddr and vkGetDeviceProcAddr: first the
// traced commands in the tables' slot order, then the untraced ones.
#include <string.h>

// The window-system types of the generated commands' signatures.
#include "systrace_platform_headers.h"

#include "layer_internal.h"
#include "tracing_wrappers.h"
#include "unwrapping_commands.h"
#include "wrapping_commands.h"

namespace systrace {
namespace {

struct LookupEntry {
  const char* name;
  PFN_vkVoidFunction function;
  int slot;  // the next layer's slot the function needs, or -1 for the layer's own exports
};

template <typename Fn>
PFN_vkVoidFunction AsVoidFunction(Fn function) {
  return reinterpret_cast<PFN_vkVoidFunction>(function);
}

#define SYSTRACE_ENTRY_DIRECT(table, name) \
  {#name, AsVoidFunction(&table##Tracer<k##table##Slot_##name, PFN_##name>::Call), k##table##Slot_##name},
#define SYSTRACE_ENTRY_WRAPPED(table, name) \
  {#name, AsVoidFunction(static_cast<PFN_##name>(&Wrap_##name)), k##table##Slot_##name},
#define SYSTRACE_ENTRY_EXPORTED(table, name) {#name, AsVoidFunction(static_cast<PFN_##name>(&::name)), -1},

// The instance lookup also hands out the layer's vkGetDeviceProcAddr.
const LookupEntry kInstanceLookup[] = {
#define SYSTRACE_INSTANCE_COMMAND(name, kind) SYSTRACE_ENTRY_##kind(Instance, name)
#define SYSTRACE_DEVICE_COMMAND(name, kind)
#include "systrace_commands.def"
    SYSTRACE_ENTRY_EXPORTED(Device, vkGetDeviceProcAddr)
};

const LookupEntry kDeviceLookup[] = {
#define SYSTRACE_INSTANCE_COMMAND(name, kind)
#define SYSTRACE_DEVICE_COMMAND(name, kind) SYSTRACE_ENTRY_##kind(Device, name)
#include "systrace_commands.def"
};

// Untraced commands in slot order: the generated ones (sorted by name), then the
// hand-written unwrapping ones.
#define SYSTRACE_UNTRACED_GENERATED(table, name) \
  {#name, AsVoidFunction(&Passthrough<table##DispatchTable, k##table##Untraced_##name, PFN_##name>::Call), \
   k##table##Untraced_##name},
#define SYSTRACE_UNTRACED_UNWRAPPING(table, name, function)                                                   \
  {#name,                                                                                                     \
   AsVoidFunction(&Unwrapper<table##DispatchTable, k##table##Untraced_##name, PFN_##name, &function>::Call), \
   k##table##Untraced_##name},

const LookupEntry kInstanceUntracedLookup[] = {
#define SYSTRACE_GENERATED_INSTANCE_COMMAND(name) SYSTRACE_UNTRACED_GENERATED(Instance, name)
#define SYSTRACE_GENERATED_DEVICE_COMMAND(name)
#include "systrace_generated_commands.def"
#define SYSTRACE_UNWRAPPING_COMMAND(table, name, function) SYSTRACE_INSTANCE_ONLY_##table(name, function)
#define SYSTRACE_INSTANCE_ONLY_Instance(name, function) SYSTRACE_UNTRACED_UNWRAPPING(Instance, name, function)
#define SYSTRACE_INSTANCE_ONLY_Device(name, function)
#include "unwrapping_commands.def"
};

const LookupEntry kDeviceUntracedLookup[] = {
#define SYSTRACE_GENERATED_INSTANCE_COMMAND(name)
#define SYSTRACE_GENERATED_DEVICE_COMMAND(name) SYSTRACE_UNTRACED_GENERATED(Device, name)
#include "systrace_generated_commands.def"
#define SYSTRACE_UNWRAPPING_COMMAND(table, name, function) SYSTRACE_DEVICE_ONLY_##table(name, function)
#define SYSTRACE_DEVICE_ONLY_Instance(name, function)
#define SYSTRACE_DEVICE_ONLY_Device(name, function) SYSTRACE_UNTRACED_UNWRAPPING(Device, name, function)
#include "unwrapping_commands.def"
};

static_assert(sizeof kInstanceUntracedLookup / sizeof kInstanceUntracedLookup[0] == kInstanceUntracedCount);
static_assert(sizeof kDeviceUntracedLookup / sizeof kDeviceUntracedLookup[0] == kDeviceUntracedCount);

template <size_t N>
const LookupEntry* Find(const LookupEntry (&entries)[N], const char* name) {
  for (const LookupEntry& entry : entries)
    if (strcmp(entry.name, name) == 0) return &entry;
  return nullptr;
}

// The generated part is sorted by name; the few hand-written entries after it are not.
template <size_t N>
const LookupEntry* FindUntraced(const LookupEntry (&entries)[N], size_t generated, const char* name) {
  size_t low = 0, high = generated;
  while (low < high) {
    size_t middle = low + (high - low) / 2;
    int order = strcmp(entries[middle].name, name);
    if (order == 0) return &entries[middle];
    if (order < 0) low = middle + 1;
    else high = middle;
  }
  for (size_t i = generated; i < N; ++i)
    if (strcmp(entries[i].name, name) == 0) return &entries[i];
  return nullptr;
}

// A wrapper is only offered when the next layer has the command it calls.
template <typename Table>
PFN_vkVoidFunction Offered(const LookupEntry& entry, const Table* table) {
  if (entry.slot < 0 || !table) return entry.function;
  return table->slot[entry.slot] ? entry.function : nullptr;
}

// A device-level command, traced or not, or nullptr.
const LookupEntry* FindDeviceCommand(const char* pName) {
  if (const LookupEntry* entry = Find(kDeviceLookup, pName)) return entry;
  return FindUntraced(kDeviceUntracedLookup, kDeviceGeneratedCount, pName);
}

}  // namespace

PFN_vkVoidFunction LookupInstanceCommand(VkInstance instance, const char* pName) {
  auto* record = reinterpret_cast<SystraceInstance*>(instance);
  if (const LookupEntry* entry = Find(kInstanceLookup, pName))
    return Offered(*entry, record ? record->table : nullptr);
  if (!record) return nullptr;
  if (const LookupEntry* entry = FindUntraced(kInstanceUntracedLookup, kInstanceGeneratedCount, pName))
    return record->table->untraced[entry->slot] ? entry->function : nullptr;
  // A device-level command asked of the instance: the device's function unwraps
  // whatever device, queue or command buffer it is called with, so it can be handed
  // out when the next layer has the command. A command the layer does not know
  // would reach the next layer with this layer's wrapper in place of the real handle,
  // so it is not offered.
  const LookupEntry* deviceEntry = FindDeviceCommand(pName);
  if (!deviceEntry || deviceEntry->slot < 0) return nullptr;
  auto nextGetInstanceProcAddr =
      reinterpret_cast<PFN_vkGetInstanceProcAddr>(record->table->slot[kInstanceSlot_vkGetInstanceProcAddr]);
  return nextGetInstanceProcAddr(record->real, pName) ? deviceEntry->function : nullptr;
}

// The loader asks this of the first layer that offers it, with the instance handle of
// the top of the chain, for a name it does not know; the layers below must get the real
// instance. Where they have the command, the layer's own function (which unwraps the
// physical device) is the answer; a command the layer does not know would reach them
// with the wrapper, so it answers NULL, as vkGetInstanceProcAddr does.
PFN_vkVoidFunction LookupPhysicalDeviceCommand(VkInstance instance, const char* pName) {
  auto* record = reinterpret_cast<SystraceInstance*>(instance);
  if (!record || !record->nextGetPhysicalDeviceProcAddr) return nullptr;
  if (!record->nextGetPhysicalDeviceProcAddr(record->real, pName)) return nullptr;
  // The layer's function calls through its table, filled from the next vkGetInstanceProcAddr.
  if (const LookupEntry* entry = Find(kInstanceLookup, pName)) return Offered(*entry, record->table);
  if (const LookupEntry* entry = FindUntraced(kInstanceUntracedLookup, kInstanceGeneratedCount, pName))
    return record->table->untraced[entry->slot] ? entry->function : nullptr;
  return nullptr;
}

PFN_vkVoidFunction LookupDeviceCommand(VkDevice device, const char* pName) {
  auto* record = reinterpret_cast<SystraceDevice*>(device);
  if (const LookupEntry* entry = Find(kDeviceLookup, pName)) return Offered(*entry, record ? record->head.table : nullptr);
  if (!record) return nullptr;
  if (const LookupEntry* entry = FindUntraced(kDeviceUntracedLookup, kDeviceGeneratedCount, pName))
    return record->head.table->untraced[entry->slot] ? entry->function : nullptr;
  return nullptr;
}

}  // namespace systrace
