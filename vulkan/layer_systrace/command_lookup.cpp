// The name lookups behind vkGetInstanceProcAddr and vkGetDeviceProcAddr, generated
// from systrace_commands.def in the tables' slot order.
#include <string.h>

#include "layer_internal.h"
#include "tracing_wrappers.h"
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

const LookupEntry kPassthroughLookup[] = {
#define SYSTRACE_INSTANCE_COMMAND(name, kind)
#define SYSTRACE_DEVICE_COMMAND(name, kind)
#define SYSTRACE_PASSTHROUGH_COMMAND(name) \
  {#name, AsVoidFunction(&Passthrough<kPassthroughSlot_##name, PFN_##name>::Call), kPassthroughSlot_##name},
#include "systrace_commands.def"
};

template <size_t N>
const LookupEntry* Find(const LookupEntry (&entries)[N], const char* name) {
  for (const LookupEntry& entry : entries)
    if (strcmp(entry.name, name) == 0) return &entry;
  return nullptr;
}

// A wrapper is only offered when the next layer has the command it calls.
template <typename Table>
PFN_vkVoidFunction Offered(const LookupEntry& entry, const Table* table) {
  if (entry.slot < 0 || !table) return entry.function;
  return table->slot[entry.slot] ? entry.function : nullptr;
}

}  // namespace

PFN_vkVoidFunction LookupInstanceCommand(VkInstance instance, const char* pName) {
  auto* record = reinterpret_cast<SystraceInstance*>(instance);
  if (const LookupEntry* entry = Find(kInstanceLookup, pName))
    return Offered(*entry, record ? record->table : nullptr);
  if (!record) return nullptr;
  if (const LookupEntry* entry = Find(kPassthroughLookup, pName))
    return record->table->passthrough[entry->slot] ? entry->function : nullptr;
  if (strcmp(pName, "vkEnumeratePhysicalDeviceGroups") == 0 || strcmp(pName, "vkEnumeratePhysicalDeviceGroupsKHR") == 0)
    return record->table->enumeratePhysicalDeviceGroups ? AsVoidFunction(&Wrap_vkEnumeratePhysicalDeviceGroups)
                                                        : nullptr;
  // A device-level command asked of the instance: the device wrapper unwraps whatever
  // device, queue or command buffer it is called with, so it can be handed out when
  // the next layer has the command. Any other command would reach the next layer
  // with this layer's wrapper in place of the real handle, so it is not offered.
  const LookupEntry* deviceEntry = Find(kDeviceLookup, pName);
  if (!deviceEntry || deviceEntry->slot < 0) return nullptr;
  auto nextGetInstanceProcAddr =
      reinterpret_cast<PFN_vkGetInstanceProcAddr>(record->table->slot[kInstanceSlot_vkGetInstanceProcAddr]);
  return nextGetInstanceProcAddr(record->real, pName) ? deviceEntry->function : nullptr;
}

PFN_vkVoidFunction LookupDeviceCommand(VkDevice device, const char* pName) {
  auto* record = reinterpret_cast<SystraceDevice*>(device);
  if (const LookupEntry* entry = Find(kDeviceLookup, pName)) return Offered(*entry, record ? record->head.table : nullptr);
  return nullptr;
}

}  // namespace systrace
