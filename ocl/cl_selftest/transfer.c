/*
 * "transfer": host-to-device, device-to-device and device-to-host transfers of up to
 * 64 MiB in 16 rounds, timed with the wall clock, then the data checked.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "steps.h"
#include "transfer.h"

/* Sends random bytes from the host to one device buffer, copies them to a second and reads them
   back, timing each move and checking the data. Init_Transfer builds the state record that the
   other two steps fetch from the row, so the steps must run in the order init, compute, verify.
   Each transfer draws its own offset, so the bytes read back need not be the bytes just sent; host
   mirrors repeat the moves to predict them. The first mismatch stays in the record until
   Verify_Transfer reports it and frees everything. */
enum { UPLOAD, COPY, DOWNLOAD, KINDS };

static const char *const kindNames[KINDS] = {"Upload", "Copy", "Download"};

/* The state of one run. It has to start zeroed, because freeTransferTest takes a null event or
   buffer as one that was never created. */
typedef struct {
    cl_context context;
    cl_device_id device;
    cl_platform_id platform;
    cl_command_queue queue;
    unsigned char *data, *readBack;
    /* What the two device buffers hold, followed on the host round by round. */
    unsigned char *uploadMirror, *downloadMirror;
    cl_mem upload, download;
    /* Each transfer has its own slot, so no event overwrites another before freeTransferTest
       releases them. */
    cl_event events[TRANSFER_ROUNDS][KINDS];
    size_t offsets[TRANSFER_ROUNDS][KINDS];
    uint64_t us[TRANSFER_ROUNDS][KINDS];
    /* The first round whose read-back differs from the mirrors, or -1. */
    int badRound;
    /* Counted from the start of readBack, not of the device buffer; it has a meaning only when
       badRound is not -1. */
    size_t badByte;
    unsigned char badExpected, badActual;
} TransferTest;

/* Also cleans up after a setup that stopped halfway, hence the null tests. The record is freed
   after its members, since each release reads it. */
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
    free(test->uploadMirror);
    free(test->downloadMirror);
    free(test);
    ClearState(entry);
}

/* Returns at the first failure without cleaning up. Init_Transfer then frees what the record
   holds, so each resource must be stored there as soon as it exists. */
static cl_int initTransfer(UnitTestEntry *entry, TransferTest *test)
{
    static const char step[] = "Init_Transfer";
    cl_int status = OpenDeviceQueue(entry, step, CL_DEVICE_TYPE_ALL, CL_QUEUE_PROFILING_ENABLE,
                                    &test->platform, &test->device, &test->context, &test->queue);
    if (status != CL_SUCCESS)
        return status;
    test->data = malloc(TRANSFER_BYTES);
    test->readBack = malloc(TRANSFER_BYTES);
    test->uploadMirror = malloc(TRANSFER_BYTES);
    test->downloadMirror = malloc(TRANSFER_BYTES);
    /* A 0 here would name the first round as failed and keep checkRound from comparing anything. */
    test->badRound = -1;
    if (!test->data || !test->readBack || !test->uploadMirror || !test->downloadMirror) {
        LogMessage("%s:%s:%d: failed to alloc host data\n", entry->name, step, __LINE__);
        return CL_OUT_OF_HOST_MEMORY;
    }
    for (size_t i = 0; i < TRANSFER_BYTES; ++i)
        test->data[i] = (unsigned char)rand();
    if ((status = CreateCheckedBuffer(entry, step, test->context, 0, TRANSFER_BYTES, NULL,
                                      &test->upload)) != CL_SUCCESS)
        return status;
    if ((status = CreateCheckedBuffer(entry, step, test->context, 0, TRANSFER_BYTES, NULL,
                                      &test->download)) != CL_SUCCESS)
        return status;
    /* Every page touched before the timed rounds, and the device buffers' contents known:
       zeros on both sides. */
    memset(test->readBack, 0, TRANSFER_BYTES);
    memset(test->uploadMirror, 0, TRANSFER_BYTES);
    memset(test->downloadMirror, 0, TRANSFER_BYTES);
    CL_TRY(entry, step, clEnqueueWriteBuffer,
           (test->queue, test->upload, CL_TRUE, 0, TRANSFER_BYTES, test->uploadMirror, 0, NULL,
            NULL));
    /* These zeros can be read back. Copies start at byte 0 and grow with each round, so a download
       that runs past the copied size reaches bytes that no copy has written yet. */
    CL_TRY(entry, step, clEnqueueWriteBuffer,
           (test->queue, test->download, CL_TRUE, 0, TRANSFER_BYTES, test->downloadMirror, 0,
            NULL, NULL));
    return CL_SUCCESS;
}

