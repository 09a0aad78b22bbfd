/*
 * "transfer": host-to-device, device-to-device and device-to-host transfers of up to
 * 64 MiB in 16 rounds, timed with the wall clock, then the data checked.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "steps.h"
#include "transfer.h"

enum { UPLOAD, COPY, DOWNLOAD, KINDS };

static const char *const kindNames[KINDS] = {"Upload", "Copy", "Download"};

typedef struct {
    cl_context context;
    cl_device_id device;
    cl_platform_id platform;
    cl_command_queue queue;
    unsigned char *data, *readBack;
    cl_mem upload, download;
    cl_event events[TRANSFER_ROUNDS][KINDS];
    size_t offsets[TRANSFER_ROUNDS][KINDS];
    uint64_t ms[TRANSFER_ROUNDS][KINDS];
} TransferTest;

static void freeTransferTest(UnitTestEntry *entry, TransferTest *test)
{
    for (int i = 0; i < TRANSFER_ROUNDS; ++i)
        for (int k = 0; k < KINDS; ++k)
            if (test->events[i][k])
                clReleaseEvent(test->events[i][k]);
    if (test->upload)
        clReleaseMemObject(test->upload);
    if (test->download)
        clReleaseMemObject(test->download);
    ReleaseOpenCL(NULL, test->queue, NULL, test->context);
    free(test->data);
    free(test->readBack);
    free(test);
    ClearState(entry);
}

static cl_int initTransfer(UnitTestEntry *entry, TransferTest *test)
{
    static const char step[] = "Init_Transfer";
    cl_int status = OpenDeviceQueue(entry, step, CL_DEVICE_TYPE_ALL, CL_QUEUE_PROFILING_ENABLE,
                                    &test->platform, &test->device, &test->context, &test->queue);
    if (status != CL_SUCCESS)
        return status;
    test->data = malloc(TRANSFER_BYTES);
    test->readBack = calloc(TRANSFER_BYTES, 1);
    if (!test->data || !test->readBack) {
        LogMessage("%s:%s:%d: failed to alloc host data\n", entry->name, step, __LINE__);
        return CL_OUT_OF_HOST_MEMORY;
    }
    for (size_t i = 0; i < TRANSFER_BYTES; ++i)
        test->data[i] = (unsigned char)rand();
    if ((status = CreateCheckedBuffer(entry, step, test->context, 0, TRANSFER_BYTES, NULL,
                                      &test->upload)) != CL_SUCCESS)
        return status;
    return CreateCheckedBuffer(entry, step, test->context, 0, TRANSFER_BYTES, NULL,
                               &test->download);
}

cl_int Init_Transfer(UnitTestEntry *entry)
{
    srand(0);
    TransferTest *test = NewStateRecord(entry, sizeof *test);
    if (!test)
        return CL_OUT_OF_RESOURCES;
    cl_int status = initTransfer(entry, test);
    if (status != CL_SUCCESS)
        freeTransferTest(entry, test);
    return status;
}

/* One timed transfer: the enqueue (blocking where it can be), then clFinish. */
static cl_int timedTransfer(UnitTestEntry *entry, TransferTest *test, int round, int kind,
                            size_t size)
{
    static const char step[] = "Compute_Transfer";
    size_t offset = TransferOffset(rand(), size);
    cl_event *event = &test->events[round][kind];
    cl_int status;
    test->offsets[round][kind] = offset;
    uint64_t t0 = GetTimeMs();
    switch (kind) {
    case UPLOAD:
        status = clEnqueueWriteBuffer(test->queue, test->upload, CL_TRUE, offset, size,
                                      test->data, 0, NULL, event);
        CL_TRY_STATUS(entry, step, "clEnqueueWriteBuffer", status);
        break;
    case COPY:
        status = clEnqueueCopyBuffer(test->queue, test->upload, test->download, offset, 0, size, 0,
                                     NULL, event);
        CL_TRY_STATUS(entry, step, "clEnqueueCopyBuffer", status);
        break;
    default:
        status = clEnqueueReadBuffer(test->queue, test->download, CL_TRUE, offset, size,
                                     test->readBack, 0, NULL, event);
        CL_TRY_STATUS(entry, step, "clEnqueueReadBuffer", status);
        break;
    }
    status = clFinish(test->queue);
    test->ms[round][kind] = GetTimeMs() - t0;
    CL_TRY_STATUS(entry, step, "clFinish", status);
    return CL_SUCCESS;
}

cl_int Compute_Transfer(UnitTestEntry *entry)
{
    static const char step[] = "Compute_Transfer";
    TransferTest *test = GetStateRecord(entry);
    LogMessage("%s: Starting transfer operations ... ", step);
    fflush(stdout);
    for (int round = 0; round < TRANSFER_ROUNDS; ++round) {
        LogMessage(", %dMB", TransferRoundMB(round));
        fflush(stdout);
        size_t size = TransferRoundBytes(round);
        for (int kind = 0; kind < KINDS; ++kind) {
            cl_int status = timedTransfer(entry, test, round, kind, size);
            if (status != CL_SUCCESS)
                return status;
        }
    }
    LogMessage("\n%s: Transfer tests complete.\n", step);
    fflush(stdout);
    return CL_SUCCESS;
}

cl_int Verify_Transfer(UnitTestEntry *entry)
{
    static const char step[] = "Verify_Transfer";
    TransferTest *test = GetStateRecord(entry);
    float sums[KINDS] = {0.0f, 0.0f, 0.0f};
    LogMessage("Actual speed\n");
    LogMessage("%s: Transfer Type | Size (MB) |  Offset | Time (s) | MB/s     \n", step);
    for (int round = 0; round < TRANSFER_ROUNDS; ++round) {
        int mb = TransferRoundMB(round);
        for (int kind = 0; kind < KINDS; ++kind) {
            /* Whole milliseconds: a fast transfer reads 0, which would make an infinite rate. */
            float seconds = (float)TransferCountedMs(test->ms[round][kind]) * 0.001f;
            float rate = (float)mb / seconds;
            LogMessage("%s: %-13s | %9d | %07zx | %6.6f | %6.2f \n", step, kindNames[kind], mb,
                       test->offsets[round][kind], seconds, rate);
            sums[kind] += rate;
        }
    }
    static const char *const averageFormats[KINDS] = {
        "%s: Average upload speed %.2f MB/s\n", "%s: Average copy speed %.2f MB/s\n",
        "%s: Average download speed %.2f MB/s\n"};
    for (int kind = 0; kind < KINDS; ++kind)
        LogMessage(averageFormats[kind], step, sums[kind] * 0.0625f);
    for (int kind = 0; kind < KINDS; ++kind)
        LogMetric("%s,%s%s,%f,%s\n", step, kindNames[kind], "", sums[kind] * 0.0625f, "MB/S");

    LogMessage("\n%s: Verifying data integrity\n", step);
    cl_int status = CL_SUCCESS;
    for (size_t i = 0; i < TRANSFER_BYTES; ++i) {
        if (test->readBack[i] != test->data[i]) {
            LogMessage("%s: Data integrity NOT ok starting at byte %d\n Expected %d actual %d \n",
                       step, (int)i, test->data[i], test->readBack[i]);
            status = CL_MEM_COPY_OVERLAP;
            break;
        }
    }
    if (status == CL_SUCCESS)
        LogMessage("%s: Data integrity OK\n", step);
    freeTransferTest(entry, test);
    return status;
}
