// Every enqueue call other than kernel launches (NDRange.cpp): each command is
// enqueued in a queue turn and recorded (QueueOrder.h).
#include "Export.h"
#include "QueueOrder.h"
#include "RealOpenCL.h"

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

}  // namespace

// The runtime is called with the tracked wait list, an event of the stand-in's and,
// for a blocking call, without blocking (enqueueTracked waits after the turn): the
// lambda's parameters and locals stand in for the caller's of the same names.
#define KSXOCL_ENQUEUE(ret, name, params, args)                                          \
  KSXOCL_EXPORT ret CL_API_CALL name params {                                            \
    const bool blocking = blocking_read || blocking_write || blocking_copy || blocking_map; \
    return enqueueTracked(                                                               \
        command_queue, num_events_in_wait_list, event_wait_list, event, blocking,        \
        Ordering::Command,                                                               \
        [&](cl_uint num_events_in_wait_list, const cl_event *event_wait_list,            \
            cl_event *event, cl_bool blocks) {                                           \
          [[maybe_unused]] const cl_bool blocking_read = blocks, blocking_write = blocks, \
                                         blocking_copy = blocks, blocking_map = blocks;  \
          return real().name args;                                                       \
        });                                                                              \
  }
#define KSXOCL_FORWARD(ret, name, params, args)
#define KSXOCL_ENQUEUE_WRAPPED(ret, name, params, args)
#define KSXOCL_WRAPPED(ret, name, params, args)
#include "ClApi.def"

namespace {

// Markers and barriers, whose place on an out-of-order queue the stand-in must know.
cl_int enqueueOrdering(cl_command_queue queue, cl_uint count, const cl_event *list,
                       cl_event *event, Ordering ordering, bool barrier) {
  return enqueueTracked(queue, count, list, event, false, ordering,
                        [&](cl_uint n, const cl_event *waits, cl_event *made, cl_bool) {
                          return barrier
                                     ? real().clEnqueueBarrierWithWaitList(queue, n, waits,
                                                                           made)
                                     : real().clEnqueueMarkerWithWaitList(queue, n, waits,
                                                                          made);
                        });
}

template <typename Map>
void *enqueueMap(cl_command_queue queue, cl_bool blocking, cl_uint count, const cl_event *list,
                 cl_event *event, cl_int *errcode_ret, Map &&map) {
  void *mapped = nullptr;
  cl_int status = enqueueTracked(
      queue, count, list, event, blocking, Ordering::Command,
      [&](cl_uint n, const cl_event *waits, cl_event *made, cl_bool blocks) {
        cl_int mapStatus = CL_SUCCESS;
        mapped = map(blocks, n, waits, made, &mapStatus);
        return mapStatus;
      });
  if (errcode_ret)
    *errcode_ret = status;
  return status == CL_SUCCESS ? mapped : nullptr;
}

}  // namespace

KSXOCL_EXPORT cl_int CL_API_CALL clEnqueueMarkerWithWaitList(cl_command_queue command_queue,
                                                             cl_uint num_events_in_wait_list,
                                                             const cl_event *event_wait_list,
                                                             cl_event *event) {
  return enqueueOrdering(command_queue, num_events_in_wait_list, event_wait_list, event,
                         num_events_in_wait_list ? Ordering::Command : Ordering::MarkerOfAll,
                         false);
}

KSXOCL_EXPORT cl_int CL_API_CALL clEnqueueBarrierWithWaitList(cl_command_queue command_queue,
                                                              cl_uint num_events_in_wait_list,
                                                              const cl_event *event_wait_list,
                                                              cl_event *event) {
  return enqueueOrdering(command_queue, num_events_in_wait_list, event_wait_list, event,
                         Ordering::Barrier, true);
}

// The OpenCL 1.1 forms, as the 1.2 ones that mean the same.
KSXOCL_EXPORT cl_int CL_API_CALL clEnqueueMarker(cl_command_queue command_queue,
                                                 cl_event *event) {
  if (!event)
    return CL_INVALID_VALUE;
  return enqueueOrdering(command_queue, 0, nullptr, event, Ordering::MarkerOfAll, false);
}

KSXOCL_EXPORT cl_int CL_API_CALL clEnqueueBarrier(cl_command_queue command_queue) {
  return enqueueOrdering(command_queue, 0, nullptr, nullptr, Ordering::Barrier, true);
}

KSXOCL_EXPORT cl_int CL_API_CALL clEnqueueWaitForEvents(cl_command_queue command_queue,
                                                        cl_uint num_events,
                                                        const cl_event *event_list) {
  if (num_events == 0 || !event_list)
    return CL_INVALID_VALUE;
  return enqueueOrdering(command_queue, num_events, event_list, nullptr, Ordering::Barrier,
                         true);
}

KSXOCL_EXPORT void *CL_API_CALL clEnqueueMapBuffer(
    cl_command_queue command_queue, cl_mem buffer, cl_bool blocking_map, cl_map_flags map_flags,
    size_t offset, size_t size, cl_uint num_events_in_wait_list, const cl_event *event_wait_list,
    cl_event *event, cl_int *errcode_ret) {
  return enqueueMap(command_queue, blocking_map, num_events_in_wait_list, event_wait_list, event,
                    errcode_ret,
                    [&](cl_bool blocks, cl_uint n, const cl_event *waits, cl_event *made,
                        cl_int *status) {
                      return real().clEnqueueMapBuffer(command_queue, buffer, blocks,
                                                       map_flags, offset, size, n, waits,
                                                       made, status);
                    });
}

KSXOCL_EXPORT void *CL_API_CALL clEnqueueMapImage(
    cl_command_queue command_queue, cl_mem image, cl_bool blocking_map, cl_map_flags map_flags,
    const size_t *origin, const size_t *region, size_t *image_row_pitch,
    size_t *image_slice_pitch, cl_uint num_events_in_wait_list, const cl_event *event_wait_list,
    cl_event *event, cl_int *errcode_ret) {
  return enqueueMap(command_queue, blocking_map, num_events_in_wait_list, event_wait_list, event,
                    errcode_ret,
                    [&](cl_bool blocks, cl_uint n, const cl_event *waits, cl_event *made,
                        cl_int *status) {
                      return real().clEnqueueMapImage(command_queue, image, blocks, map_flags,
                                                      origin, region, image_row_pitch,
                                                      image_slice_pitch, n, waits, made,
                                                      status);
                    });
}
