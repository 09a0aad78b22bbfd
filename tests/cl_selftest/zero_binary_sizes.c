/*
 * Preloaded into cl_selftest by its test: the runtime reports every program binary size
 * as 0, as for a program it holds no binary of, so that "binary" must not go on with a
 * file an earlier run left.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <string.h>

#include <CL/cl.h>

typedef cl_int (*GetProgramInfo)(cl_program, cl_program_info, size_t, void *, size_t *);

CL_API_ENTRY cl_int CL_API_CALL clGetProgramInfo(cl_program program, cl_program_info name,
                                                 size_t size, void *value, size_t *returned)
{
    GetProgramInfo next = (GetProgramInfo)dlsym(RTLD_NEXT, "clGetProgramInfo");
    cl_int status = next(program, name, size, value, returned);
    if (status == CL_SUCCESS && name == CL_PROGRAM_BINARY_SIZES && value)
        memset(value, 0, size);
    return status;
}