cl_int Init_Transfer(UnitTestEntry *entry)
{
    /* The fixed seed makes the data and the sequence of random values repeatable with the same C
       library. */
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
    /* In round 0 size is 4194304, and a random value ending in 500 gives 0.5 x 0.9375 x 4194304 =
       1966080. In the last round the factor is 0, so its three offsets are 0. */
    size_t offset = TransferOffset(rand(), size);
    cl_event *event = &test->events[round][kind];
    cl_int status;
    test->offsets[round][kind] = offset;
    uint64_t t0 = GetTimeUs();
    switch (kind) {
    case UPLOAD:
        status = clEnqueueWriteBuffer(test->queue, test->upload, CL_TRUE, offset, size,
                                      test->data, 0, NULL, event);
        CL_TRY_STATUS(entry, step, "clEnqueueWriteBuffer", status);
        break;
    case COPY:
        /* The offset applies to the source only; the copy lands at the start of the download
           buffer. */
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
    /* The copy has no blocking form, so without this wait its time could end before the copy does. */
    status = clFinish(test->queue);
    test->us[round][kind] = GetTimeUs() - t0;
    CL_TRY_STATUS(entry, step, "clFinish", status);
    return CL_SUCCESS;
}

/* Follows round's three transfers on the mirrors and compares what was read back. */
static void checkRound(TransferTest *test, int round, size_t size)
{
    const size_t *offsets = test->offsets[round];
    /* The replay keeps the device's order, as the copy may take bytes that this upload has just
       written. */
    memcpy(test->uploadMirror + offsets[UPLOAD], test->data, size);
    memcpy(test->downloadMirror, test->uploadMirror + offsets[COPY], size);
    const unsigned char *expected = test->downloadMirror + offsets[DOWNLOAD];
    if (test->badRound >= 0 || memcmp(test->readBack, expected, size) == 0)
        return;
    /* memcmp has found a difference within size bytes, so the search needs no bound. */
    size_t i = 0;
    while (test->readBack[i] == expected[i])
        ++i;
    test->badRound = round;
    test->badByte = i;
    test->badExpected = expected[i];
    test->badActual = test->readBack[i];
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
        /* The check must come before the next round overwrites readBack, and it lies outside the
           timed spans. */
        checkRound(test, round, size);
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
            /* Microseconds: a transfer of a few megabytes takes a few milliseconds. */
            float seconds = (float)TransferCountedUs(test->us[round][kind]) * 1e-6f;
            /* For example, 64 MB in 8000 us is 64 / 0.008 = 8000 MB/s. */
            float rate = (float)mb / seconds;
            LogMessage("%s: %-13s | %9d | %07zx | %6.6f | %6.2f \n", step, kindNames[kind], mb,
                       test->offsets[round][kind], seconds, rate);
            sums[kind] += rate;
        }
    }
    static const char *const averageFormats[KINDS] = {
        "%s: Average upload speed %.2f MB/s\n", "%s: Average copy speed %.2f MB/s\n",
        "%s: Average download speed %.2f MB/s\n"};
    /* The factor 0.0625 is 1/16, which turns the sum over 16 rounds into their mean; it has to
       change together with TRANSFER_ROUNDS. */
    for (int kind = 0; kind < KINDS; ++kind)
        LogMessage(averageFormats[kind], step, sums[kind] * 0.0625f);
    for (int kind = 0; kind < KINDS; ++kind)
        LogMetric("%s,%s%s,%f,%s\n", step, kindNames[kind], "", sums[kind] * 0.0625f, "MB/S");

    LogMessage("\n%s: Verifying data integrity\n", step);
    /* Every round was compared at its own offsets as it ended; the last one also with
       the data array, which it carries whole through both buffers. */
    cl_int status = CL_SUCCESS;
    if (test->badRound >= 0) {
        LogMessage("%s: Round %d (%d MB, offsets %07zx, %07zx, %07zx) read back wrong data\n",
                   step, test->badRound, TransferRoundMB(test->badRound),
                   test->offsets[test->badRound][UPLOAD], test->offsets[test->badRound][COPY],
                   test->offsets[test->badRound][DOWNLOAD]);
        LogMessage("%s: Data integrity NOT ok starting at byte %d\n Expected %d actual %d \n",
                   step, (int)test->badByte, test->badExpected, test->badActual);
        /* This code only marks the mismatch as a failure; no OpenCL call returned it. */
        status = CL_MEM_COPY_OVERLAP;
    }
    for (size_t i = 0; i < TRANSFER_BYTES && status == CL_SUCCESS; ++i) {
        if (test->readBack[i] != test->data[i]) {
            LogMessage("%s: Data integrity NOT ok starting at byte %d\n Expected %d actual %d \n",
                       step, (int)i, test->data[i], test->readBack[i]);
            status = CL_MEM_COPY_OVERLAP;
        }
    }
    if (status == CL_SUCCESS)
        LogMessage("%s: Data integrity OK\n", step);
    /* Both outcomes pass here, so the record is gone once this step returns. */
    freeTransferTest(entry, test);
    return status;
}
