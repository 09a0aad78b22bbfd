/*
 * cl_selftest: a table of named OpenCL tests, each with up to three steps (init,
 * compute, verify), run one after another with per-phase timing, a message log and a
 * metric log.
 */
#ifndef CL_SELFTEST_H
#define CL_SELFTEST_H

#include <stddef.h>
#include <stdint.h>

#include <CL/cl.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The vendor text of the package's platform and devices. */
#define CL_SELFTEST_VENDOR "Tessaline Technologies"

#define CL_SELFTEST_LOG_FILE "clselftest.log"
#define CL_SELFTEST_METRIC_FILE "clselftestmetric.log"

/* What a row's state slot holds. */
typedef enum {
    UNIT_TEST_STATE_EMPTY = 0,
    UNIT_TEST_STATE_RECORD,  /* the test's private record, owned by the test */
    UNIT_TEST_STATE_MESSAGE  /* a failure message, owned by the harness */
} UnitTestStateKind;

typedef struct UnitTestEntry UnitTestEntry;
typedef cl_int (*UnitTestStep)(UnitTestEntry *entry);

struct UnitTestEntry {
    const char *name;
    const char *description;
    UnitTestStep init;
    UnitTestStep compute;
    UnitTestStep verify;
    UnitTestStateKind stateKind;
    void *state;
};

extern UnitTestEntry UnitTestTable[];
extern const int UnitTestCount;

/* State slot. */
void SetStateRecord(UnitTestEntry *entry, void *record);
/* A zeroed record of size bytes, set as the row's record; NULL when out of memory. */
void *NewStateRecord(UnitTestEntry *entry, size_t size);
void *GetStateRecord(const UnitTestEntry *entry);
/* Empties the slot without freeing a record (the test frees its own). */
void ClearState(UnitTestEntry *entry);
/* Leaves a copy of message as the failure message (the record must be freed first). */
void SetFailureMessage(UnitTestEntry *entry, const char *message);
const char *GetFailureMessage(const UnitTestEntry *entry);

/* Harness. */
int RunSelfTest(UnitTestEntry *table, int count, int argc, char **argv);
void PrintHelp(void);
void PrintHelpFor(const UnitTestEntry *table, int count);
void LogPhaseTimes(const char *name, uint64_t initMs, uint64_t computeMs, uint64_t verifyMs,
                   float totalSeconds);
void LogSummary(int run, float seconds, int passed);

