// Memory objects as the caller holds them (MemoryObjects.h): each creation, retain and
// release is passed on and counted.
#include "Export.h"
#include "MemoryObjects.h"
#include "RealOpenCL.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

using namespace ksxocl;

namespace {

// Takes the handle straight from a creating call and hands it back unchanged, so a creation below
// can wrap its runtime call in one expression. A failed creation gives null, which rememberMemory
// skips; the runtime has by then written the caller's error code, and nothing here touches it.
cl_mem remembered(cl_mem memory) {
  rememberMemory(memory);
  return memory;
}

}  // namespace

// The handle is remembered before the caller sees it, so the first map, unmap or launch that uses
// it already finds its entry. Without one, objectMaps gives null, and maps of the buffer would run
// with no lock, no ordering and no pointer known ahead.
KSXOCL_EXPORT cl_mem CL_API_CALL clCreateBuffer(cl_context context, cl_mem_flags flags,
                                                size_t size, void *host_ptr,
                                                cl_int *errcode_ret) {
  return remembered(real().clCreateBuffer(context, flags, size, host_ptr, errcode_ret));
}

KSXOCL_EXPORT cl_mem CL_API_CALL clCreateBufferWithProperties(
    cl_context context, const cl_mem_properties *properties, cl_mem_flags flags, size_t size,
    void *host_ptr, cl_int *errcode_ret) {
  return remembered(real().clCreateBufferWithProperties(context, properties, flags, size,
                                                        host_ptr, errcode_ret));
}

// A sub-buffer gets an entry of its own, apart from its parent's: its own lock, last event, open
// pointers and learnt place. Map offsets count from the sub-buffer's start, so one created at
// origin 4096 learns the place of that byte as its first.
KSXOCL_EXPORT cl_mem CL_API_CALL clCreateSubBuffer(cl_mem buffer, cl_mem_flags flags,
                                                   cl_buffer_create_type buffer_create_type,
                                                   const void *buffer_create_info,
                                                   cl_int *errcode_ret) {
  return remembered(real().clCreateSubBuffer(buffer, flags, buffer_create_type,
                                             buffer_create_info, errcode_ret));
}

// Images share the registry with buffers. Their row and slice pitches are not worked out from the
// description here; they are learnt from the runtime at a map.
KSXOCL_EXPORT cl_mem CL_API_CALL clCreateImage(cl_context context, cl_mem_flags flags,
                                               const cl_image_format *image_format,
                                               const cl_image_desc *image_desc, void *host_ptr,
                                               cl_int *errcode_ret) {
  return remembered(
      real().clCreateImage(context, flags, image_format, image_desc, host_ptr, errcode_ret));
}

KSXOCL_EXPORT cl_mem CL_API_CALL clCreateImageWithProperties(
    cl_context context, const cl_mem_properties *properties, cl_mem_flags flags,
    const cl_image_format *image_format, const cl_image_desc *image_desc, void *host_ptr,
    cl_int *errcode_ret) {
  return remembered(real().clCreateImageWithProperties(context, properties, flags, image_format,
                                                       image_desc, host_ptr, errcode_ret));
}

// This call and the 3D one are deprecated in OpenCL, hence the warning turned off above. Their
// images are remembered like those of clCreateImage, so older callers get the same maps and held
// launches.
KSXOCL_EXPORT cl_mem CL_API_CALL clCreateImage2D(cl_context context, cl_mem_flags flags,
                                                 const cl_image_format *image_format,
                                                 size_t image_width, size_t image_height,
                                                 size_t image_row_pitch, void *host_ptr,
                                                 cl_int *errcode_ret) {
  return remembered(real().clCreateImage2D(context, flags, image_format, image_width,
                                           image_height, image_row_pitch, host_ptr,
                                           errcode_ret));
}

KSXOCL_EXPORT cl_mem CL_API_CALL clCreateImage3D(cl_context context, cl_mem_flags flags,
                                                 const cl_image_format *image_format,
                                                 size_t image_width, size_t image_height,
                                                 size_t image_depth, size_t image_row_pitch,
                                                 size_t image_slice_pitch, void *host_ptr,
                                                 cl_int *errcode_ret) {
  return remembered(real().clCreateImage3D(context, flags, image_format, image_width,
                                           image_height, image_depth, image_row_pitch,
                                           image_slice_pitch, host_ptr, errcode_ret));
}

// A pipe is remembered although it is never mapped: snapshotKernel retains just the argument
// handles it finds in the registry, so a held launch keeps a pipe alive only through this entry.
KSXOCL_EXPORT cl_mem CL_API_CALL clCreatePipe(cl_context context, cl_mem_flags flags,
                                              cl_uint pipe_packet_size,
                                              cl_uint pipe_max_packets,
                                              const cl_pipe_properties *properties,
                                              cl_int *errcode_ret) {
  return remembered(real().clCreatePipe(context, flags, pipe_packet_size, pipe_max_packets,
                                        properties, errcode_ret));
}

KSXOCL_EXPORT cl_int CL_API_CALL clRetainMemObject(cl_mem memobj) {
  cl_int status = real().clRetainMemObject(memobj);
  // Counted only once the runtime has accepted the retain; a refused one gives the caller no
  // reference, and counting it would leave the entry behind after the caller's last release.
  if (status == CL_SUCCESS)
    retainMemory(memobj);
  return status;
}

// Forgotten before the runtime may reuse the address.
KSXOCL_EXPORT cl_int CL_API_CALL clReleaseMemObject(cl_mem memobj) {
  // In the other order, another thread could create an object at the freed address and remember it
  // between the two calls, and this release would then count against the new object. A held map or
  // unmap has its own share of the map state, so that state outlives the entry.
  releaseMemory(memobj);
  return real().clReleaseMemObject(memobj);
}
