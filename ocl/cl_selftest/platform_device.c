/* "platform" and "device": list what the runtime reports and insist on the package's vendor. */
#include <stdlib.h>
#include <string.h>

#include "steps.h"

/* Size of the platform and device arrays; entries beyond it are counted in the log but not listed. */
#define MAX_LISTED 32
#define TEXT_BYTES 512

/* Needs no state from an earlier step. It lists every platform that fits the array and passes if
   at least one of them has the expected vendor, wherever it stands in the list. */
cl_int Verify_Platform(UnitTestEntry *entry)
{
    static const char step[] = "Verify_Platform";
    /* Pairs each query with its line, so a new property needs only a new row. Each format takes
       two strings, the step and the reported text. */
    static const struct {
        cl_platform_info query;
        const char *format;
    } queries[] = {
        {CL_PLATFORM_PROFILE, "%s: CL_PLATFORM_PROFILE    %s\n"},
        {CL_PLATFORM_VERSION, "%s: CL_PLATFORM_VERSION    %s\n"},
        {CL_PLATFORM_NAME, "%s: CL_PLATFORM_NAME       %s\n"},
        {CL_PLATFORM_VENDOR, "%s: CL_PLATFORM_VENDOR     %s\n"},
        {CL_PLATFORM_EXTENSIONS, "%s: CL_PLATFORM_EXTENSIONS '%s'\n"},
    };
    cl_platform_id platforms[MAX_LISTED];
    cl_uint available = 0;
    CL_TRY(entry, step, clGetPlatformIDs, (MAX_LISTED, platforms, &available));
    LogMessage("%s: Enumerating %d platforms\n", step, (int)available);

    int vendorFound = 0;
    /* The runtime reports how many platforms exist, not how many it stored. With 40 present,
       available is 40 but only 32 entries of the array are valid. */
    cl_uint listed = available < MAX_LISTED ? available : MAX_LISTED;
    for (cl_uint p = 0; p < listed; ++p) {
        char text[TEXT_BYTES];
        memset(text, 0, sizeof text);
        for (size_t q = 0; q < sizeof queries / sizeof queries[0]; ++q) {
            CL_TRY(entry, step, clGetPlatformInfo,
                   (platforms[p], queries[q].query, sizeof text, text, NULL));
            LogMessage(queries[q].format, step, text);
            /* The whole string must match, including case. The loop goes on after a match so that
               the log stays complete. */
            if (queries[q].query == CL_PLATFORM_VENDOR && strcmp(text, CL_SELFTEST_VENDOR) == 0)
                vendorFound = 1;
        }
    }
    if (!vendorFound) {
        SetFailureMessage(entry, "Vendor string was not present.");
        return CL_INVALID_VALUE;
    }
    return CL_SUCCESS;
}

/* Hands the platform chosen in Init_Device over to Verify_Device. */
typedef struct {
    cl_platform_id platform;
} DeviceTest;

cl_int Init_Device(UnitTestEntry *entry)
{
    DeviceTest *test = NewStateRecord(entry, sizeof *test);
    if (!test)
        return CL_OUT_OF_RESOURCES;
    /* Asks for a single entry, so the test works on the first platform the runtime lists. */
    CL_TRY(entry, "Init_Device", clGetPlatformIDs, (1, &test->platform, NULL));
    return CL_SUCCESS;
}

/* Unlike Verify_Platform, this checks the vendor of just the one platform that Init_Device stored,
   and does so before any device is listed. Init_Device must have run, as the record comes from
   there. */
cl_int Verify_Device(UnitTestEntry *entry)
{
    static const char step[] = "Verify_Device";
    static const struct {
        cl_device_info query;
        const char *format;
    } queries[] = {
        {CL_DEVICE_NAME, "%s: CL_DEVICE_NAME       %s\n"},
        {CL_DEVICE_VENDOR, "%s: CL_DEVICE_VENDORI    %s\n"},
        {CL_DRIVER_VERSION, "%s: CL_DRIVER_VERSION    %s\n"},
        {CL_DEVICE_PROFILE, "%s: CL_DEVICE_PROFILE    %s\n"},
        {CL_DEVICE_VERSION, "%s: CL_DEVICE_VERSION    %s\n"},
        {CL_DEVICE_EXTENSIONS, "%s: CL_DEVICE_EXTENSIONS %s\n"},
    };
    DeviceTest *test = GetStateRecord(entry);
    char text[TEXT_BYTES] = {0};
    CL_TRY(entry, step, clGetPlatformInfo,
           (test->platform, CL_PLATFORM_VENDOR, sizeof text, text, NULL));
    if (strcmp(text, CL_SELFTEST_VENDOR) != 0) {
        free(test);
        SetFailureMessage(entry, "Invalid vendor string");
        return CL_OUT_OF_RESOURCES;
    }

    cl_device_id devices[MAX_LISTED];
    cl_uint available = 0;
    /* CL_DEVICE_TYPE_ALL brings in CPUs and other devices besides GPUs. */
    CL_TRY(entry, step, clGetDeviceIDs,
           (test->platform, CL_DEVICE_TYPE_ALL, MAX_LISTED, devices, &available));
    LogMessage("%s: Enumerating %d devices\n", step, (int)available);

    /* As with the platforms, the count can exceed what the array received. */
    cl_uint listed = available < MAX_LISTED ? available : MAX_LISTED;
    for (cl_uint d = 0; d < listed; ++d) {
        cl_device_type type = 0;
        CL_TRY(entry, step, clGetDeviceInfo,
               (devices[d], CL_DEVICE_TYPE, sizeof type, &type, NULL));
        /* The type is a bit field and not text, so it is queried apart from the table and turned
           into a name. */
        LogMessage("%s: CL_DEVICE_TYPE       %s\n", step, DeviceTypeToString(type));
        for (size_t q = 0; q < sizeof queries / sizeof queries[0]; ++q) {
            CL_TRY(entry, step, clGetDeviceInfo,
                   (devices[d], queries[q].query, sizeof text, text, NULL));
            LogMessage(queries[q].format, step, text);
        }
    }
    /* The handles in the record are not owned, so freeing the memory is all the clean-up the
       record needs. */
    free(test);
    ClearState(entry);
    return CL_SUCCESS;
}
