/*
 * Preloaded into cl_selftest by its tests: a device that is wrong in ways a driver can
 * be, while every call still reports success.
 *
 *   WRONG_DEVICE_DROP=all | FIRST-[LAST]   kernel launches that never run: each is
 *       replaced by a marker with the same wait list and event, counted from 0 over the
 *       launches of the kernel WRONG_DEVICE_KERNEL names (of every kernel without it);
 *       "1-" drops all but the first, "2-2" only the third, "1-5,7-" all but 0 and 6.
 *   WRONG_DEVICE_OFFSETS=ignore   buffer reads, writes and copies work at offset 0
 *       whatever offset is asked.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include <CL/cl.h>

typedef cl_int (*EnqueueNDRange)(cl_command_queue, cl_kernel, cl_uint, const size_t *,
                                 const size_t *, const size_t *, cl_uint, const cl_event *,
                                 cl_event *);
typedef cl_int (*EnqueueRead)(cl_command_queue, cl_mem, cl_bool, size_t, size_t, void *, cl_uint,
                              const cl_event *, cl_event *);
typedef cl_int (*EnqueueWrite)(cl_command_queue, cl_mem, cl_bool, size_t, size_t, const void *,
                               cl_uint, const cl_event *, cl_event *);
typedef cl_int (*EnqueueCopy)(cl_command_queue, cl_mem, cl_mem, size_t, size_t, size_t, cl_uint,
                              const cl_event *, cl_event *);

static long launches; /* matching launches seen so far */

static int kernelMatches(cl_kernel kernel)
{
    const char *wanted = getenv("WRONG_DEVICE_KERNEL");
    if (!wanted || !*wanted)
        return 1;
    char name[128] = "";
    if (clGetKernelInfo(kernel, CL_KERNEL_FUNCTION_NAME, sizeof name - 1, name, NULL) !=
        CL_SUCCESS)
        return 0;
    return strcmp(name, wanted) == 0;
}

static int dropped(long launch)
{
    const char *drop = getenv("WRONG_DEVICE_DROP");
    if (!drop || !*drop)
        return 0;
    if (strcmp(drop, "all") == 0)
        return 1;
    /* Ranges separated by commas. */
    for (const char *item = drop; *item;) {
        char *end;
        long first = strtol(item, &end, 10), last = first;
        if (*end == '-')
            last = (end[1] && end[1] != ',') ? strtol(end + 1, &end, 10) : (++end, -1);
        if (launch >= first && (last < 0 || launch <= last))
            return 1;
        item = *end == ',' ? end + 1 : end + strlen(end);
    }
    return 0;
}

CL_API_ENTRY cl_int CL_API_CALL clEnqueueNDRangeKernel(cl_command_queue queue, cl_kernel kernel,
                                                       cl_uint dimensions, const size_t *offset,
                                                       const size_t *global, const size_t *local,
                                                       cl_uint waits, const cl_event *waitList,
                                                       cl_event *event)
{
    if (kernelMatches(kernel) && dropped(launches++))
        return clEnqueueMarkerWithWaitList(queue, waits, waitList, event);
    EnqueueNDRange next = (EnqueueNDRange)dlsym(RTLD_NEXT, "clEnqueueNDRangeKernel");
    return next(queue, kernel, dimensions, offset, global, local, waits, waitList, event);
}

static size_t offsetUsed(size_t offset)
{
    const char *mode = getenv("WRONG_DEVICE_OFFSETS");
    return mode && strcmp(mode, "ignore") == 0 ? 0 : offset;
}

CL_API_ENTRY cl_int CL_API_CALL clEnqueueReadBuffer(cl_command_queue queue, cl_mem buffer,
                                                    cl_bool blocking, size_t offset, size_t size,
                                                    void *host, cl_uint waits,
                                                    const cl_event *waitList, cl_event *event)
{
    EnqueueRead next = (EnqueueRead)dlsym(RTLD_NEXT, "clEnqueueReadBuffer");
    return next(queue, buffer, blocking, offsetUsed(offset), size, host, waits, waitList, event);
}

CL_API_ENTRY cl_int CL_API_CALL clEnqueueWriteBuffer(cl_command_queue queue, cl_mem buffer,
                                                     cl_bool blocking, size_t offset, size_t size,
                                                     const void *host, cl_uint waits,
                                                     const cl_event *waitList, cl_event *event)
{
    EnqueueWrite next = (EnqueueWrite)dlsym(RTLD_NEXT, "clEnqueueWriteBuffer");
    return next(queue, buffer, blocking, offsetUsed(offset), size, host, waits, waitList, event);
}

CL_API_ENTRY cl_int CL_API_CALL clEnqueueCopyBuffer(cl_command_queue queue, cl_mem source,
                                                    cl_mem destination, size_t sourceOffset,
                                                    size_t destinationOffset, size_t size,
                                                    cl_uint waits, const cl_event *waitList,
                                                    cl_event *event)
{
    EnqueueCopy next = (EnqueueCopy)dlsym(RTLD_NEXT, "clEnqueueCopyBuffer");
    return next(queue, source, destination, offsetUsed(sourceOffset),
                offsetUsed(destinationOffset), size, waits, waitList, event);
}
