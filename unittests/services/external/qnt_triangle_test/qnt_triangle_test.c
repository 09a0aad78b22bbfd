/*
 * qnt_triangle_test.c - qnt_triangle_test_offscreen: renders rotating triangles off-screen
 * with its own GPU programs and command streams, on one render thread per cell of the
 * "-mt" grid. main parses the options, sets up what the threads share, runs and joins
 * them, optionally dumps the final surface as a PPM file and tears everything down.
 * Exit status: 1 when a render context was reset during the run, else 0.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qtt_thread.h"

/* Keeps the state common to all render threads in one static structure that main fills in stages,
   each stage using what earlier ones stored. The connection comes first, then the display, whose
   drawable supplies the size and pixel format for the cell calculations, then the heaps and the
   render objects. run_threads hands every thread a pointer to that structure and to the options,
   and returns only when all have been joined. The dump and the tear-down therefore run with no
   render thread active, and the dump must come first because the tear-down destroys the drawable. */
#define SOURCE_PATH "unittests/services/external/qnt_triangle_test/qnt_triangle_test.c"
#define PPM_FILE_NAME "qnt_triangle_test.ppm"

/* Start-up failures end the process naming main, where they happen in one. */
#define MAIN_EXIT() ramk_error_exit("main", SOURCE_PATH, __LINE__)
/* Being a macro, this reports the line of the check itself and the text of the checked expression.
   The argument is evaluated again on failure, so it should have no side effects. */
