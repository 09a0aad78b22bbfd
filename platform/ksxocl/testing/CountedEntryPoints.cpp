// The entry points that create, retain or release OpenCL objects or hand back events,
// counted for ksxocl_testing.h on their way to libKSXOCL.
#include "NextDefinition.h"
#include "ObjectCounts.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

using namespace ksxocl_testing;

namespace {

// Passes the handle through unchanged and counts one creation when it is not null. A creating call
// that fails returns a null handle, so nothing is counted and nothing is owed a release. The
// handle alone decides: the error code goes straight to the caller's errcode_ret, which may be
// null, and is never read here.
template <typename Handle> Handle counted(ObjectKind kind, Handle handle) {
  if (handle)
    countCreated(kind);
  return handle;
}

// A retain is added to the creation side because each reference it takes needs a release of its
// own. One create and one retain give created 2, and two releases then bring released to 2. A
// retain that fails took no reference and leaves the count alone.
cl_int countedRetain(ObjectKind kind, cl_int status) {
  if (status == CL_SUCCESS)
    countCreated(kind);
  return status;
}

// Counts references given back, not objects destroyed: a release that leaves other references
// standing still counts one. A failed release, for example of an invalid handle, must not count,
// or it could hide a leak by evening out the totals.
cl_int countedRelease(ObjectKind kind, cl_int status) {
  if (status == CL_SUCCESS)
    countReleased(kind);
  return status;
}

}  // namespace

// Contexts.

KSXOCL_TESTING_EXPORT cl_context CL_API_CALL clCreateContext(
    const cl_context_properties *properties, cl_uint num_devices, const cl_device_id *devices,
    void(CL_CALLBACK *pfn_notify)(const char *, const void *, size_t, void *),
    void *user_data, cl_int *errcode_ret) {
  // The forwarded call is an argument of counted, so it has finished before any count changes. The
  // same shape is used by the other creators that return a handle.
  return counted(ObjectKind::Context,
                 KSXOCL_NEXT(clCreateContext)(properties, num_devices, devices, pfn_notify,
                                        user_data, errcode_ret));
}

KSXOCL_TESTING_EXPORT cl_context CL_API_CALL clCreateContextFromType(
    const cl_context_properties *properties, cl_device_type device_type,
    void(CL_CALLBACK *pfn_notify)(const char *, const void *, size_t, void *),
    void *user_data, cl_int *errcode_ret) {
  // A context made from a device type is released by the same clReleaseContext as one made from a
  // device list, so both creators feed the same kind. When no device is found the handle is null
  // and no creation is counted.
  return counted(ObjectKind::Context,
                 KSXOCL_NEXT(clCreateContextFromType)(properties, device_type, pfn_notify,
                                                      user_data, errcode_ret));
}

KSXOCL_TESTING_EXPORT cl_int CL_API_CALL clRetainContext(cl_context context) {
  // Retaining through this entry point leaves the object's handle unchanged, so the status is the
  // only sign of success and countedRetain judges by it.
  return countedRetain(ObjectKind::Context, KSXOCL_NEXT(clRetainContext)(context));
}

KSXOCL_TESTING_EXPORT cl_int CL_API_CALL clReleaseContext(cl_context context) {
  // The handle is only passed on, never used after the forwarded call, since the release may have
  // destroyed the context. The count needs only the kind and the status.
  return countedRelease(ObjectKind::Context, KSXOCL_NEXT(clReleaseContext)(context));
}

// Command queues.

KSXOCL_TESTING_EXPORT cl_command_queue CL_API_CALL clCreateCommandQueueWithProperties(
    cl_context context, cl_device_id device, const cl_queue_properties *properties,
    cl_int *errcode_ret) {
  // Both queue creators count as CommandQueue because clReleaseCommandQueue gets only a handle and
  // cannot tell which of them made the queue.
  return counted(ObjectKind::CommandQueue, KSXOCL_NEXT(clCreateCommandQueueWithProperties)(
                                               context, device, properties, errcode_ret));
}