/* Logs and clock. */
void LogMessage(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* Sends a text of any length through LogMessage in pieces it does not cut. */
void LogLongText(const char *text);
void LogMetric(const char *format, const char *step, const char *label, const char *suffix,
               double value, const char *unit);
uint64_t GetTimeMs(void);
/* The same wall clock in microseconds, for transfers of a few milliseconds. */
uint64_t GetTimeUs(void);

/* Names. */
const char *ErrorCodeToString(cl_int code);
const char *DeviceTypeToString(cl_device_type type);

/* The OpenCL call report (standard output only, never the logs). */
void ReportCallFailure(const char *testName, const char *stepName, int line,
                       const char *function, cl_int status);

/* True (after printing the call report with the given line) when status is a failure. */
#define CL_FAILED_AT(entry, step, function, status, line)                                 \
    ((status) != CL_SUCCESS &&                                                            \
     (ReportCallFailure((entry)->name, (step), (line), (function), (status)), 1))

/*
 * The shared helpers below report a failed call with their caller's line: each is a macro
 * that passes __LINE__ to its ...At function.
 */

/* True (after printing the call report) when status is a failure. */
#define CL_FAILED(entry, step, function, status)                                          \
    ((status) != CL_SUCCESS &&                                                            \
     (ReportCallFailure((entry)->name, (step), __LINE__, (function), (status)), 1))

/* Runs an OpenCL call; on failure reports it and returns its status at once. */
#define CL_TRY(entry, step, function, args)                                               \
    do {                                                                                  \
        cl_int try_status_ = function args;                                               \
        if (CL_FAILED(entry, step, #function, try_status_))                               \
            return try_status_;                                                           \
    } while (0)

/* Checks the status a creating call left in its error argument. */
#define CL_TRY_STATUS(entry, step, function, status)                                      \
    do {                                                                                  \
        if (CL_FAILED(entry, step, function, status))                                     \
            return (status);                                                              \
    } while (0)

/*
 * Reads the whole build log of program for device into a new NUL-terminated text
 * (*log, freed by the caller). Returns the query's status, or CL_OUT_OF_HOST_MEMORY.
 */
cl_int ReadBuildLog(cl_program program, cl_device_id device, char **log);

typedef enum {
    BUILD_LOG_NONE,  /* a failed build is only reported */
    BUILD_LOG_SIZED, /* "[<size>] CL_PROGRAM_BUILD_LOG:" and the whole log first */
    BUILD_LOG_NAMED  /* "<row>:\n*** Build Log ***" and the whole log first */
} BuildLogStyle;

/*
 * Creates a program from one zero-terminated source and builds it for device, each call
 * checked; a failed build prints its whole log first as style says.
 */
#define BuildProgramFromSource(...) BuildProgramFromSourceAt(__LINE__, __VA_ARGS__)
cl_int BuildProgramFromSourceAt(int line, UnitTestEntry *entry, const char *step,
                                cl_context context, cl_device_id device, const char *source,
                                const char *options, BuildLogStyle style, cl_program *program);

/* The OpenCL objects most tests open once and release at the end. */
typedef struct {
    cl_context context;
    cl_program program;
    cl_device_id device;
    cl_platform_id platform;
    cl_command_queue queue;
} ClSession;

/*
 * The usual opening of a test: one platform, one device of the given type and a
 * context on it, each checked.
 */
#define OpenDeviceContext(...) OpenDeviceContextAt(__LINE__, __VA_ARGS__)
cl_int OpenDeviceContextAt(int line, UnitTestEntry *entry, const char *step, cl_device_type type,
                           cl_platform_id *platform, cl_device_id *device, cl_context *context);

/* The opening above followed by one command queue with the given properties. */
#define OpenDeviceQueue(...) OpenDeviceQueueAt(__LINE__, __VA_ARGS__)
cl_int OpenDeviceQueueAt(int line, UnitTestEntry *entry, const char *step, cl_device_type type,
                         cl_command_queue_properties properties, cl_platform_id *platform,
                         cl_device_id *device, cl_context *context, cl_command_queue *queue);

/*
 * Like OpenDeviceQueue for a GPU with a plain queue, but the device is asked for without
 * naming the platform (the runtime's default platform).
 */
#define OpenDefaultPlatformQueue(...) OpenDefaultPlatformQueueAt(__LINE__, __VA_ARGS__)
cl_int OpenDefaultPlatformQueueAt(int line, UnitTestEntry *entry, const char *step,
                                  cl_platform_id *platform, cl_device_id *device,
                                  cl_context *context, cl_command_queue *queue);

/*
 * The opening above, the program built from source with options (a failed build logged
 * as style says) and then one command queue with the given properties.
 */
#define OpenProgramQueue(...) OpenProgramQueueAt(__LINE__, __VA_ARGS__)
cl_int OpenProgramQueueAt(int line, UnitTestEntry *entry, const char *step, cl_device_type type,
                          const char *source, const char *options, BuildLogStyle style,
                          cl_command_queue_properties properties, ClSession *session);

/* Creates a buffer, the call checked. */
#define CreateCheckedBuffer(...) CreateCheckedBufferAt(__LINE__, __VA_ARGS__)
cl_int CreateCheckedBufferAt(int line, UnitTestEntry *entry, const char *step, cl_context context,
                             cl_mem_flags flags, size_t bytes, void *host, cl_mem *buffer);

/* Creates kernel name of program with the two buffers as its first arguments, each call checked. */
#define CreateKernelOnBuffers(...) CreateKernelOnBuffersAt(__LINE__, __VA_ARGS__)
cl_int CreateKernelOnBuffersAt(int line, UnitTestEntry *entry, const char *step, cl_program program,
                               const char *name, const cl_mem *first, const cl_mem *second,
                               cl_kernel *kernel);

/*
 * The device opening above and the program built from source with options (a failed
 * build logged as style says).
 */
#define OpenDeviceProgram(...) OpenDeviceProgramAt(__LINE__, __VA_ARGS__)
cl_int OpenDeviceProgramAt(int line, UnitTestEntry *entry, const char *step, cl_device_type type,
                           const char *source, const char *options, BuildLogStyle style,
                           cl_platform_id *platform, cl_device_id *device, cl_context *context,
                           cl_program *program);

/* Releases whichever of a kernel, queue, program and context are set (NULL ones are skipped). */
void ReleaseOpenCL(cl_kernel kernel, cl_command_queue queue, cl_program program,
                   cl_context context);

#ifdef __cplusplus
}
#endif

#endif
