// Creation, retain and release of OpenCL objects, counted for ksxocl_testing.h.
// Programs are handled in ProgramBuild.cpp, which keeps state of its own for them.
#include "Export.h"
#include "ObjectCounts.h"
#include "RealOpenCL.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

using namespace ksxocl;

namespace {

// Hands the runtime's handle through unchanged and counts it only when it is not null, since
// OpenCL creation calls report failure with a null handle. The runtime call is the argument, so it
// has finished, and has written any error code, before the count changes.
template <typename Handle> Handle counted(ObjectKind kind, Handle handle) {
  if (handle)
    countCreated(kind);
  return handle;
}

// A successful retain is entered as one more creation, because each reference needs a release of
// its own. One create, one retain and two releases give created 2 and released 2, so the two
// numbers compare references and not distinct objects.
cl_int countedRetain(ObjectKind kind, cl_int status) {
  if (status == CL_SUCCESS)
    countCreated(kind);
  return status;
}

// Counts after the runtime has accepted the release, so a call it refuses leaves the tally as it
// was. Only the kind is needed here, as the handle may already be gone.
cl_int countedRelease(ObjectKind kind, cl_int status) {
  if (status == CL_SUCCESS)
    countReleased(kind);
  return status;
}

}  // namespace

// Contexts (clCreateContextFromType is in DevicePresentation.cpp).

KSXOCL_EXPORT cl_context CL_API_CALL clCreateContext(
    const cl_context_properties *properties, cl_uint num_devices, const cl_device_id *devices,
    void(CL_CALLBACK *pfn_notify)(const char *, const void *, size_t, void *),
    void *user_data, cl_int *errcode_ret) {
  // The callback and its user_data go to the runtime as they came, so notifications reach the
  // caller directly. The count depends on the returned handle and not on errcode_ret, which
  // callers may leave null.
  return counted(ObjectKind::Context,
                 real().clCreateContext(properties, num_devices, devices, pfn_notify,
                                        user_data, errcode_ret));
}

KSXOCL_EXPORT cl_int CL_API_CALL clRetainContext(cl_context context) {
  // A context the runtime refuses to retain changes no count, and the caller gets the runtime's
  // own error code.
  return countedRetain(ObjectKind::Context, real().clRetainContext(context));
}

KSXOCL_EXPORT cl_int CL_API_CALL clReleaseContext(cl_context context) {
  return countedRelease(ObjectKind::Context, real().clReleaseContext(context));
}

// Command queues.

KSXOCL_EXPORT cl_command_queue CL_API_CALL clCreateCommandQueueWithProperties(
    cl_context context, cl_device_id device, const cl_queue_properties *properties,
    cl_int *errcode_ret) {
  // Counted under the same kind as a queue from clCreateCommandQueue, since both are released
  // through clReleaseCommandQueue, which cannot tell them apart.
  return counted(ObjectKind::CommandQueue, real().clCreateCommandQueueWithProperties(
                                               context, device, properties, errcode_ret));
}

KSXOCL_EXPORT cl_command_queue CL_API_CALL
clCreateCommandQueue(cl_context context, cl_device_id device,
                     cl_command_queue_properties properties, cl_int *errcode_ret) {
  // Takes the properties as a bit field instead of a list; the runtime gets them untranslated.
  return counted(ObjectKind::CommandQueue,
                 real().clCreateCommandQueue(context, device, properties, errcode_ret));
}

KSXOCL_EXPORT cl_int CL_API_CALL clRetainCommandQueue(cl_command_queue queue) {
  return countedRetain(ObjectKind::CommandQueue, real().clRetainCommandQueue(queue));
}

KSXOCL_EXPORT cl_int CL_API_CALL clReleaseCommandQueue(cl_command_queue queue) {
  // What is counted is the reference given up, not the end of the queue: the runtime may keep it
  // until its commands have finished.
  return countedRelease(ObjectKind::CommandQueue, real().clReleaseCommandQueue(queue));
}

