/* Program binaries written to and read back from the file system. */
#ifndef CL_SELFTEST_PROGRAM_BINARIES_H
#define CL_SELFTEST_PROGRAM_BINARIES_H

#include <CL/cl.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Writes each device's binary of program to "<prefix><i>.bin" (prefix "cl_binary" when
 * none is given). Returns 1 on success, storing the number of files written in *count
 * when count is given (0 when the runtime reports no binary); 0 on failure.
 */
int DumpProgramBinaries(cl_program program, const char *prefix, unsigned *count);

/* Reads a whole, non-empty file into a new heap buffer; NULL on any failure. */
unsigned char *LoadBinaryFile(const char *path, size_t *size);

#ifdef __cplusplus
}
#endif

#endif
