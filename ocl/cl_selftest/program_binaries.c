/*
 * Writes the device binaries of an OpenCL program to numbered files and loads such a file back
 * into memory. Dumping first asks for the sizes, then allocates one block per binary, lets the
 * runtime fill them and writes each to its own file. Loading returns a heap block that the caller
 * must free. Both log their failures and hand back 0 or NULL, and they set their output parameter
 * only on success.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cl_selftest.h"
#include "program_binaries.h"

#define MAX_BINARIES 10

int DumpProgramBinaries(cl_program program, const char *prefix, unsigned *count)
{
    size_t sizes[MAX_BINARIES];
    unsigned char *binaries[MAX_BINARIES];
    unsigned found = 0;
    int ok = 0;
    /* The zeros end the size list after the last reported entry and make the clean-up loop
       harmless for blocks never allocated. */
    memset(sizes, 0, sizeof sizes);
    memset(binaries, 0, sizeof binaries);
    if (!prefix)
        prefix = "cl_binary";

    if (clGetProgramInfo(program, CL_PROGRAM_BINARY_SIZES, sizeof sizes, sizes, NULL) !=
        CL_SUCCESS) {
        LogMessage("ERROR: Failed to get CL_PROGRAM_BINARY_SIZES");
        return 0;
    }
    while (found < MAX_BINARIES && sizes[found] != 0) {
        binaries[found] = malloc(sizes[found]);
        if (!binaries[found]) {
            LogMessage("ERROR: Allocation failed for dumping binary shaders.");
            goto done;
        }
        ++found;
    }
    /* The runtime copies into memory that the caller supplies, so every pointer must be allocated
       to its reported size before this query. */
    if (found && clGetProgramInfo(program, CL_PROGRAM_BINARIES, sizeof binaries, binaries,
                                  NULL) != CL_SUCCESS) {
        LogMessage("ERROR: Failed to get CL_PROGRAM_BINARIES");
        goto done;
    }
    for (unsigned i = 0; i < found; ++i) {
        char name[256];
        memset(name, 0, sizeof name);
        /* With the default prefix the first file is cl_binary0.bin. */
        snprintf(name, sizeof name, "%s%u.bin", prefix, i);
        FILE *file = fopen(name, "wb");
        if (!file) {
            LogMessage("ERROR: Failed to write out a binary shader");
            goto done;
        }
        size_t written = fwrite(binaries[i], 1, sizes[i], file);
        /* fclose comes first so that the file is closed even after a short write. Its result
           matters too, because buffered data may fail to reach the file only then. */
        if (fclose(file) != 0 || written != sizes[i]) {
            LogMessage("ERROR: Failed to write out a binary shader");
            goto done;
        }
    }
    if (count)
        *count = found;
    /* Also reached when no binary was found; the count is then 0. */
    ok = 1;
done:
    for (unsigned i = 0; i < MAX_BINARIES; ++i)
        free(binaries[i]);
    return ok;
}

unsigned char *LoadBinaryFile(const char *path, size_t *size)
{
    FILE *file = fopen(path, "rb");
    if (!file) {
        LogMessage("ERROR: Failed to load %s\n", path);
        return NULL;
    }
    long length = -1;
    /* Stays -1 if the seek fails, so the one test below covers both errors and the empty file. */
    if (fseek(file, 0, SEEK_END) == 0)
        length = ftell(file);
    /* An empty file or one whose size cannot be told holds no binary. */
    if (length <= 0 || fseek(file, 0, SEEK_SET) != 0) {
        LogMessage("ERROR: Failed to load %s\n", path);
        fclose(file);
        return NULL;
    }
    unsigned char *data = malloc((size_t)length);
    if (!data) {
        LogMessage("ERROR: Failed to allocate memory for binary file.");
        fclose(file);
        return NULL;
    }
    /* Reads the file as one item of length bytes, so a short read returns 0 and counts as a
       failure. */
    if (fread(data, (size_t)length, 1, file) != 1) {
        LogMessage("ERROR: Unexpected return value from fread.\n");
        free(data);
        fclose(file);
        return NULL;
    }
    fclose(file);
    *size = (size_t)length;
    return data;
}
