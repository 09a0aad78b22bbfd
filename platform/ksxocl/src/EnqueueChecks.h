// What the runtime checks when a command is enqueued, checked here for a command that
// is held (HeldCommands.h). The runtime judges a command's arguments only when it is
// given the command, and a held command is given it later: without these the caller
// would get CL_SUCCESS for a command the same call not held refuses at once, and the
// refusal only as a failed event (or never, with no event). Each function answers for
// one enqueue call, with the code the runtime returns for it, and runs before anything
// of the call is copied; it takes the call's own parameters (the wait list and event
// are judged by enqueueCommand). CL_SUCCESS: the runtime would take the command.
#pragma once

#include <CL/cl.h>

namespace ksxocl::checks {

cl_int clEnqueueReadBuffer(cl_command_queue, cl_mem buffer, cl_bool, size_t offset, size_t size,
                           void *ptr, cl_uint, const cl_event *, cl_event *);
cl_int clEnqueueWriteBuffer(cl_command_queue, cl_mem buffer, cl_bool, size_t offset,
                            size_t size, const void *ptr, cl_uint, const cl_event *, cl_event *);
cl_int clEnqueueReadBufferRect(cl_command_queue, cl_mem buffer, cl_bool,
                               const size_t *buffer_origin, const size_t *host_origin,
                               const size_t *region, size_t buffer_row_pitch,
                               size_t buffer_slice_pitch, size_t host_row_pitch,
                               size_t host_slice_pitch, void *ptr, cl_uint, const cl_event *,
                               cl_event *);
cl_int clEnqueueWriteBufferRect(cl_command_queue, cl_mem buffer, cl_bool,
                                const size_t *buffer_origin, const size_t *host_origin,
                                const size_t *region, size_t buffer_row_pitch,
                                size_t buffer_slice_pitch, size_t host_row_pitch,
                                size_t host_slice_pitch, const void *ptr, cl_uint,
                                const cl_event *, cl_event *);
cl_int clEnqueueCopyBuffer(cl_command_queue, cl_mem src_buffer, cl_mem dst_buffer,
                           size_t src_offset, size_t dst_offset, size_t size, cl_uint,
                           const cl_event *, cl_event *);
cl_int clEnqueueCopyBufferRect(cl_command_queue, cl_mem src_buffer, cl_mem dst_buffer,
                               const size_t *src_origin, const size_t *dst_origin,
                               const size_t *region, size_t src_row_pitch,
                               size_t src_slice_pitch, size_t dst_row_pitch,
                               size_t dst_slice_pitch, cl_uint, const cl_event *, cl_event *);
cl_int clEnqueueFillBuffer(cl_command_queue, cl_mem buffer, const void *pattern,
                           size_t pattern_size, size_t offset, size_t size);
cl_int clEnqueueReadImage(cl_command_queue, cl_mem image, cl_bool, const size_t *origin,
                          const size_t *region, size_t row_pitch, size_t slice_pitch, void *ptr,
                          cl_uint, const cl_event *, cl_event *);
cl_int clEnqueueWriteImage(cl_command_queue, cl_mem image, cl_bool, const size_t *origin,
                           const size_t *region, size_t input_row_pitch,
                           size_t input_slice_pitch, const void *ptr, cl_uint, const cl_event *,
                           cl_event *);
cl_int clEnqueueCopyImage(cl_command_queue, cl_mem src_image, cl_mem dst_image,
                          const size_t *src_origin, const size_t *dst_origin,
                          const size_t *region, cl_uint, const cl_event *, cl_event *);
cl_int clEnqueueCopyImageToBuffer(cl_command_queue, cl_mem src_image, cl_mem dst_buffer,
                                  const size_t *src_origin, const size_t *region,
                                  size_t dst_offset, cl_uint, const cl_event *, cl_event *);
cl_int clEnqueueCopyBufferToImage(cl_command_queue, cl_mem src_buffer, cl_mem dst_image,
                                  size_t src_offset, const size_t *dst_origin,
                                  const size_t *region, cl_uint, const cl_event *, cl_event *);
cl_int clEnqueueFillImage(cl_command_queue, cl_mem image, const void *fill_color,
                          const size_t *origin, const size_t *region);
cl_int clEnqueueMapBuffer(cl_command_queue, cl_mem buffer, cl_map_flags flags, size_t offset,
                          size_t size);
cl_int clEnqueueMapImage(cl_command_queue, cl_mem image, cl_map_flags flags,
                         const size_t *origin, const size_t *region, size_t *image_row_pitch,
                         size_t *image_slice_pitch);
cl_int clEnqueueUnmapMemObject(cl_command_queue, cl_mem memobj, void *mapped_ptr, cl_uint,
                               const cl_event *, cl_event *);
cl_int clEnqueueMigrateMemObjects(cl_command_queue, cl_uint num_mem_objects,
                                  const cl_mem *mem_objects, cl_mem_migration_flags flags);
cl_int clEnqueueNativeKernel(cl_command_queue, void(CL_CALLBACK *user_func)(void *), void *args,
                             size_t cb_args, cl_uint num_mem_objects, const cl_mem *mem_list,
                             const void **args_mem_loc);
cl_int clEnqueueSVMMemcpy(cl_command_queue, cl_bool, void *dst_ptr, const void *src_ptr,
                          size_t size, cl_uint, const cl_event *, cl_event *);
cl_int clEnqueueSVMMemFill(cl_command_queue, void *svm_ptr, const void *pattern,
                           size_t pattern_size, size_t size);
cl_int clEnqueueSVMMap(cl_command_queue, cl_bool, cl_map_flags flags, void *svm_ptr, size_t size,
                       cl_uint, const cl_event *, cl_event *);
cl_int clEnqueueSVMUnmap(cl_command_queue, void *svm_ptr, cl_uint, const cl_event *, cl_event *);
cl_int clEnqueueSVMFree(cl_command_queue, cl_uint num_svm_pointers, void *svm_pointers[]);
cl_int clEnqueueSVMMigrateMem(cl_command_queue, cl_uint num_svm_pointers,
                              const void **svm_pointers, cl_mem_migration_flags flags);

// A launch of `dims` dimensions: `visibleArgs` of the kernel's arguments are the caller's
// to set; `runsSplit` when the stand-in runs it in uniform pieces (NDRange.cpp), else
// the runtime wants the global size a multiple of the local one.
cl_int launch(cl_command_queue, cl_kernel kernel, cl_uint dims, const size_t *global,
              const size_t *local, cl_uint visibleArgs, bool runsSplit);

// A wait list as the runtime judges it with the command: every entry an event of the
// queue's context.
cl_int waitListEntries(cl_command_queue queue, cl_uint count, const cl_event *list);

}  // namespace ksxocl::checks