#define CHECK_RESOURCE(pointer)                                                           \
    do {                                                                                  \
        if ((pointer) == NULL) {                                                          \
            ramk_report_resource_failure(SOURCE_PATH, __LINE__, #pointer, (const void *)(pointer)); \
            MAIN_EXIT();                                                                  \
        }                                                                                 \
    } while (0)

/* Static storage starts out zeroed, so transferContext stays NULL unless create_render_objects
   makes one, and tear_down relies on that. */
static QTT_SHARED_DATA sShared;

/* Width of one grid cell: the surface width split over the grid, at least 32 pixels, in
 * whole multiples of 32; the height split likewise, at least 1 pixel. */
static void size_cells(const QTT_OPTIONS *o, uint32_t width, uint32_t height)
{
    /* The products are formed in 64 bits so that large grid options cannot wrap round to a small
       number of columns or rows. */
    const uint64_t columns = (uint64_t)o->gridSizeX * o->threadGridX;
    const uint64_t rows = (uint64_t)o->gridSizeY * o->threadGridY;
    const uint64_t cellWidth = width / columns;
    if (cellWidth < 32) {
        puts("Render width must be at least 32 pixels");
        MAIN_EXIT();
    }
    const uint64_t cellHeight = height / rows;
    if (cellHeight == 0) {
        puts("Render height must be at least 1 pixel");
        MAIN_EXIT();
    }
    /* Clearing the low five bits rounds down to a multiple of 32: a 1000-pixel surface over 3
       columns gives 333, stored as 320. The check for at least 32 above ensures the result is
       never 0. */
    sShared.renderWidth = (uint32_t)(cellWidth & ~31u);
    sShared.renderHeight = (uint32_t)cellHeight;
}

/* Accepts three display formats and ends the process for any other; no return follows the message,
   so MAIN_EXIT must not come back. */
static uint32_t bytes_per_pixel(uint32_t format)
{
    if (format == 85)
        return 2;
    if (format == 89 || format == 90)
        return 4;
    puts("Display Class API: ERROR unsupported pixel format!");
    MAIN_EXIT();
}

/* Either general heap ends up in the same generalHeap field, so later code need not know which was
   chosen. The page size is read from that heap as a power of two: a log2 value of 12 is printed as
   4096. */
static void find_heaps(QTT_OPTIONS *o)
{
    RAMK_LOGGER log = sShared.log;
    RAMK_CHECKER check = sShared.check;
    if (o->nonFourKHeap) {
        log("Looking up General non-4K heap handle\n");
        check(KSXSRVFindHeapByName(sShared.devMemContext, "General NON-4K", &sShared.generalHeap));
    } else {
        log("Looking up General heap handle\n");
        check(KSXSRVFindHeapByName(sShared.devMemContext, "General", &sShared.generalHeap));
    }
    log("Looking up PDS heap handle\n");
    check(KSXSRVFindHeapByName(sShared.devMemContext, "PDS Code and Data", &sShared.pdsHeap));
    log("Looking up VBK code heap handle\n");
    check(KSXSRVFindHeapByName(sShared.devMemContext, "VBK Code", &sShared.codeHeap));
    log("Looking up General heap page size\n");
    check(KSXSRVGetHeapLog2PageSize(sShared.generalHeap, &sShared.generalLog2PageSize));
    log("General heap page size: %u\n", 1u << sShared.generalLog2PageSize);
}

static void open_display(QTT_OPTIONS *o)
{
    /* A local copy goes to the context creation, so whatever that call writes back does not alter
       the option. */
    uint32_t maxSwapDepth = o->maxSwapDepth;
    sShared.hDisplayContext = ramk_DisplayCreateContext(sShared.connection, sShared.devMemContext, &maxSwapDepth);
    CHECK_RESOURCE(sShared.hDisplayContext);

    RAMK_DISPLAY_CAPS caps;
    memset(&caps, 0, sizeof caps);
    sShared.check(ramk_DisplayQueryCapabilities(sShared.hDisplayContext, &caps));
    /* Only an interval the user did not give is raised to the display's minimum here; an explicit
       one goes unchanged to the capability check below, which receives pointers to both options. */
    if (!o->swapIntervalGiven && o->swapInterval < caps.minSwapInterval) {
        sShared.log("Adjusting swap interval to display supported minimum (%u)\n", caps.minSwapInterval);
        o->swapInterval = caps.minSwapInterval;
    }
    (void)ramk_DisplayCheckCapabilities(sShared.hDisplayContext, &o->swapInterval, &o->maxSwapDepth, 1);

    RAMK_WINDOW_REQUEST request;
    request.swapInterval = o->swapInterval;
    request.bufferCount = o->bufferCount;
    request.fbcEnabled = o->fbcMode != 0;
    request.fbcMode = qtt_FBCModeFromCmd(o->fbcMode);
    sShared.hWindowDrawable = ramk_DisplayCreateWindowDrawable(sShared.hDisplayContext, &request, &sShared.drawable);
    CHECK_RESOURCE(sShared.hWindowDrawable);
    printf("Window created with %u buffers\n", sShared.drawable.bufferCount);
    /* The drawable may have another number of buffers than was requested, so the real count
       replaces the option before the threads read it. With blitting, the present buffers follow
       the same count. */
    o->bufferCount = sShared.drawable.bufferCount;
    if (o->blit)
        o->presentBufferCount = sShared.drawable.bufferCount;
}

/* The sync prim context and the global event are created first because the global PB at the end
   takes both. The transfer context exists only for blits not done in software, and it shares the
   render context's priority option. */
static void create_render_objects(const QTT_OPTIONS *o)
{
    RAMK_LOGGER log = sShared.log;
    RAMK_CHECKER check = sShared.check;
    log("Creating sync prim context\n");
    check(KSXSRVSyncPrimContextCreate(sShared.connection, &sShared.syncPrimContext));
    log("Getting event object\n");
    check(KSXSRVAcquireGlobalEventHandle(sShared.connection, &sShared.globalEvent));
    if (o->blit && !o->blitSoftware) {
        log("Attempt to create transfer context for QNT:\n");
        const QNT_TRANSFER_CONTEXT_CREATE create = {sShared.devMemContext, o->renderContextPriority};
        check(QNTCreateTransferContext(sShared.connection, &create, &sShared.transferContext));
    }
    log("Creating render context\n");
    QNT_RENDER_CONTEXT_CREATE create;
    memset(&create, 0, sizeof create);
    create.devMemContext = sShared.devMemContext;
    create.one = 1;
    create.priority = o->renderContextPriority;
    check(QNTCreateRenderContext(sShared.connection, &create, &sShared.renderContext));
    log("Creating global PB\n");
    check(QNTCreateGlobalPB(sShared.connection, sShared.devMemContext, o->parameterBufferBytes,
                            o->parameterBufferMaxBytes, sShared.globalEvent, sShared.syncPrimContext,
                            &sShared.globalPB));
}

static void run_threads(QTT_OPTIONS *o)
{
    const uint32_t count = o->threadGridX * o->threadGridY;
    QTT_THREAD_DATA *asThreadData = calloc(count, sizeof *asThreadData);
    if (asThreadData == NULL) {
        ramk_report_memory_failure(SOURCE_PATH, __LINE__, "asThreadData", NULL);
        MAIN_EXIT();
    }
    /* The lock must exist before the first pthread_create, since a thread can start running before
       the loop reaches the next one. */
    if (KSXSRVCreateMutex(&sShared.topLevelLock) != KSXSRV_OK) {
        puts(" Failed to create top level lock ");
        MAIN_EXIT();
    }
    uint32_t index = 0;
    for (uint32_t x = 0; x < o->threadGridX; x++) {
        for (uint32_t y = 0; y < o->threadGridY; y++, index++) {
            QTT_THREAD_DATA *t = &asThreadData[index];
            /* Every field is filled in before the thread is created, because the thread receives
               this element's address and may read it at once. */
            t->options = o;
            t->shared = &sShared;
            /* Turns the local position into a cell of the whole grid, the one size_cells divides
               the surface by: with threadGridX = 2 and gridPosX = 1, x = 0 and 1 become columns 2
               and 3. */
            t->cellX = o->threadGridX * o->gridPosX + x;
            t->cellY = o->threadGridY * o->gridPosY + y;
            t->index = index;
            sShared.log("Creating thread (%u, %u)\n", t->cellX, t->cellY);
            sShared.check((KSXSRV_ERROR)pthread_create(&t->thread, NULL, qtt_PerThread, t));
        }
    }
    /* The array can be freed only after every join, as each thread works on its own element of it. */
    for (index = 0; index < count; index++) {
        QTT_THREAD_DATA *t = &asThreadData[index];
        sShared.log("Joining thread (%u, %u)\n", t->cellX, t->cellY);
        sShared.check((KSXSRV_ERROR)pthread_join(t->thread, NULL));
    }
    free(asThreadData);
}

/* The last acquired surface as "P6" rows of R, G, B. */
static void dump_ppm(void)
{
    const RAMK_DRAWABLE_DESC *d = &sShared.drawable;
    ramk_dump_ppm(atomic_load(&sShared.lastSurface), d->pixelFormat, d->width, d->height, d->stride,
                  PPM_FILE_NAME);
}

/* The global PB goes before the render context, and both go before the sync prim context and the
   event the PB was created with. The connection is closed last, with NULL for the sync prim
   context because this function has already destroyed its own. */
static void tear_down(const QTT_OPTIONS *o)
{
    RAMK_LOGGER log = sShared.log;
    RAMK_CHECKER check = sShared.check;
    (void)KSXSRVDestroyMutex(sShared.topLevelLock);
    log("Attempt to destroy render context:\n");
    check(QNTDestroyGlobalPB(sShared.connection, sShared.globalPB, sShared.globalEvent));
    log("Attempt to destroy render context:\n");
    check(QNTDestroyRenderContext(sShared.connection, sShared.renderContext));
    if (sShared.transferContext != NULL) {
        log("Destroy the transfer context:\n");
        check(QNTDestroyTransferContext(sShared.transferContext));
    }
    ramk_fail_if_error_quietI(ramk_DisplayDestroyWindowDrawable(sShared.hDisplayContext, sShared.hWindowDrawable, 1));
    log("Deleting sync prim context\n");
    (void)KSXSRVSyncPrimContextDestroy(sShared.syncPrimContext);
    check(KSXSRVReleaseGlobalEventHandle(sShared.connection, sShared.globalEvent));
    (void)ramk_DisplayDestroyContext(sShared.hDisplayContext);
    ramk_disconnect(o->verbose, sShared.connection, sShared.devMemContext, NULL);
}

int main(int argc, char **argv)
{
    /* The threads may print at any time; lines must not wait in a buffer behind an abort. */
    setvbuf(stdout, NULL, _IOLBF, 0);

    static QTT_OPTIONS options;
    qtt_ParseOptions(argc, argv, &options);
    /* Both function pointers must be set before any helper runs, since the helpers report and
       check through them. */
    sShared.log = options.verbose ? printf : ramk_log_quiet;
    sShared.check = options.verbose ? ramk_fail_if_errorI : ramk_fail_if_error_quietI;

    puts("----------------------- Start -----------------------");
    printf("Using display type: %s\n", ramk_DisplayGetTypeName());
    ramk_connect(options.verbose, &sShared.connection, &sShared.devMemContext, NULL);
    /* Opening the display fills in sShared.drawable, which the cell sizes and bytes per pixel
       below are computed from. */
    open_display(&options);
    find_heaps(&options);
    size_cells(&options, sShared.drawable.width, sShared.drawable.height);
    sShared.bytesPerPixel = bytes_per_pixel(sShared.drawable.pixelFormat);
    create_render_objects(&options);
    /* atomic_init is not itself an atomic operation, so both values are set before any thread
       exists. */
    atomic_init(&sShared.lastSurface, NULL);
    atomic_init(&sShared.errorFlag, 0);

    run_threads(&options);

    /* This path leaves before the dump as well as the tear-down, so no PPM file is written. */
    if (options.noCleanup) {
        puts("No cleanup was specified. Exiting.");
        return 0;
    }
    if (options.dumpPPM)
        dump_ppm();
    tear_down(&options);
    return atomic_load(&sShared.errorFlag) != 0 ? 1 : 0;
}