KSXOCL_TESTING_EXPORT cl_command_queue CL_API_CALL
clCreateCommandQueue(cl_context context, cl_device_id device,
                     cl_command_queue_properties properties, cl_int *errcode_ret) {
  // The older creator has its own symbol, so it needs its own wrapper. Without it, queues made
  // here would show up as releases with no matching creation.
  return counted(ObjectKind::CommandQueue,
                 KSXOCL_NEXT(clCreateCommandQueue)(context, device, properties, errcode_ret));
}

KSXOCL_TESTING_EXPORT cl_int CL_API_CALL clRetainCommandQueue(cl_command_queue queue) {
  // Each successful retain here needs one more clReleaseCommandQueue before the two totals agree
  // again.
  return countedRetain(ObjectKind::CommandQueue, KSXOCL_NEXT(clRetainCommandQueue)(queue));
}

KSXOCL_TESTING_EXPORT cl_int CL_API_CALL clReleaseCommandQueue(cl_command_queue queue) {
  return countedRelease(ObjectKind::CommandQueue, KSXOCL_NEXT(clReleaseCommandQueue)(queue));
}

// Memory objects.

KSXOCL_TESTING_EXPORT cl_mem CL_API_CALL clCreateBuffer(cl_context context, cl_mem_flags flags,
                                                size_t size, void *host_ptr,
                                                cl_int *errcode_ret) {
  // Buffers, sub-buffers, images and pipes are all cl_mem handles that end in clReleaseMemObject,
  // so they share the MemObject kind. Splitting them would need a way to tell them apart at
  // release.
  return counted(ObjectKind::MemObject,
                 KSXOCL_NEXT(clCreateBuffer)(context, flags, size, host_ptr, errcode_ret));
}

KSXOCL_TESTING_EXPORT cl_mem CL_API_CALL clCreateBufferWithProperties(
    cl_context context, const cl_mem_properties *properties, cl_mem_flags flags, size_t size,
    void *host_ptr, cl_int *errcode_ret) {
  // The properties list is forwarded as given, null included. Only the resulting handle matters to
  // the count.
  return counted(ObjectKind::MemObject,
                 KSXOCL_NEXT(clCreateBufferWithProperties)(context, properties, flags, size,
                                                     host_ptr, errcode_ret));
}

KSXOCL_TESTING_EXPORT cl_mem CL_API_CALL clCreateSubBuffer(cl_mem buffer, cl_mem_flags flags,
                                                   cl_buffer_create_type type,
                                                   const void *info, cl_int *errcode_ret) {
  // A sub-buffer is an object of its own with its own release, counted besides its parent. One
  // buffer with one sub-buffer gives created 2, and both handles must be released to reach
  // released 2.
  return counted(ObjectKind::MemObject,
                 KSXOCL_NEXT(clCreateSubBuffer)(buffer, flags, type, info, errcode_ret));
}

KSXOCL_TESTING_EXPORT cl_mem CL_API_CALL clCreateImage(cl_context context, cl_mem_flags flags,
                                               const cl_image_format *image_format,
                                               const cl_image_desc *image_desc,
                                               void *host_ptr, cl_int *errcode_ret) {
  // An image created over an existing buffer still counts as one new object. The buffer's own
  // count does not change, because the caller made no retain on it.
  return counted(ObjectKind::MemObject, KSXOCL_NEXT(clCreateImage)(context, flags, image_format,
                                                             image_desc, host_ptr,
                                                             errcode_ret));
}

KSXOCL_TESTING_EXPORT cl_mem CL_API_CALL clCreateImageWithProperties(
    cl_context context, const cl_mem_properties *properties, cl_mem_flags flags,
    const cl_image_format *image_format, const cl_image_desc *image_desc, void *host_ptr,
    cl_int *errcode_ret) {
  // This creator is a separate symbol from clCreateImage, so wrapping one does not catch calls to
  // the other.
  return counted(ObjectKind::MemObject,
                 KSXOCL_NEXT(clCreateImageWithProperties)(context, properties, flags, image_format,
                                                    image_desc, host_ptr, errcode_ret));
}

