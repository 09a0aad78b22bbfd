/*
 * Preloaded into tenra_selftest by its test: every kernel launch fails, as a
 * device that has run out of resources would make it, so that the program's
 * handling of a failed graph enqueue can be seen.
 */
#include <CL/cl.h>

CL_API_ENTRY cl_int CL_API_CALL clEnqueueNDRangeKernel(cl_command_queue queue, cl_kernel kernel,
                                                       cl_uint dims, const size_t *offset,
                                                       const size_t *global, const size_t *local,
                                                       cl_uint waitCount, const cl_event *waitList,
                                                       cl_event *event)
{
    (void)queue, (void)kernel, (void)dims, (void)offset, (void)global, (void)local;
    (void)waitCount, (void)waitList, (void)event;
    return CL_OUT_OF_RESOURCES;
}
