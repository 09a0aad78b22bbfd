// Events, queues and contexts as the caller sees them while the stand-in holds
// commands' events (Commands.h) and takes failures (FailureGate.h): references the
// caller counts, the status it set, and what is held for a queue or context let go of
// when the caller lets go of it.
#include "Commands.h"
#include "Export.h"
#include "FailureGate.h"
#include "QueueOrder.h"
#include "RealOpenCL.h"
#include "SplitLaunchEvents.h"

using namespace ksxocl;

KSXOCL_EXPORT cl_int CL_API_CALL clRetainEvent(cl_event event) {
  cl_int status = real().clRetainEvent(event);
  if (status == CL_SUCCESS)
    retainSplitLaunch(event);
  return status;
}

KSXOCL_EXPORT cl_int CL_API_CALL clReleaseEvent(cl_event event) {
  releaseSplitLaunch(event);
  cl_int status = real().clReleaseEvent(event);
  letGoOfEnded();
  return status;
}

KSXOCL_EXPORT cl_int CL_API_CALL clSetUserEventStatus(cl_event event,
                                                      cl_int execution_status) {
  cl_int status;
  if (execution_status < 0)
    status = failUserEvent(event, execution_status);
  else if (failurePending(event))
    status = CL_INVALID_OPERATION;  // the caller set it already
  else {
    // Not while a failure is handed on: the runtime would start commands that the
    // failure is failing.
    EnqueueTurn turn;
    status = real().clSetUserEventStatus(event, execution_status);
  }
  letGoOfEnded();
  return status;
}

// What the caller waited for has ended: let go of it here, while the caller waits
// anyway, rather than in its next enqueue.
KSXOCL_EXPORT cl_int CL_API_CALL clWaitForEvents(cl_uint num_events, const cl_event *event_list) {
  cl_int status = real().clWaitForEvents(num_events, event_list);
  letGoOfEnded(LetGo::Front);
  return status;
}

KSXOCL_EXPORT cl_int CL_API_CALL clFinish(cl_command_queue command_queue) {
  cl_int status = real().clFinish(command_queue);
  letGoOfEnded(LetGo::Front);
  return status;
}

KSXOCL_EXPORT cl_int CL_API_CALL clGetEventInfo(cl_event event, cl_event_info param_name,
                                                size_t param_value_size, void *param_value,
                                                size_t *param_value_size_ret) {
  cl_int status = real().clGetEventInfo(event, param_name, param_value_size, param_value,
                                        param_value_size_ret);
  if (status != CL_SUCCESS || !param_value)
    return status;
  if (param_name == CL_EVENT_REFERENCE_COUNT) {
    // The caller's references: the stand-in's own one is not the caller's.
    auto *count = static_cast<cl_uint *>(param_value);
    if (*count > 1 && findRecord(event))
      --*count;
  } else if (param_name == CL_EVENT_COMMAND_EXECUTION_STATUS) {
    // The status the caller set, until the keeper hands it on.
    CommandPtr record = findRecord(event);
    if (record && record->failing != 0)
      *static_cast<cl_int *>(param_value) = record->failing;
  }
  return status;
}

KSXOCL_EXPORT cl_command_queue CL_API_CALL clCreateCommandQueueWithProperties(
    cl_context context, cl_device_id device, const cl_queue_properties *properties,
    cl_int *errcode_ret) {
  cl_command_queue queue =
      real().clCreateCommandQueueWithProperties(context, device, properties, errcode_ret);
  if (queue)
    rememberQueue(queue);
  return queue;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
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
  if (status == CL_SUCCESS)
    retainQueue(command_queue);
  return status;
}

// At the caller's last release the stand-in lets go of the queue's order and of every
// command that has ended, so that the queue, and its context, can go with the caller's
// last references.
KSXOCL_EXPORT cl_int CL_API_CALL clReleaseCommandQueue(cl_command_queue command_queue) {
  releaseQueue(command_queue);
  letGoOfEnded(LetGo::Everything);
  return real().clReleaseCommandQueue(command_queue);
}

KSXOCL_EXPORT cl_int CL_API_CALL clReleaseContext(cl_context context) {
  letGoOfEnded(LetGo::Everything);
  return real().clReleaseContext(context);
}