KSXOCL_TESTING_EXPORT cl_mem CL_API_CALL clCreateImage2D(cl_context context, cl_mem_flags flags,
                                                 const cl_image_format *image_format,
                                                 size_t image_width, size_t image_height,
                                                 size_t image_row_pitch, void *host_ptr,
                                                 cl_int *errcode_ret) {
  // Deprecated in OpenCL, but programs can still call it, and the images it returns are released
  // through clReleaseMemObject like the others.
  return counted(ObjectKind::MemObject,
                 KSXOCL_NEXT(clCreateImage2D)(context, flags, image_format, image_width,
                                        image_height, image_row_pitch, host_ptr,
                                        errcode_ret));
}

KSXOCL_TESTING_EXPORT cl_mem CL_API_CALL clCreateImage3D(
    cl_context context, cl_mem_flags flags, const cl_image_format *image_format,
    size_t image_width, size_t image_height, size_t image_depth, size_t image_row_pitch,
    size_t image_slice_pitch, void *host_ptr, cl_int *errcode_ret) {
  // As with the 2D form, sizes and pitches are not checked here. A combination the next definition
  // refuses comes back as a null handle and is not counted.
  return counted(ObjectKind::MemObject,
                 KSXOCL_NEXT(clCreateImage3D)(context, flags, image_format, image_width,
                                        image_height, image_depth, image_row_pitch,
                                        image_slice_pitch, host_ptr, errcode_ret));
}

KSXOCL_TESTING_EXPORT cl_mem CL_API_CALL clCreatePipe(cl_context context, cl_mem_flags flags,
                                              cl_uint pipe_packet_size,
                                              cl_uint pipe_max_packets,
                                              const cl_pipe_properties *properties,
                                              cl_int *errcode_ret) {
  // A pipe has no release function of its own. It is a cl_mem, so it must be counted where
  // clReleaseMemObject will count its release.
  return counted(ObjectKind::MemObject,
                 KSXOCL_NEXT(clCreatePipe)(context, flags, pipe_packet_size, pipe_max_packets,
                                     properties, errcode_ret));
}

KSXOCL_TESTING_EXPORT cl_int CL_API_CALL clRetainMemObject(cl_mem memobj) {
  return countedRetain(ObjectKind::MemObject, KSXOCL_NEXT(clRetainMemObject)(memobj));
}

KSXOCL_TESTING_EXPORT cl_int CL_API_CALL clReleaseMemObject(cl_mem memobj) {
  // This one wrapper balances every creator in this group, so a new cl_mem creator has to count as
  // MemObject too.
  return countedRelease(ObjectKind::MemObject, KSXOCL_NEXT(clReleaseMemObject)(memobj));
}

// Kernels.

KSXOCL_TESTING_EXPORT cl_kernel CL_API_CALL clCreateKernel(cl_program program,
                                                  const char *kernel_name,
                                                  cl_int *errcode_ret) {
  // An unknown kernel name gives a null handle and therefore no creation.
  return counted(ObjectKind::Kernel, KSXOCL_NEXT(clCreateKernel)(program, kernel_name, errcode_ret));
}

// One call can make many kernels and reports them through an array and a number instead of a
// return value, so counted does not fit and the number made is added in one step.
KSXOCL_TESTING_EXPORT cl_int CL_API_CALL clCreateKernelsInProgram(cl_program program,
                                                          cl_uint num_kernels,
                                                          cl_kernel *kernels,
                                                          cl_uint *num_kernels_ret) {
  // A local receives the number because the caller may pass a null num_kernels_ret, while the
  // count needs it in any case. It starts at 0 so that a failing call that writes nothing leaves a
  // defined value.
  cl_uint made = 0;
  cl_int status = KSXOCL_NEXT(clCreateKernelsInProgram)(program, num_kernels, kernels, &made);
  // With a null array the call only asks how many kernels there are and creates none. For a
  // program with three kernels, the usual pair of calls counts 0 for the query and then 3 when the
  // array is filled.
  if (status == CL_SUCCESS && kernels)
    countCreated(ObjectKind::Kernel, made);
  // The caller's pointer was replaced by the local in the forwarded call, so the number has to be
  // copied out here, for the query form as well.
  if (num_kernels_ret)
    *num_kernels_ret = made;
  return status;
}

