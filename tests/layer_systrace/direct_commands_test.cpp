// Every command the lookups hand out as a tracing wrapper or a generated pass-through:
// the next layer gets the real handle and the other arguments bit for bit, between
// exactly one begin and one end marker for a traced command and without markers for
// a pass-through.
#include <unistd.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dispatch_tables.h"
#include "layer_harness.h"
#include "test_values.h"
#include "wrapper_records.h"

// The window-system types of the generated commands' signatures.
#include "systrace_platform_headers.h"

namespace {

using systrace_test::Bits;
using systrace_test::MakeArg;
using systrace_test::MakeReturn;

// Checks commands from tables instead of one test each. The .def lists expand to entries of a name
// and a runner, and a runner is a Case instantiated with the command's function pointer type, from
// which it makes the arguments and the expected record.
class DirectCommands : public LayerHarness {
 public:
  // Only declared here; the specialization below takes the function pointer type apart into
  // result, handle and remaining arguments.
  template <typename Table, int Slot, typename Pfn, bool Traced>
  struct Case;

  using Runner = void (*)(DirectCommands&);
  // Each Case is a type of its own; a plain function pointer to its Run lets them share one list.
  struct Entry {
    const char* name;
    Runner run;
  };
  static const std::vector<Entry>& Entries();
  static const std::vector<Entry>& PassthroughEntries();

  // The type of the first parameter decides the lookup: instance and physical device go through
  // the instance, while device, queue and command buffer go through the device.
  template <typename H>
  PFN_vkVoidFunction Lookup(const char* name) {
    if constexpr (std::is_same<H, VkInstance>::value || std::is_same<H, VkPhysicalDevice>::value)
      return vkGetInstanceProcAddr(instance_, name);
    else
      return vkGetDeviceProcAddr(device_, name);
  }
};

template <typename Table, int Slot, typename R, typename H, typename... A, bool Traced>
struct DirectCommands::Case<Table, Slot, R(VKAPI_PTR*)(H, A...), Traced> {
  // Numbers the arguments after the handle from 0, so each can get a value of its own.
  static void Run(DirectCommands& fixture) { Run(fixture, std::index_sequence_for<A...>{}); }

  template <size_t... I>
  static void Run(DirectCommands& fixture, std::index_sequence<I...>) {
    // Traced and untraced commands have separate name arrays, and Slot is an index into the one
    // that Traced selects.
    const std::string name = Traced ? Table::kNames[Slot] : Table::kUntracedNames[Slot];
    auto command = reinterpret_cast<R(VKAPI_PTR*)(H, A...)>(fixture.template Lookup<H>(name.c_str()));
    ASSERT_NE(command, nullptr);
    // For vkAllocateMemory this is the real device followed by MakeArg values 1, 2 and 3. The call
    // below makes its arguments anew, so MakeArg must give the same bits for the same type and
    // number.
    const std::vector<uint64_t> expected = {Bits(fixture.template Real<H>()), Bits(MakeArg<A>(int{I} + 1))...};

    // A void command has no result to store or compare, hence two branches chosen at compile time.
    if constexpr (std::is_void<R>::value) {
      command(fixture.template Wrapper<H>(), MakeArg<A>(int{I} + 1)...);
    } else {
      R result = command(fixture.template Wrapper<H>(), MakeArg<A>(int{I} + 1)...);
      EXPECT_EQ(Bits(result), Bits(MakeReturn<R>()));
    }

    // The mock already took what was written before it was called, so this holds only what the
    // wrapper wrote afterwards.
    const std::string after = fixture.sink_.TakeNew();
    auto& calls = mock::Mock().calls;
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, name);
    EXPECT_EQ(calls[0].args, expected);
    EXPECT_EQ(calls[0].markersBefore, Traced ? BeginMarker(name) : "");
    EXPECT_EQ(after, Traced ? "E\n" : "");
    // The entries share one fixture, and the next one expects to find exactly one recorded call.
    calls.clear();
  }
};

