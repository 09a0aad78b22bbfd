// Every enqueue call other than kernel launches (NDRange.cpp). Each describes its
// command to enqueueCommand (HeldCommands.h): how to run it now, and how to keep its
// arguments for later when it is held.
#include "EnqueueChecks.h"
#include "Export.h"
#include "HeldCommands.h"
#include "KeptArguments.h"
#include "RealOpenCL.h"

#include <string_view>

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

using namespace ksxocl;

namespace {

// The blocking flags of the API's enqueue calls, by their parameter names. A generated
// wrapper below whose call has such a parameter sees the parameter; the others see
// these, so one body serves every call.
[[maybe_unused]] constexpr cl_bool blocking_read = CL_FALSE;
[[maybe_unused]] constexpr cl_bool blocking_write = CL_FALSE;
[[maybe_unused]] constexpr cl_bool blocking_copy = CL_FALSE;
[[maybe_unused]] constexpr cl_bool blocking_map = CL_FALSE;

// The command type an enqueue call's event reports.
constexpr cl_command_type commandType(std::string_view call) {
  struct Entry {
    std::string_view call;
    cl_command_type type;
  };
  constexpr Entry types[] = {
      {"clEnqueueReadBuffer", CL_COMMAND_READ_BUFFER},
      {"clEnqueueReadBufferRect", CL_COMMAND_READ_BUFFER_RECT},
      {"clEnqueueWriteBuffer", CL_COMMAND_WRITE_BUFFER},
      {"clEnqueueWriteBufferRect", CL_COMMAND_WRITE_BUFFER_RECT},
      {"clEnqueueCopyBuffer", CL_COMMAND_COPY_BUFFER},
      {"clEnqueueCopyBufferRect", CL_COMMAND_COPY_BUFFER_RECT},
      {"clEnqueueReadImage", CL_COMMAND_READ_IMAGE},
      {"clEnqueueWriteImage", CL_COMMAND_WRITE_IMAGE},
      {"clEnqueueCopyImage", CL_COMMAND_COPY_IMAGE},
      {"clEnqueueCopyImageToBuffer", CL_COMMAND_COPY_IMAGE_TO_BUFFER},
      {"clEnqueueCopyBufferToImage", CL_COMMAND_COPY_BUFFER_TO_IMAGE},
      {"clEnqueueSVMMemcpy", CL_COMMAND_SVM_MEMCPY},
      {"clEnqueueSVMMap", CL_COMMAND_SVM_MAP},
      {"clEnqueueSVMUnmap", CL_COMMAND_SVM_UNMAP},
  };
  // Whole names are compared, so clEnqueueReadBuffer does not match the entry of
  // clEnqueueReadBufferRect and the order of the table is free.
  for (const Entry &entry : types)
    if (entry.call == call)
      return entry.type;
  // Zero marks an unknown call; the static_assert in KSXOCL_ENQUEUE tests for this value.
  return 0;
}

// Runs now or is kept: the blocking flag is never passed on (a blocking command is
// waited for by enqueueCommand).
#define KSXOCL_NOT_BLOCKING                                                              \
  [[maybe_unused]] const cl_bool blocking_read = CL_FALSE, blocking_write = CL_FALSE,    \
                                 blocking_copy = CL_FALSE, blocking_map = CL_FALSE

// The one way from the wrappers to enqueueCommand. It gathers the plain values in the order of the
// aggregate's members, so that order must stay in step with HeldCommands.h, and hands on the three
// callables: `check` judges the arguments, `now` calls the runtime with the caller's own pointers,
// `keep` makes a call that can run after the caller's arrays are gone.
cl_int enqueue(cl_command_queue queue, cl_command_type type, Ordering ordering, cl_uint count,
               const cl_event *list, cl_event *event, bool blocking,
               FunctionRef<cl_int()> check, RuntimeCall now, FunctionRef<KeptCall()> keep) {
  return enqueueCommand({queue, type, ordering, count, list, event, blocking}, check, now,
                        keep);
}

}  // namespace