KSXOCL_TESTING_EXPORT cl_kernel CL_API_CALL clCloneKernel(cl_kernel source_kernel,
                                                 cl_int *errcode_ret) {
  // A clone is a new kernel with its own reference, so the source and the clone each need a
  // clReleaseKernel.
  return counted(ObjectKind::Kernel, KSXOCL_NEXT(clCloneKernel)(source_kernel, errcode_ret));
}

KSXOCL_TESTING_EXPORT cl_int CL_API_CALL clRetainKernel(cl_kernel kernel) {
  return countedRetain(ObjectKind::Kernel, KSXOCL_NEXT(clRetainKernel)(kernel));
}

KSXOCL_TESTING_EXPORT cl_int CL_API_CALL clReleaseKernel(cl_kernel kernel) {
  return countedRelease(ObjectKind::Kernel, KSXOCL_NEXT(clReleaseKernel)(kernel));
}

// Programs.

KSXOCL_TESTING_EXPORT cl_program CL_API_CALL clCreateProgramWithSource(
    cl_context context, cl_uint count, const char **strings, const size_t *lengths,
    cl_int *errcode_ret) {
  // The program is counted when it is created, before any build. A later build failure changes
  // nothing here, since the caller still has to release the program.
  return counted(ObjectKind::Program, KSXOCL_NEXT(clCreateProgramWithSource)(
                                          context, count, strings, lengths, errcode_ret));
}

KSXOCL_TESTING_EXPORT cl_program CL_API_CALL clCreateProgramWithIL(cl_context context,
                                                                  const void *il,
                                                                  size_t length,
                                                                  cl_int *errcode_ret) {
  return counted(ObjectKind::Program,
                 KSXOCL_NEXT(clCreateProgramWithIL)(context, il, length, errcode_ret));
}

KSXOCL_TESTING_EXPORT cl_program CL_API_CALL clCreateProgramWithBinary(
    cl_context context, cl_uint num_devices, const cl_device_id *device_list,
    const size_t *lengths, const unsigned char **binaries, cl_int *binary_status,
    cl_int *errcode_ret) {
  // binary_status holds results for each device and is only passed through. Whether a program
  // counts depends on the returned handle.
  return counted(ObjectKind::Program,
                 KSXOCL_NEXT(clCreateProgramWithBinary)(context, num_devices, device_list,
                                                        lengths, binaries, binary_status,
                                                        errcode_ret));
}

KSXOCL_TESTING_EXPORT cl_program CL_API_CALL clCreateProgramWithBuiltInKernels(
    cl_context context, cl_uint num_devices, const cl_device_id *device_list,
    const char *kernel_names, cl_int *errcode_ret) {
  return counted(ObjectKind::Program,
                 KSXOCL_NEXT(clCreateProgramWithBuiltInKernels)(
                     context, num_devices, device_list, kernel_names, errcode_ret));
}

KSXOCL_TESTING_EXPORT cl_program CL_API_CALL clLinkProgram(
    cl_context context, cl_uint num_devices, const cl_device_id *device_list,
    const char *options, cl_uint num_input_programs, const cl_program *input_programs,
    void(CL_CALLBACK *pfn_notify)(cl_program, void *), void *user_data,
    cl_int *errcode_ret) {
  // Linking makes a new program besides its inputs, which keep their own references. With
  // pfn_notify the link may still be running when the handle comes back. It is counted at once,
  // because the caller must release it however the link ends.
  return counted(ObjectKind::Program,
                 KSXOCL_NEXT(clLinkProgram)(context, num_devices, device_list, options,
                                            num_input_programs, input_programs, pfn_notify,
                                            user_data, errcode_ret));
}

KSXOCL_TESTING_EXPORT cl_int CL_API_CALL clRetainProgram(cl_program program) {
  return countedRetain(ObjectKind::Program, KSXOCL_NEXT(clRetainProgram)(program));
}