// Memory objects.

KSXOCL_EXPORT cl_mem CL_API_CALL clCreateBuffer(cl_context context, cl_mem_flags flags,
                                                size_t size, void *host_ptr,
                                                cl_int *errcode_ret) {
  // Buffers, images and pipes are all cl_mem handles with one shared release call, so the creators
  // in this section use the one MemObject kind.
  return counted(ObjectKind::MemObject,
                 real().clCreateBuffer(context, flags, size, host_ptr, errcode_ret));
}

KSXOCL_EXPORT cl_mem CL_API_CALL clCreateBufferWithProperties(
    cl_context context, const cl_mem_properties *properties, cl_mem_flags flags, size_t size,
    void *host_ptr, cl_int *errcode_ret) {
  return counted(ObjectKind::MemObject,
                 real().clCreateBufferWithProperties(context, properties, flags, size,
                                                     host_ptr, errcode_ret));
}

KSXOCL_EXPORT cl_mem CL_API_CALL clCreateSubBuffer(cl_mem buffer, cl_mem_flags flags,
                                                   cl_buffer_create_type type,
                                                   const void *info, cl_int *errcode_ret) {
  // A sub-buffer has a reference count of its own beside its parent's. A buffer with two
  // sub-buffers adds 3 to the created count and needs three releases to balance it.
  return counted(ObjectKind::MemObject,
                 real().clCreateSubBuffer(buffer, flags, type, info, errcode_ret));
}

KSXOCL_EXPORT cl_mem CL_API_CALL clCreateImage(cl_context context, cl_mem_flags flags,
                                               const cl_image_format *image_format,
                                               const cl_image_desc *image_desc,
                                               void *host_ptr, cl_int *errcode_ret) {
  // An image laid over an existing memory object through image_desc is still a new handle, so it
  // counts as one more.
  return counted(ObjectKind::MemObject, real().clCreateImage(context, flags, image_format,
                                                             image_desc, host_ptr,
                                                             errcode_ret));
}

KSXOCL_EXPORT cl_mem CL_API_CALL clCreateImageWithProperties(
    cl_context context, const cl_mem_properties *properties, cl_mem_flags flags,
    const cl_image_format *image_format, const cl_image_desc *image_desc, void *host_ptr,
    cl_int *errcode_ret) {
  return counted(ObjectKind::MemObject,
                 real().clCreateImageWithProperties(context, properties, flags, image_format,
                                                    image_desc, host_ptr, errcode_ret));
}

KSXOCL_EXPORT cl_mem CL_API_CALL clCreateImage2D(cl_context context, cl_mem_flags flags,
                                                 const cl_image_format *image_format,
                                                 size_t image_width, size_t image_height,
                                                 size_t image_row_pitch, void *host_ptr,
                                                 cl_int *errcode_ret) {
  // Takes the size and pitch as separate arguments where clCreateImage takes a descriptor; the
  // handle is of the same kind and shares its counter.
  return counted(ObjectKind::MemObject,
                 real().clCreateImage2D(context, flags, image_format, image_width,
                                        image_height, image_row_pitch, host_ptr,
                                        errcode_ret));
}

KSXOCL_EXPORT cl_mem CL_API_CALL clCreateImage3D(
    cl_context context, cl_mem_flags flags, const cl_image_format *image_format,
    size_t image_width, size_t image_height, size_t image_depth, size_t image_row_pitch,
    size_t image_slice_pitch, void *host_ptr, cl_int *errcode_ret) {
  return counted(ObjectKind::MemObject,
                 real().clCreateImage3D(context, flags, image_format, image_width,
                                        image_height, image_depth, image_row_pitch,
                                        image_slice_pitch, host_ptr, errcode_ret));
}

