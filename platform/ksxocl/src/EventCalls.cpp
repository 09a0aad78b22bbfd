// Events, queues and contexts as the caller sees them while the stand-in decides wait
// lists that hold user events (HeldCommands.h): user events, the caller's references,
// queries, callbacks, waits.
#include "Export.h"
#include "HeldCommands.h"
#include "RealOpenCL.h"
#include "SplitLaunchEvents.h"

using namespace ksxocl;

KSXOCL_EXPORT cl_event CL_API_CALL clCreateUserEvent(cl_context context, cl_int *errcode_ret) {
  return createUserEvent(context, errcode_ret);
}

KSXOCL_EXPORT cl_int CL_API_CALL clSetUserEventStatus(cl_event event,
                                                      cl_int execution_status) {
  return setUserEventStatus(event, execution_status);
}

KSXOCL_EXPORT cl_int CL_API_CALL clRetainEvent(cl_event event) {
  cl_int status = real().clRetainEvent(event);
  // Counted only once the runtime has granted the reference: on CL_INVALID_EVENT, say, both sets
  // of records stay as they were and the caller gets that code.
  if (status == CL_SUCCESS) {
    retainEvent(event);
    retainSplitLaunch(event);
  }
  return status;
}

// Forgotten before the runtime may reuse the address.
KSXOCL_EXPORT cl_int CL_API_CALL clReleaseEvent(cl_event event) {
  releaseEvent(event);
  releaseSplitLaunch(event);
  return real().clReleaseEvent(event);
}

// A query can't simply be forwarded: after failUserEvent accepts a failure, the runtime goes on
// reporting CL_SUBMITTED for that user event until the keeper's thread hands the failure on.
KSXOCL_EXPORT cl_int CL_API_CALL clGetEventInfo(cl_event event, cl_event_info param_name,
                                                size_t param_value_size, void *param_value,
                                                size_t *param_value_size_ret) {
  cl_int status;
  // True means the query is settled here, with its result in `status`, which has no value before
  // that; on false the runtime gets the same arguments and its answer stands.
  if (answerEventInfo(event, param_name, param_value_size, param_value, param_value_size_ret,
                      status))
    return status;
  return real().clGetEventInfo(event, param_name, param_value_size, param_value,
                               param_value_size_ret);
}

KSXOCL_EXPORT cl_int CL_API_CALL clSetEventCallback(
    cl_event event, cl_int command_exec_callback_type,
    void(CL_CALLBACK *pfn_notify)(cl_event event, cl_int event_command_status, void *user_data),
    void *user_data) {
  return setEventCallback(event, command_exec_callback_type, pfn_notify, user_data);
}

KSXOCL_EXPORT cl_int CL_API_CALL clFinish(cl_command_queue command_queue) {
  // The runtime's clFinish is not called from here, so the whole wait, and the status the caller
  // sees, rest with finishQueue.
  return finishQueue(command_queue);
}

KSXOCL_EXPORT cl_command_queue CL_API_CALL clCreateCommandQueueWithProperties(
    cl_context context, cl_device_id device, const cl_queue_properties *properties,
    cl_int *errcode_ret) {
  cl_command_queue queue =
      real().clCreateCommandQueueWithProperties(context, device, properties, errcode_ret);
  // A failed creation gives null, which is not recorded; the runtime has already reported the
  // error through errcode_ret.
  if (queue)
    rememberQueue(queue);
  return queue;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
// Deprecated since OpenCL 2.0 but still called by older programs, so it records its queues just as
// clCreateCommandQueueWithProperties does.
KSXOCL_EXPORT cl_command_queue CL_API_CALL
clCreateCommandQueue(cl_context context, cl_device_id device,
                     cl_command_queue_properties properties, cl_int *errcode_ret) {
  cl_command_queue queue = real().clCreateCommandQueue(context, device, properties, errcode_ret);
  if (queue)
    rememberQueue(queue);
  return queue;
}
#pragma GCC diagnostic pop

KSXOCL_EXPORT cl_int CL_API_CALL clRetainCommandQueue(cl_command_queue command_queue) {
  cl_int status = real().clRetainCommandQueue(command_queue);
  // A refused retain adds no reference, so counting it would leave the record one ahead of the
  // runtime.
  if (status == CL_SUCCESS)
    retainQueue(command_queue);
  return status;
}

// A held command holds its queue until it reaches the runtime.
KSXOCL_EXPORT cl_int CL_API_CALL clReleaseCommandQueue(cl_command_queue command_queue) {
  releaseQueue(command_queue);
  return real().clReleaseCommandQueue(command_queue);
}