KSXOCL_TESTING_EXPORT cl_int CL_API_CALL clReleaseProgram(cl_program program) {
  return countedRelease(ObjectKind::Program, KSXOCL_NEXT(clReleaseProgram)(program));
}

// Events: made by clCreateUserEvent and handed back by enqueue calls.

KSXOCL_TESTING_EXPORT cl_event CL_API_CALL clCreateUserEvent(cl_context context,
                                                    cl_int *errcode_ret) {
  // A user event comes back as the return value, so it is counted like other handles. Events from
  // enqueue calls come back through a pointer and go through countedEvent instead.
  return counted(ObjectKind::Event, KSXOCL_NEXT(clCreateUserEvent)(context, errcode_ret));
}

KSXOCL_TESTING_EXPORT cl_int CL_API_CALL clRetainEvent(cl_event event) {
  return countedRetain(ObjectKind::Event, KSXOCL_NEXT(clRetainEvent)(event));
}

KSXOCL_TESTING_EXPORT cl_int CL_API_CALL clReleaseEvent(cl_event event) {
  // Releases are counted alike for user events and for events handed back by enqueue calls, so
  // both sources must count as ObjectKind::Event.
  return countedRelease(ObjectKind::Event, KSXOCL_NEXT(clReleaseEvent)(event));
}

namespace {

// Counts an event only when the enqueue succeeded and the caller asked for one. A caller that
// passes a null event pointer receives no handle and has nothing to release. The pointer is tested
// but never read through.
cl_int countedEvent(cl_int status, const cl_event *event) {
  if (status == CL_SUCCESS && event)
    countCreated(ObjectKind::Event);
  return status;
}

}  // namespace

KSXOCL_TESTING_EXPORT cl_int CL_API_CALL clEnqueueNDRangeKernel(
    cl_command_queue command_queue, cl_kernel kernel, cl_uint work_dim,
    const size_t *global_work_offset, const size_t *global_work_size,
    const size_t *local_work_size, cl_uint num_events_in_wait_list,
    const cl_event *event_wait_list, cl_event *event) {
  // The event pointer goes both to the next definition, which fills it, and to countedEvent, which
  // needs to know whether an event was requested. The wait list only lends its events, so they are
  // not counted.
  return countedEvent(KSXOCL_NEXT(clEnqueueNDRangeKernel)(
                          command_queue, kernel, work_dim, global_work_offset,
                          global_work_size, local_work_size, num_events_in_wait_list,
                          event_wait_list, event),
                      event);
}

KSXOCL_TESTING_EXPORT cl_int CL_API_CALL clEnqueueTask(cl_command_queue command_queue,
                                                       cl_kernel kernel,
                                                       cl_uint num_events_in_wait_list,
                                                       const cl_event *event_wait_list,
                                                       cl_event *event) {
  return countedEvent(KSXOCL_NEXT(clEnqueueTask)(command_queue, kernel,
                                                 num_events_in_wait_list, event_wait_list,
                                                 event),
                      event);
}

// Every other enqueue call that hands back an event.
#define KSXOCL_FORWARD(ret, name, params, args)
// Entries of the list under this tag or KSXOCL_FORWARD expand to nothing, so the list produces no
// definition for them in this library.
#define KSXOCL_WRAPPED(ret, name, params, args)
// Builds one exported wrapper for each entry. The params and args of an entry must include their
// own parentheses, because they are pasted directly after the function name and after
// KSXOCL_NEXT(name). The parameter list must also name its last output event, since the body uses
// that identifier.
#define KSXOCL_ENQUEUE(ret, name, params, args)                                          \
  KSXOCL_TESTING_EXPORT ret CL_API_CALL name params {                                    \
    return countedEvent(KSXOCL_NEXT(name) args, event);                                  \
  }
// Gives entries under this tag the same counting wrapper as plain enqueue entries.
// clEnqueueNDRangeKernel and clEnqueueTask are already written out above, so listing either under
// one of these two tags would define it twice.
#define KSXOCL_ENQUEUE_WRAPPED KSXOCL_ENQUEUE
#include "ClApi.def"
