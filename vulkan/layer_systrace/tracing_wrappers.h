// The tracing wrapper of every command, generated from the command's PFN type: write
// the begin marker, call the command's slot in the first argument's table with the
// real handle in place of the wrapper and every other argument unchanged, write the
// end marker, return the next layer's result.
#ifndef SYSTRACE_TRACING_WRAPPERS_H
#define SYSTRACE_TRACING_WRAPPERS_H

#include <stddef.h>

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

constexpr size_t NameLength(const char* name) {
  size_t length = 0;
  while (name[length]) ++length;
  return length;
}

template <typename Table, typename Handle>
inline constexpr bool kHandleOfTable = std::is_same<Table, InstanceDispatchTable>::value
                                           ? std::is_same<Handle, VkInstance>::value ||
                                                 std::is_same<Handle, VkPhysicalDevice>::value
                                           : std::is_same<Handle, VkDevice>::value ||
                                                 std::is_same<Handle, VkQueue>::value ||
                                                 std::is_same<Handle, VkCommandBuffer>::value;

template <typename Table, int Slot, typename Pfn>
struct Tracer;

template <typename Table, int Slot, typename Result, typename Handle, typename... Args>
struct Tracer<Table, Slot, Result(VKAPI_PTR*)(Handle, Args...)> {
  static_assert(kHandleOfTable<Table, Handle>, "a command's first handle must belong to its table");
  using Fields = WrapperFields<Table, Handle>;
  using Next = Result(VKAPI_PTR*)(Handle, Args...);
  static constexpr const char* kName = Table::kNames[Slot];
  static constexpr size_t kNameLength = NameLength(kName);

  static VKAPI_ATTR Result VKAPI_CALL Call(Handle handle, Args... args) {
    // Everything the call needs from the records is read before the first marker: after
    // each system call the records' pages may have to be found again.
    const SystraceInstance* trace = Fields::Trace(handle);
    Next next = reinterpret_cast<Next>(Fields::TableOf(handle)->slot[Slot]);
    Handle real = Fields::Real(handle);
    TraceBegin(trace, kName, kNameLength);
    if constexpr (std::is_void<Result>::value) {
      next(real, args...);
      TraceEnd(trace);
    } else {
      Result result = next(real, args...);
      TraceEnd(trace);
      return result;
    }
  }
};

// A command outside the traced set whose only dispatchable handle is its first
// argument: the real handle is passed on, with no markers.
template <typename Table, int Slot, typename Pfn>
struct Passthrough;

template <typename Table, int Slot, typename Result, typename Handle, typename... Args>
struct Passthrough<Table, Slot, Result(VKAPI_PTR*)(Handle, Args...)> {
  static_assert(kHandleOfTable<Table, Handle>, "a command's first handle must belong to its table");
  using Fields = WrapperFields<Table, Handle>;
  using Next = Result(VKAPI_PTR*)(Handle, Args...);

  static VKAPI_ATTR Result VKAPI_CALL Call(Handle handle, Args... args) {
    Next next = reinterpret_cast<Next>(Fields::TableOf(handle)->untraced[Slot]);
    return next(Fields::Real(handle), args...);
  }
};

// An untraced command with other handles to translate: the hand-written function gets
// the next layer's function of this slot and the caller's arguments as they came.
template <typename Table, int Slot, typename Pfn, auto Function>
struct Unwrapper;

template <typename Table, int Slot, typename Result, typename Handle, typename... Args, auto Function>
struct Unwrapper<Table, Slot, Result(VKAPI_PTR*)(Handle, Args...), Function> {
  static_assert(kHandleOfTable<Table, Handle>, "a command's first handle must belong to its table");
  using Next = Result(VKAPI_PTR*)(Handle, Args...);

  static VKAPI_ATTR Result VKAPI_CALL Call(Handle handle, Args... args) {
    Next next = reinterpret_cast<Next>(WrapperFields<Table, Handle>::TableOf(handle)->untraced[Slot]);
    return Function(next, handle, args...);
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
