// The tracing wrapper of every command, generated from the command's PFN type: write
// the begin marker, call the command's slot in the first argument's table with the
// real handle in place of the wrapper and every other argument unchanged, write the
// end marker, return the next layer's result.
#ifndef SYSTRACE_TRACING_WRAPPERS_H
#define SYSTRACE_TRACING_WRAPPERS_H

#include <type_traits>

#include "trace_marker.h"
#include "wrapper_records.h"

namespace systrace {

// Where a wrapper keeps its real handle, trace context and table.
template <typename Table, typename Handle>
struct WrapperFields {
  static DispatchHead<Table>* Head(Handle handle) { return reinterpret_cast<DispatchHead<Table>*>(handle); }
  static Handle Real(Handle handle) { return static_cast<Handle>(Head(handle)->real); }
  static const SystraceInstance* Trace(Handle handle) { return Head(handle)->trace; }
  static Table* TableOf(Handle handle) { return Head(handle)->table; }
};

// The instance record has its descriptor in second place, so it has its own layout.
template <>
struct WrapperFields<InstanceDispatchTable, VkInstance> {
  static SystraceInstance* Record(VkInstance handle) { return reinterpret_cast<SystraceInstance*>(handle); }
  static VkInstance Real(VkInstance handle) { return Record(handle)->real; }
  static const SystraceInstance* Trace(VkInstance handle) { return Record(handle)->trace; }
  static InstanceDispatchTable* TableOf(VkInstance handle) { return Record(handle)->table; }
};

template <typename Table, int Slot, typename Pfn>
struct Tracer;

template <typename Table, int Slot, typename Result, typename Handle, typename... Args>
struct Tracer<Table, Slot, Result(VKAPI_PTR*)(Handle, Args...)> {
  using Fields = WrapperFields<Table, Handle>;
  using Next = Result(VKAPI_PTR*)(Handle, Args...);

  static VKAPI_ATTR Result VKAPI_CALL Call(Handle handle, Args... args) {
    const SystraceInstance* trace = Fields::Trace(handle);
    Next next = reinterpret_cast<Next>(Fields::TableOf(handle)->slot[Slot]);
    TraceBegin(trace, Table::kNames[Slot]);
    if constexpr (std::is_void<Result>::value) {
      next(Fields::Real(handle), args...);
      TraceEnd(trace);
    } else {
      Result result = next(Fields::Real(handle), args...);
      TraceEnd(trace);
      return result;
    }
  }
};

// A physical-device query outside the traced set: the real handle is passed on, no markers.
template <int Slot, typename Pfn>
struct Passthrough;

template <int Slot, typename Result, typename... Args>
struct Passthrough<Slot, Result(VKAPI_PTR*)(VkPhysicalDevice, Args...)> {
  using Fields = WrapperFields<InstanceDispatchTable, VkPhysicalDevice>;
  using Next = Result(VKAPI_PTR*)(VkPhysicalDevice, Args...);

  static VKAPI_ATTR Result VKAPI_CALL Call(VkPhysicalDevice handle, Args... args) {
    Next next = reinterpret_cast<Next>(Fields::TableOf(handle)->passthrough[Slot]);
    return next(Fields::Real(handle), args...);
  }
};

template <int Slot, typename Pfn>
using InstanceTracer = Tracer<InstanceDispatchTable, Slot, Pfn>;
template <int Slot, typename Pfn>
using DeviceTracer = Tracer<DeviceDispatchTable, Slot, Pfn>;

// The traced inner calls of the wrapping commands.
#define SYSTRACE_TRACED(table, name) table##Tracer<k##table##Slot_##name, PFN_##name>::Call

// vkCreateInstance has no handle to unwrap: it opens the trace-marker file into the
// new record first, then calls the next layer's vkCreateInstance between the markers.
VkResult TracedCreateInstance(SystraceInstance* instance, const VkInstanceCreateInfo* pCreateInfo,
                              const VkAllocationCallbacks* pAllocator, VkInstance* pInstance);

}  // namespace systrace

#endif