// Calls whose arguments are values, buffers and origins or regions of three values.
#define KSXOCL_ENQUEUE(ret, name, params, args)                                          \
  KSXOCL_EXPORT ret CL_API_CALL name params {                                            \
    static_assert(commandType(#name) != 0, "a command type for " #name);                 \
    const bool blocking = blocking_read || blocking_write || blocking_copy || blocking_map; \
    auto now = [&](cl_uint num_events_in_wait_list, const cl_event *event_wait_list,     \
                   cl_event *event) {                                                    \
      KSXOCL_NOT_BLOCKING;                                                               \
      return real().name args;                                                           \
    };                                                                                   \
    auto keep = [&] {                                                                    \
      KSXOCL_NOT_BLOCKING;                                                               \
      return keptCall(real().name, std::make_tuple args);                                \
    };                                                                                   \
    auto check = [&] { return checks::name args; };                                      \
    return enqueue(command_queue, commandType(#name), Ordering::Command,                 \
                   num_events_in_wait_list, event_wait_list, event, blocking, check, now, \
                   keep);                                                                \
  }
// The three kinds left empty here produce no code from ClApi.def, so of these four macros only
// KSXOCL_ENQUEUE makes functions in this place. Its `now` and `keep` shadow the blocking
// parameters with CL_FALSE before expanding the argument list, while `check` and `blocking` still
// see what the caller passed.
#define KSXOCL_FORWARD(ret, name, params, args)
#define KSXOCL_ENQUEUE_WRAPPED(ret, name, params, args)
#define KSXOCL_WRAPPED(ret, name, params, args)
#include "ClApi.def"

// Calls with arrays or patterns of their own sizes: copied here for a held command.

KSXOCL_EXPORT cl_int CL_API_CALL clEnqueueFillBuffer(cl_command_queue command_queue,
                                                     cl_mem buffer, const void *pattern,
                                                     size_t pattern_size, size_t offset,
                                                     size_t size,
                                                     cl_uint num_events_in_wait_list,
                                                     const cl_event *event_wait_list,
                                                     cl_event *event) {
  // The three lambdas below divide the work in the same way in the other hand-written wrappers.
  // `check` and `now` capture by reference and are good while this call is on the stack; what
  // `keep` returns must own or copy all it uses.
  auto check = [&] {
    return checks::clEnqueueFillBuffer(command_queue, buffer, pattern, pattern_size, offset,
                                       size);
  };
  // The wait list and event come as parameters, not from the enclosing call, so enqueueCommand
  // decides which ones the runtime gets.
  auto now = [&](cl_uint n, const cl_event *waits, cl_event *made) {
    return real().clEnqueueFillBuffer(command_queue, buffer, pattern, pattern_size, offset,
                                      size, n, waits, made);
  };
  auto keep = [&]() -> KeptCall {
    // Shared ownership lets the returned call be copied while the copies and references it relies
    // on stay in one place.
    auto kept = std::make_shared<KeptArguments>();
    kept->retain(buffer);
    // The caller may reuse the pattern's memory once the enqueue returns, so its bytes are copied.
    // The count is in elements of the pointer's type, here single bytes: a cl_float4 pattern
    // copies 16.
    const void *copy = kept->copy(static_cast<const unsigned char *>(pattern), pattern_size);
    cl_command_queue queue = command_queue;
    // A [=] lambda captures just the variables its body names, so the otherwise idle mention of
    // `kept` is what keeps the copies alive. Without it they would be freed when `keep` returns
    // and `copy` would dangle.
    return [=](cl_uint n, const cl_event *waits, cl_event *made) {
      (void)kept;
      return real().clEnqueueFillBuffer(queue, buffer, copy, pattern_size, offset, size, n,
                                        waits, made);
    };
  };
  // A fill has no blocking parameter, hence the false.
  return enqueue(command_queue, CL_COMMAND_FILL_BUFFER, Ordering::Command,
                 num_events_in_wait_list, event_wait_list, event, false, check, now, keep);
}

KSXOCL_EXPORT cl_int CL_API_CALL clEnqueueFillImage(cl_command_queue command_queue,
                                                    cl_mem image, const void *fill_color,
                                                    const size_t *origin, const size_t *region,
                                                    cl_uint num_events_in_wait_list,
                                                    const cl_event *event_wait_list,
                                                    cl_event *event) {
  auto check = [&] {
    return checks::clEnqueueFillImage(command_queue, image, fill_color, origin, region);
  };
  auto now = [&](cl_uint n, const cl_event *waits, cl_event *made) {
    return real().clEnqueueFillImage(command_queue, image, fill_color, origin, region, n,
                                     waits, made);
  };
  auto keep = [&]() -> KeptCall {
    // A fill colour is four channels of at most four bytes.
    auto kept = std::make_shared<KeptArguments>();
    // Holds a reference to the image for the later call, as the caller may release its own after
    // the enqueue.
    kept->retain(image);
    // The format of the image is not looked up: 4 channels of 4 bytes make 16 bytes, which covers
    // float, signed and unsigned colours alike.
    const void *color = kept->copy(static_cast<const unsigned char *>(fill_color), 16);
    // Origin and region are arrays of three values in the caller's memory, often on its stack, so
    // they are copied like the colour. `from` and `extent` point into `kept`.
    const size_t *from = kept->copy(origin, 3), *extent = kept->copy(region, 3);
    cl_command_queue queue = command_queue;
    // Mentions `kept` for the same reason as in clEnqueueFillBuffer: `color`, `from` and `extent`
    // are bare pointers that live as long as it does.
    return [=](cl_uint n, const cl_event *waits, cl_event *made) {
      (void)kept;
      return real().clEnqueueFillImage(queue, image, color, from, extent, n, waits, made);
    };
  };
  return enqueue(command_queue, CL_COMMAND_FILL_IMAGE, Ordering::Command,
                 num_events_in_wait_list, event_wait_list, event, false, check, now, keep);
}

KSXOCL_EXPORT cl_int CL_API_CALL clEnqueueMigrateMemObjects(
    cl_command_queue command_queue, cl_uint num_mem_objects, const cl_mem *mem_objects,
    cl_mem_migration_flags flags, cl_uint num_events_in_wait_list,
    const cl_event *event_wait_list, cl_event *event) {
  // Takes the call's own arguments without the wait list and event, which enqueueCommand judges
  // for itself.
  auto check = [&] {
    return checks::clEnqueueMigrateMemObjects(command_queue, num_mem_objects, mem_objects,
                                              flags);
  };
  auto now = [&](cl_uint n, const cl_event *waits, cl_event *made) {
    return real().clEnqueueMigrateMemObjects(command_queue, num_mem_objects, mem_objects, flags,
                                             n, waits, made);
  };
  auto keep = [&]() -> KeptCall {
    auto kept = std::make_shared<KeptArguments>();
    // Copying the array saves the handles but not the objects behind them, so the loop below
    // retains each one as well. Both are needed: the caller may reuse the array and release the
    // objects.
    const cl_mem *objects = kept->copy(mem_objects, num_mem_objects);
    // Goes through the copy, and not at all when there is none.
    for (cl_uint i = 0; objects && i < num_mem_objects; ++i)
      kept->retain(objects[i]);
    cl_command_queue queue = command_queue;
    // The count and flags are captured by value, while `objects` points into `kept`, which the
    // lambda therefore has to hold.
    return [=](cl_uint n, const cl_event *waits, cl_event *made) {
      (void)kept;
      return real().clEnqueueMigrateMemObjects(queue, num_mem_objects, objects, flags, n, waits,
                                               made);
    };
  };
  return enqueue(command_queue, CL_COMMAND_MIGRATE_MEM_OBJECTS, Ordering::Command,
                 num_events_in_wait_list, event_wait_list, event, false, check, now, keep);
}

KSXOCL_EXPORT cl_int CL_API_CALL clEnqueueNativeKernel(
    cl_command_queue command_queue, void(CL_CALLBACK *user_func)(void *), void *args,
    size_t cb_args, cl_uint num_mem_objects, const cl_mem *mem_list, const void **args_mem_loc,
    cl_uint num_events_in_wait_list, const cl_event *event_wait_list, cl_event *event) {
  auto check = [&] {
    return checks::clEnqueueNativeKernel(command_queue, user_func, args, cb_args,
                                         num_mem_objects, mem_list, args_mem_loc);
  };
  // Run at once, the native kernel gets the caller's block and places as they are; the moving of
  // places below is needed for a held call alone.
  auto now = [&](cl_uint n, const cl_event *waits, cl_event *made) {
    return real().clEnqueueNativeKernel(command_queue, user_func, args, cb_args,
                                        num_mem_objects, mem_list, args_mem_loc, n, waits,
                                        made);
  };
  auto keep = [&]() -> KeptCall {
    // The argument block is copied, and the places of memory objects in it moved with it.
    auto kept = std::make_shared<KeptArguments>();
    auto *block = const_cast<unsigned char *>(
        kept->copy(static_cast<const unsigned char *>(args), args ? cb_args : 0));
    const cl_mem *objects = kept->copy(mem_list, num_mem_objects);
    for (cl_uint i = 0; objects && i < num_mem_objects; ++i)
      kept->retain(objects[i]);
    // Each place is an address inside the caller's block where the runtime writes a memory
    // object's address. It is turned into an offset and applied to the copy: with `args` at 1000
    // and a place at 1016, the new place is `block` + 16. Left as they were, the places would
    // point into memory the caller may have given up.
    std::vector<const void *> places;
    for (cl_uint i = 0; args_mem_loc && args && i < num_mem_objects; ++i)
      places.push_back(block + (static_cast<const unsigned char *>(args_mem_loc[i]) -
                                static_cast<const unsigned char *>(args)));
    // The vector dies when `keep` returns, so its contents are copied into `kept`. With no places
    // the result is null, as the runtime wants it when there are no memory objects.
    auto **locations = const_cast<const void **>(
        places.empty() ? nullptr : kept->copy(places.data(), places.size()));
    cl_command_queue queue = command_queue;
    // `block`, `objects` and `locations` all point into `kept`, so the lambda must hold it. The
    // function pointer is captured as a plain value.
    return [=](cl_uint n, const cl_event *waits, cl_event *made) {
      (void)kept;
      return real().clEnqueueNativeKernel(queue, user_func, block, cb_args, num_mem_objects,
                                          objects, locations, n, waits, made);
    };
  };
  return enqueue(command_queue, CL_COMMAND_NATIVE_KERNEL, Ordering::Command,
                 num_events_in_wait_list, event_wait_list, event, false, check, now, keep);
}

KSXOCL_EXPORT cl_int CL_API_CALL clEnqueueSVMFree(
    cl_command_queue command_queue, cl_uint num_svm_pointers, void *svm_pointers[],
    void(CL_CALLBACK *pfn_free_func)(cl_command_queue queue, cl_uint num_svm_pointers,
                                     void *svm_pointers[], void *user_data),
    void *user_data, cl_uint num_events_in_wait_list, const cl_event *event_wait_list,
    cl_event *event) {
  // The free function and its user data are not part of the check; they are passed through to the
  // runtime as given.
  auto check = [&] {
    return checks::clEnqueueSVMFree(command_queue, num_svm_pointers, svm_pointers);
  };
  auto now = [&](cl_uint n, const cl_event *waits, cl_event *made) {
    return real().clEnqueueSVMFree(command_queue, num_svm_pointers, svm_pointers,
                                   pfn_free_func, user_data, n, waits, made);
  };
  auto keep = [&]() -> KeptCall {
    auto kept = std::make_shared<KeptArguments>();
    // The list of pointers is copied, not the memory they point to, which is the very thing to be
    // freed. The inner const_cast adds const to the entries to suit the copying function, and the
    // outer one takes it off again for the runtime.
    void **pointers =
        const_cast<void **>(kept->copy(const_cast<void *const *>(svm_pointers), num_svm_pointers));
    cl_command_queue queue = command_queue;
    // `user_data` is captured as a bare pointer, so what it points to has to live until the free
    // function has run, which for a held command can be well after this call returns.
    return [=](cl_uint n, const cl_event *waits, cl_event *made) {
      (void)kept;
      return real().clEnqueueSVMFree(queue, num_svm_pointers, pointers, pfn_free_func,
                                     user_data, n, waits, made);
    };
  };
  return enqueue(command_queue, CL_COMMAND_SVM_FREE, Ordering::Command, num_events_in_wait_list,
                 event_wait_list, event, false, check, now, keep);
}

KSXOCL_EXPORT cl_int CL_API_CALL clEnqueueSVMMemFill(cl_command_queue command_queue,
                                                     void *svm_ptr, const void *pattern,
                                                     size_t pattern_size, size_t size,
                                                     cl_uint num_events_in_wait_list,
                                                     const cl_event *event_wait_list,
                                                     cl_event *event) {
  // This checks the pattern and its size before `keep` uses them, so the copy below deals with at
  // most 128 bytes.
  auto check = [&] {
    return checks::clEnqueueSVMMemFill(command_queue, svm_ptr, pattern, pattern_size, size);
  };
  auto now = [&](cl_uint n, const cl_event *waits, cl_event *made) {
    return real().clEnqueueSVMMemFill(command_queue, svm_ptr, pattern, pattern_size, size, n,
                                      waits, made);
  };
  auto keep = [&]() -> KeptCall {
    auto kept = std::make_shared<KeptArguments>();
    // Only the pattern is copied. `svm_ptr` is the target of the fill and goes on as the caller
    // gave it, so the memory must still exist when a held fill runs.
    const void *copy = kept->copy(static_cast<const unsigned char *>(pattern), pattern_size);
    cl_command_queue queue = command_queue;
    // `copy` belongs to `kept`, which the lambda holds by naming it.
    return [=](cl_uint n, const cl_event *waits, cl_event *made) {
      (void)kept;
      return real().clEnqueueSVMMemFill(queue, svm_ptr, copy, pattern_size, size, n, waits,
                                        made);
    };
  };
  return enqueue(command_queue, CL_COMMAND_SVM_MEMFILL, Ordering::Command,
                 num_events_in_wait_list, event_wait_list, event, false, check, now, keep);
}

KSXOCL_EXPORT cl_int CL_API_CALL clEnqueueSVMMigrateMem(
    cl_command_queue command_queue, cl_uint num_svm_pointers, const void **svm_pointers,
    const size_t *sizes, cl_mem_migration_flags flags, cl_uint num_events_in_wait_list,
    const cl_event *event_wait_list, cl_event *event) {
  // The sizes are not among the arguments judged here; they go to the runtime with the call.
  auto check = [&] {
    return checks::clEnqueueSVMMigrateMem(command_queue, num_svm_pointers, svm_pointers, flags);
  };
  auto now = [&](cl_uint n, const cl_event *waits, cl_event *made) {
    return real().clEnqueueSVMMigrateMem(command_queue, num_svm_pointers, svm_pointers, sizes,
                                         flags, n, waits, made);
  };
  auto keep = [&]() -> KeptCall {
    auto kept = std::make_shared<KeptArguments>();
    // Pointers and sizes are parallel arrays, so both are copied with the same count. The SVM
    // memory itself is neither copied nor held, as the command is about where that memory lives.
    auto **pointers = const_cast<const void **>(kept->copy(svm_pointers, num_svm_pointers));
    const size_t *lengths = kept->copy(sizes, num_svm_pointers);
    cl_command_queue queue = command_queue;
    // `pointers` and `lengths` both live in `kept`, so naming it in the body keeps the pair valid
    // for the later call.
    return [=](cl_uint n, const cl_event *waits, cl_event *made) {
      (void)kept;
      return real().clEnqueueSVMMigrateMem(queue, num_svm_pointers, pointers, lengths, flags, n,
                                           waits, made);
    };
  };
  return enqueue(command_queue, CL_COMMAND_SVM_MIGRATE_MEM, Ordering::Command,
                 num_events_in_wait_list, event_wait_list, event, false, check, now, keep);
}

// Markers and barriers, whose place on an out-of-order queue the stand-in must know.
namespace {

// The common body of the marker and barrier calls. `barrier` picks the runtime call and the
// command type, while `ordering` tells enqueueCommand how the command stands to others on the
// queue; callers must give a pair that fits.
cl_int enqueueOrdering(cl_command_queue queue, cl_uint count, const cl_event *list,
                       cl_event *event, Ordering ordering, bool barrier) {
  auto now = [&](cl_uint n, const cl_event *waits, cl_event *made) {
    // Uses the wait list given to the lambda, not `list`, since enqueueCommand may run the command
    // with a different one.
    return barrier ? real().clEnqueueBarrierWithWaitList(queue, n, waits, made)
                   : real().clEnqueueMarkerWithWaitList(queue, n, waits, made);
  };
  auto keep = [&]() -> KeptCall {
    // The queue and one flag are all this needs, so they are captured by value and no
    // KeptArguments is made. The wait list arrives as a parameter when the call runs.
    return [queue, barrier](cl_uint n, const cl_event *waits, cl_event *made) {
      return barrier ? real().clEnqueueBarrierWithWaitList(queue, n, waits, made)
                     : real().clEnqueueMarkerWithWaitList(queue, n, waits, made);
    };
  };
  // There are no arguments of its own to judge: the wait list and event are left to
  // enqueueCommand.
  auto check = [] { return CL_SUCCESS; };
  return enqueue(queue, barrier ? CL_COMMAND_BARRIER : CL_COMMAND_MARKER, ordering, count, list,
                 event, false, check, now, keep);
}

}  // namespace

KSXOCL_EXPORT cl_int CL_API_CALL clEnqueueMarkerWithWaitList(cl_command_queue command_queue,
                                                             cl_uint num_events_in_wait_list,
                                                             const cl_event *event_wait_list,
                                                             cl_event *event) {
  // In OpenCL a marker without a wait list waits for all commands enqueued before it, so its place
  // on the queue matters. With a list it waits for those events alone and is ordered like any
  // other command.
  return enqueueOrdering(command_queue, num_events_in_wait_list, event_wait_list, event,
                         num_events_in_wait_list ? Ordering::Command : Ordering::MarkerOfAll,
                         false);
}

KSXOCL_EXPORT cl_int CL_API_CALL clEnqueueBarrierWithWaitList(cl_command_queue command_queue,
                                                              cl_uint num_events_in_wait_list,
                                                              const cl_event *event_wait_list,
                                                              cl_event *event) {
  // Either form holds back the commands enqueued after it, so neither is a plain
  // Ordering::Command. They differ in what they wait for: the events listed, or everything
  // enqueued before.
  return enqueueOrdering(command_queue, num_events_in_wait_list, event_wait_list, event,
                         num_events_in_wait_list ? Ordering::BarrierOfList : Ordering::Barrier,
                         true);
}

// The OpenCL 1.1 forms, as the 1.2 ones that mean the same.
KSXOCL_EXPORT cl_int CL_API_CALL clEnqueueMarker(cl_command_queue command_queue,
                                                 cl_event *event) {
  // The event is the whole result of this older call, so a null one is refused here, whereas
  // clEnqueueMarkerWithWaitList hands a null on.
  if (!event)
    return CL_INVALID_VALUE;
  // The old marker has no wait list and so is the form that waits for all earlier commands.
  return enqueueOrdering(command_queue, 0, nullptr, event, Ordering::MarkerOfAll, false);
}

KSXOCL_EXPORT cl_int CL_API_CALL clEnqueueBarrier(cl_command_queue command_queue) {
  // The same as clEnqueueBarrierWithWaitList with an empty list and no event.
  return enqueueOrdering(command_queue, 0, nullptr, nullptr, Ordering::Barrier, true);
}

KSXOCL_EXPORT cl_int CL_API_CALL clEnqueueWaitForEvents(cl_command_queue command_queue,
                                                        cl_uint num_events,
                                                        const cl_event *event_list) {
  // An empty list has to be refused here: passed on as a barrier with no events, it would wait for
  // every earlier command instead of for none.
  if (num_events == 0 || !event_list)
    return CL_INVALID_VALUE;
  // Later commands on the queue must wait for the listed events, which is what a barrier with a
  // wait list does; a marker would not hold them back. The caller gets no event, so null is
  // passed.
  return enqueueOrdering(command_queue, num_events, event_list, nullptr,
                         Ordering::BarrierOfList, true);
}