// The kind given in the .def file picks the macro: DIRECT makes an entry, WRAPPED and EXPORTED
// expand to nothing. The list is built on first use and then kept.
const std::vector<DirectCommands::Entry>& DirectCommands::Entries() {
  static const std::vector<Entry> entries = {
#define SYSTRACE_CASE_DIRECT(table, name) \
  {#name, &Case<systrace::table##DispatchTable, systrace::k##table##Slot_##name, PFN_##name, true>::Run},
#define SYSTRACE_CASE_WRAPPED(table, name)
#define SYSTRACE_CASE_EXPORTED(table, name)
#define SYSTRACE_INSTANCE_COMMAND(name, kind) SYSTRACE_CASE_##kind(Instance, name)
#define SYSTRACE_DEVICE_COMMAND(name, kind) SYSTRACE_CASE_##kind(Device, name)
#include "systrace_commands.def"
  };
  return entries;
}

// This list has no kinds, so each command in it becomes an entry. The false argument selects the
// untraced names and the expectation of empty marker text.
const std::vector<DirectCommands::Entry>& DirectCommands::PassthroughEntries() {
  static const std::vector<Entry> entries = {
#define SYSTRACE_GENERATED_INSTANCE_COMMAND(name) \
  {#name, &Case<systrace::InstanceDispatchTable, systrace::kInstanceUntraced_##name, PFN_##name, false>::Run},
#define SYSTRACE_GENERATED_DEVICE_COMMAND(name) \
  {#name, &Case<systrace::DeviceDispatchTable, systrace::kDeviceUntraced_##name, PFN_##name, false>::Run},
#include "systrace_generated_commands.def"
  };
  return entries;
}

TEST_F(DirectCommands, GeneratedPassthroughsReachTheNextLayerWithRealHandleWithoutMarkers) {
  for (const Entry& entry : PassthroughEntries()) {
    SCOPED_TRACE(entry.name);
    entry.run(*this);
  }
  // Both levels, core versions and window-system extensions are among them.
  std::set<std::string> names;
  // The loop above would also pass on an empty or shortened list; these names guard against that.
  for (const Entry& entry : PassthroughEntries()) names.insert(entry.name);
  for (const char* name : {"vkCmdBeginRendering", "vkTrimCommandPool", "vkGetMemoryFdKHR",
                           "vkCreateDebugUtilsMessengerEXT", "vkCreateXcbSurfaceKHR", "vkGetPhysicalDeviceFeatures2"})
    EXPECT_EQ(names.count(name), 1u) << name;
}

TEST_F(DirectCommands, ReachTheNextLayerWithRealHandleBetweenMarkers) {
  for (const Entry& entry : Entries()) {
    SCOPED_TRACE(entry.name);
    entry.run(*this);
  }
}

// The 165 traced commands are these, handed out directly (23 instance-level, 131
// device-level), and the eleven traced inner calls of the wrapping commands, which
// wrapping_commands_test.cpp and create_instance_test.cpp check.
TEST_F(DirectCommands, CoverTheDirectlyHandedOutCommands) { EXPECT_EQ(Entries().size(), 23u + 131u); }

TEST_F(DirectCommands, MarkersOffMeansNothingWrittenAndResultsUnchanged) {
  // The handle the layer gives out is the address of its own record, which is what makes this cast
  // possible.
  auto* record = reinterpret_cast<systrace::SystraceInstance*>(instance_);
  // The record holds a duplicate, so closing it leaves the harness's memory file open. A negative
  // descriptor then stands for markers off, and TearDown destroys the instance in that state.
  close(record->traceFd);
  record->traceFd = -1;
  auto allocate = DeviceCommand<PFN_vkAllocateMemory>("vkAllocateMemory");
  VkDeviceMemory memory;
  // The error is the mock's answer, so seeing it here shows that the result came through
  // unchanged.
  EXPECT_EQ(allocate(device_, nullptr, nullptr, &memory), VK_ERROR_DEVICE_LOST);
  auto waitIdle = DeviceCommand<PFN_vkQueueWaitIdle>("vkQueueWaitIdle");
  EXPECT_EQ(waitIdle(queue_), VK_ERROR_DEVICE_LOST);
  ASSERT_EQ(mock::Mock().calls.size(), 2u);
  // The second call is the queue wait, whose one argument must be the real queue and not the
  // wrapper.
  EXPECT_EQ(mock::Mock().calls[1].args, std::vector<uint64_t>{Bits(Real<VkQueue>())});
  EXPECT_EQ(sink_.TakeNew(), "");
}

}  // namespace