KSXOCL_EXPORT cl_mem CL_API_CALL clCreatePipe(cl_context context, cl_mem_flags flags,
                                              cl_uint pipe_packet_size,
                                              cl_uint pipe_max_packets,
                                              const cl_pipe_properties *properties,
                                              cl_int *errcode_ret) {
  // Pipes have no release call of their own; clReleaseMemObject takes them, so they must be
  // counted as memory objects.
  return counted(ObjectKind::MemObject,
                 real().clCreatePipe(context, flags, pipe_packet_size, pipe_max_packets,
                                     properties, errcode_ret));
}

KSXOCL_EXPORT cl_int CL_API_CALL clRetainMemObject(cl_mem memobj) {
  return countedRetain(ObjectKind::MemObject, real().clRetainMemObject(memobj));
}

KSXOCL_EXPORT cl_int CL_API_CALL clReleaseMemObject(cl_mem memobj) {
  // A memory object can outlive its last release while queued commands still use it, so equal
  // counts mean that the references are returned, not that the memory is free.
  return countedRelease(ObjectKind::MemObject, real().clReleaseMemObject(memobj));
}

// Kernels.

KSXOCL_EXPORT cl_kernel CL_API_CALL clCreateKernel(cl_program program,
                                                  const char *kernel_name,
                                                  cl_int *errcode_ret) {
  // A name the program does not have gives a null handle, which is passed on without a count.
  return counted(ObjectKind::Kernel, real().clCreateKernel(program, kernel_name, errcode_ret));
}

// One call can hand back several kernels, so this adds the runtime's number in one step instead of
// going through counted.
KSXOCL_EXPORT cl_int CL_API_CALL clCreateKernelsInProgram(cl_program program,
                                                          cl_uint num_kernels,
                                                          cl_kernel *kernels,
                                                          cl_uint *num_kernels_ret) {
  // Given to the runtime in place of the caller's pointer, which may be null, because the number
  // is needed here either way. It starts at 0 so that it is defined even if the runtime fails
  // without writing it.
  cl_uint made = 0;
  cl_int status = real().clCreateKernelsInProgram(program, num_kernels, kernels, &made);
  // With a null array the call only asks how many kernels there are and makes none. For a program
  // with 3 kernels the query adds nothing, and the later call with an array adds 3.
  if (status == CL_SUCCESS && kernels)
    countCreated(ObjectKind::Kernel, made);
  // Written whatever the status, so after a failure the caller reads 0 unless the runtime stored a
  // number.
  if (num_kernels_ret)
    *num_kernels_ret = made;
  return status;
}

KSXOCL_EXPORT cl_kernel CL_API_CALL clCloneKernel(cl_kernel source_kernel,
                                                 cl_int *errcode_ret) {
  // A clone is a separate kernel with its own reference count; the source kernel's references stay
  // as they were.
  return counted(ObjectKind::Kernel, real().clCloneKernel(source_kernel, errcode_ret));
}

KSXOCL_EXPORT cl_int CL_API_CALL clRetainKernel(cl_kernel kernel) {
  return countedRetain(ObjectKind::Kernel, real().clRetainKernel(kernel));
}

KSXOCL_EXPORT cl_int CL_API_CALL clReleaseKernel(cl_kernel kernel) {
  return countedRelease(ObjectKind::Kernel, real().clReleaseKernel(kernel));
}

// Events (events handed back by enqueue calls are counted where they are made).

KSXOCL_EXPORT cl_event CL_API_CALL clCreateUserEvent(cl_context context,
                                                    cl_int *errcode_ret) {
  // The host makes this event itself, so no enqueue call would count it.
  return counted(ObjectKind::Event, real().clCreateUserEvent(context, errcode_ret));
}

KSXOCL_EXPORT cl_int CL_API_CALL clRetainEvent(cl_event event) {
  return countedRetain(ObjectKind::Event, real().clRetainEvent(event));
}

KSXOCL_EXPORT cl_int CL_API_CALL clReleaseEvent(cl_event event) {
  // Events from enqueue calls are released here too, so both origins have to feed the same counter
  // for the pair to balance.
  return countedRelease(ObjectKind::Event, real().clReleaseEvent(event));
}
