/* The render thread: its set-up, the frame loop over its grid cell, and its teardown. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pds_program.h"
#include "qtt_thread_state.h"

/* Draws a run of frames into one cell of a surface and owns the fences, device memory and timeline
   that this takes. qtt_PerThread allocates the state, set_up fills it from the options, and
   frame_loop repeats acquire, choose_target, render, present and release until the frame count or
   a key press ends it. Buffer sets are used in rotation, and a set is rewritten after its buffers'
   fences have been waited for. When blitting, the fence of a finished render moves from the
   present slot to the back buffer it guards, and moves back when that buffer's turn returns.
   Options and shared data arrive through the thread data and are not freed here. */
#define SOURCE_PATH "unittests/services/external/qnt_triangle_test/qtt_per_thread.c"

/* ---- Fences ------------------------------------------------------------------------------- */

void qtt_FenceRelease(KSXSRV_FENCE *fence, const char *function)
{
    /* An empty slot is left alone, so callers may release without testing first, and may release
       the same slot twice. */
    if (*fence == KSXSRV_NO_FENCE)
        return;
    /* The slot is emptied before the result is looked at, so whatever the outcome the handle
       cannot be destroyed a second time through it. */
    const KSXSRV_ERROR error = KSXSRVFenceDestroyI(*fence);
    *fence = KSXSRV_NO_FENCE;
    if (error != KSXSRV_OK) {
        printf("KSXSRVFenceDestroyI failed: %s\n", KSXSRVGetErrorString(error));
        ramk_error_exit(function, SOURCE_PATH, __LINE__);
    }
}

/* Waits without taking ownership: the fence stays with the caller, who must still release it.
   KSXSRV_NO_FENCE counts as already finished, so a slot that was never filled passes straight
   through. A result other than KSXSRV_OK takes the error exit, where `function` names the place
   that waited. */
void qtt_FenceWait(KSXSRV_FENCE fence, const char *function)
{
    if (fence == KSXSRV_NO_FENCE)
        return;
    const KSXSRV_ERROR error = KSXSRVFenceWaitI(fence, QTT_FENCE_TIMEOUT_MS);
    if (error != KSXSRV_OK) {
        printf("KSXSRVFenceWaitI failed: %s\n", KSXSRVGetErrorString(error));
        ramk_error_exit(function, SOURCE_PATH, __LINE__);
    }
}

/* A copy of `fence` (or none) in place of what `*owner` held. */
static void replace_with_duplicate(KSXSRV_FENCE *owner, KSXSRV_FENCE fence)
{
    /* Releasing first also leaves `*owner` at KSXSRV_NO_FENCE, which is the final value when
       `fence` is none. */
    qtt_FenceRelease(owner, "qtt_PerThread");
    if (fence != KSXSRV_NO_FENCE && KSXSRVFenceDupI(fence, owner) != KSXSRV_OK) {
        puts("KSXSRVFenceDupI failed");
        ramk_error_exit("qtt_PerThread", SOURCE_PATH, __LINE__);
    }
}

/* ---- Buffers ------------------------------------------------------------------------------ */

static const char *const kRoleNames[QTT_BUFFER_ROLE_COUNT] = {
    "FragmentPDSBuffer", "VertexPDSBuffer", "VertexDataBuffer", "VDMControlStreamBuffer",
    "PPPStateBuffer", "VertexKOPEBuffer", "FragmentKOPEBuffer",
};

static uint32_t max_u32(uint32_t a, uint32_t b) { return a > b ? a : b; }

/* The triangle count is worked out anew each frame from the rotation phase, while buffer sizes are
   fixed for the whole run, so they are based on the larger of the two configured counts. */
static uint32_t most_triangles(const QTT_OPTIONS *o)
{
    return max_u32(o->trianglesPerFrame, o->trianglesPerFrame2);
}

/* Bytes of one kick's vertex PDS programs: the vertex fetch and the state update, each
 * starting on a 16-byte boundary. */
static uint32_t vertex_pds_bytes_per_kick(void)
{
    /* PDS_MODE_SIZES with no output pointer only fills in dataSize and codeSize, so the bound
       comes from the generators themselves. The sizes count 32-bit words, hence the factor 4, and
       each 15 is the most that aligning to 16 bytes can skip. With 10 words for the fetch and 6
       for the update the sum is 15 + 40 + 15 + 24 = 94 bytes. */
    PDSVertexShaderProgram vertex;
    memset(&vertex, 0, sizeof vertex);
    vertex.streamCount = 1;
    /* size_buffers counts 96 bytes of vertex data per triangle, which is three of these 32-byte
       vertices; a new stride has to be carried over there. */
    vertex.streams[0].stride = 32;
    vertex.streams[0].elementCount = 1;
    vertex.streams[0].elements[0].size = 32;
    PDSGenerateVertexShaderProgram(&vertex, NULL, PDS_MODE_SIZES);
    PDSShaderProgram update;
    memset(&update, 0, sizeof update);
    PDSGenerateShaderProgram(&update, NULL, 0, 0, PDS_MODE_SIZES);
    return 15 + 4 * (vertex.dataSize + vertex.codeSize) + 15 + 4 * (update.dataSize + update.codeSize);
}

/* Each buffer holds what the largest frame writes: every kick's programs, state and draws. */
static void size_buffers(QTT_THREAD_STATE *t)
{
    const QTT_OPTIONS *o = t->options;
    const uint32_t triangles = most_triangles(o);
    /* With multiple kicks the worst case is taken as one kick per triangle. The lower limit of 1
       keeps room for a kick's state when the triangle count is 0. */
    const uint32_t kicks = o->multipleKicks ? max_u32(triangles, 1) : 1;
    /* The floors hold for small runs and the products take over beyond them: vertex code passes
       1024 bytes at 19 kicks (19 * 56 = 1064), and PPP state passes 0x10000 at 781 kicks (781 * 84
       = 65604). */
    uint32_t *size = t->bufferSizes;
    size[QTT_FRAGMENT_PDS] = 1024;
    size[QTT_FRAGMENT_CODE] = 1024;
    size[QTT_VERTEX_PDS] = max_u32(1024, kicks * vertex_pds_bytes_per_kick());
    /* Vertex and state-update code per kick: 48 + 8 bytes. */
    size[QTT_VERTEX_CODE] = max_u32(1024, kicks * 56);
    size[QTT_VERTEX_DATA] = triangles * 96 + 256;
    /* Per kick: PPP header 8, vertex state 20, end 12; the background draw 12; a draw of at
     * least one triangle each 12. */
    size[QTT_VDM_CONTROL_STREAM] = max_u32(0x10000, kicks * 40 + 12 + 12 * triangles);
    /* Per kick: up to 4 bytes of alignment, 17 state words, 3 end words. */
    size[QTT_PPP_STATE] = max_u32(0x10000, kicks * 84);
    t->vertexDataAlignment = 4;
    /* For the fetch race the vertex data fills whole pages of its own, aligned and sized to the
       heap's page. With 4096-byte pages, 50 triangles need 50 * 96 + 256 = 5056 bytes, which
       rounds up to 8192. The mask relies on the page size being a power of two, which the shift
       guarantees. */
    if (o->hwrPeriod[QTT_HWR_UNIT_VSPDSFETCH_RACE] != 0) {
        const uint32_t page = 1u << t->shared->generalLog2PageSize;
        t->vertexDataAlignment = page;
        size[QTT_VERTEX_DATA] = (max_u32(size[QTT_VERTEX_DATA], page) + page - 1) & ~(page - 1);
    }
}

/* A failure goes through the shared check function, so callers use the returned handle untested.
   Handles from here go back through KSXSRVFreeDeviceMemMIW, as free_buffer and free_memory do. */
static KSXSRV_MEMDESC allocate(QTT_THREAD_STATE *t, KSXSRV_HEAP heap, uint64_t size, uint64_t alignment,
                               uint64_t flags, const char *name)
{
    KSXSRV_MEMDESC memDesc = NULL;
    t->shared->check(KSXSRVSubAllocDeviceMemMIW(1, heap, size, alignment, flags, name, &memDesc));
    return memDesc;
}

/* The CPU mapping stays open for the life of the buffer, so frames write through cpuAddr without
   mapping again; free_buffer closes it. */
static void map_buffer(QTT_THREAD_STATE *t, QTT_BUFFER *b)
{
    void *cpu = NULL;
    t->shared->check(KSXSRVAcquireCPUMapping(b->memDesc, &cpu));
    b->cpuAddr = cpu;
}

/* Overwrites memDesc and the CPU address without freeing what they held. A caller that replaces a
   live buffer must keep the old handle elsewhere, as reallocate_vertex_buffers does by working on
   a copy. */
static void allocate_vertex_data(QTT_THREAD_STATE *t, QTT_BUFFER *b, uint32_t set)
{
    t->shared->log("Allocate a static vertex buffer (%u)\n", set);
    b->memDesc = allocate(t, t->shared->generalHeap, t->bufferSizes[QTT_VERTEX_DATA], t->vertexDataAlignment,
                          0x1221, "VertexBuff");
    t->shared->log("AcquireCPUMapping for static vertex buffer\n");
    map_buffer(t, b);
}

/* Needs the sizes from size_buffers. PDS programs go to the PDS heap and also record its base,
   shader code goes to the code heap, and vertex data, control stream and PPP state go to the
   general heap. Each role ends up both allocated and mapped, which free_buffer counts on at
   teardown. */
static void allocate_set(QTT_THREAD_STATE *t, uint32_t index)
{
    const QTT_OPTIONS *o = t->options;
    QTT_SHARED_DATA *s = t->shared;
    QTT_BUFFER *b = t->sets[index].buffers;
    /* The size is taken from the array member, since `b` is only a pointer to its first element.
       Fences are then set one by one, because a zeroed slot is not taken to mean KSXSRV_NO_FENCE. */
    KSXSRVMemSet(b, 0, sizeof t->sets[index].buffers);
    for (unsigned r = 0; r < QTT_BUFFER_ROLE_COUNT; r++) {
        snprintf(b[r].name, sizeof b[r].name, "QTT buf %s", kRoleNames[r]);
        b[r].fence = KSXSRV_NO_FENCE;
    }
    const uint32_t *size = t->bufferSizes;
    s->log("Allocate a static Fragment PDS buffer (%u)\n", index);
    b[QTT_FRAGMENT_PDS].memDesc =
        allocate(t, s->pdsHeap, size[QTT_FRAGMENT_PDS], 64, o->fragmentPDSCodeFlags, "FragmentPDSBuff");
    qtt_BufferSetHeapBase(&b[QTT_FRAGMENT_PDS], s->pdsHeap);
    s->log("AcquireCPUMapping for static Fragment PDS buffer\n");
    map_buffer(t, &b[QTT_FRAGMENT_PDS]);
    s->log("Allocate a static Vertex PDS buffer (%u)\n", index);
    b[QTT_VERTEX_PDS].memDesc =
        allocate(t, s->pdsHeap, size[QTT_VERTEX_PDS], 64, o->vertexPDSCodeFlags, "VertexPDSBuf");
    qtt_BufferSetHeapBase(&b[QTT_VERTEX_PDS], s->pdsHeap);
    s->log("AcquireCPUMapping for static Vertex PDS buffer\n");
    map_buffer(t, &b[QTT_VERTEX_PDS]);
    allocate_vertex_data(t, &b[QTT_VERTEX_DATA], index);
    s->log("Allocate a static VDM control stream buffer (%u)\n", index);
    b[QTT_VDM_CONTROL_STREAM].memDesc =
        allocate(t, s->generalHeap, size[QTT_VDM_CONTROL_STREAM], 4, 0x80001201u, "VDMCtrlStreamBuff");
    s->log("Allocate a static PPP state buffer (%u)\n", index);
    b[QTT_PPP_STATE].memDesc = allocate(t, s->generalHeap, size[QTT_PPP_STATE], 4, 0x80000001u, "PPPStateBuff");
    s->log("AcquireCPUMapping for VDM control stream buffer\n");
    map_buffer(t, &b[QTT_VDM_CONTROL_STREAM]);
    s->log("AcquireCPUMapping for PPP state buffer\n");
    map_buffer(t, &b[QTT_PPP_STATE]);
    s->log("Allocate a static vertex KPE code buffer (%u)\n", index);
    b[QTT_VERTEX_CODE].memDesc =
        allocate(t, s->codeHeap, size[QTT_VERTEX_CODE], 1024, o->vertexCodeFlags, "VertexKPECodeBuff");
    s->log("AcquireCPUMapping for static vertex KPE code buffer\n");
    map_buffer(t, &b[QTT_VERTEX_CODE]);
    s->log("Allocate a static fragment KPE code buffer (%u)\n", index);
    b[QTT_FRAGMENT_CODE].memDesc =
        allocate(t, s->codeHeap, size[QTT_FRAGMENT_CODE], 1024, o->fragmentCodeFlags, "FragmentKPECodeBuff");
    s->log("AcquireCPUMapping for static fragment KPE code buffer\n");
    map_buffer(t, &b[QTT_FRAGMENT_CODE]);
}

/* The mapping is closed before the memory behind it is freed, and both results are ignored. The
   buffer's fence is left untouched, so waiting for it beforehand and releasing it are up to the
   caller. */
static void free_buffer(QTT_BUFFER *b)
{
    (void)KSXSRVReleaseCPUMapping(b->memDesc);
    (void)KSXSRVFreeDeviceMemMIW(b->memDesc);
    b->memDesc = NULL;
}

/* Writes the plain sequence 0, 1, 2 and so on as 16-bit values, so vertices are taken in the order
   in which they are stored. It covers one triangle more than the largest frame: for 10 triangles
   that is 33 indices, exactly the 66 bytes that set_up allocates. */
static void qtt_WriteIndexList(QTT_THREAD_STATE *t)
{
    void *cpu = NULL;
    t->shared->log("AcquireCPUMapping for static index buffer\n");
    t->shared->check(KSXSRVAcquireCPUMapping(t->indexBuffer, &cpu));
    const uint32_t count = 3 * (most_triangles(t->options) + 1);
    for (uint32_t i = 0; i < count; i++) {
        const uint16_t index = (uint16_t)i;
        memcpy((uint8_t *)cpu + 2 * (size_t)i, &index, 2);
    }
    t->shared->check(KSXSRVReleaseCPUMapping(t->indexBuffer));
}

/* A reserve allocated and mapped, then given back at once: it only has to fit. */
static KSXSRV_MEMDESC reserve(QTT_THREAD_STATE *t, uint64_t bytes, const char *name, const char *mapLine)
{
    /* This uses the plain allocation call and a device mapping, unlike `allocate`, so set_up has
       to undo it with the matching plain calls. The mapped address is not kept, since nothing is
       ever placed there. */
    KSXSRV_MEMDESC memDesc = NULL;
    /* An alignment of 1 asks for none; the services refuse 0, which is no power of two. */
    t->shared->check(KSXSRVSubAllocDeviceMem(1, t->shared->generalHeap, bytes, 1, 1, name, &memDesc));
    t->shared->log("%s", mapLine);
    uint64_t address = 0;
    t->shared->check(KSXSRVMapToDevice(memDesc, t->shared->generalHeap, &address));
    return memDesc;
}

/* Relies on the state having been zeroed by calloc: handles that belong to options left off stay
   NULL, and that is what the teardown tests for. */
static void set_up(QTT_THREAD_STATE *t)
{
    const QTT_OPTIONS *o = t->options;
    QTT_SHARED_DATA *s = t->shared;
    if (o->outputPreamble)
        snprintf(t->prefix, sizeof t->prefix, "(%u, %u) ", t->data->cellX, t->data->cellY);
    /* These slots must hold KSXSRV_NO_FENCE before the first frame, because choose_target and
       present release them without knowing whether a fence was ever stored. */
    t->kickFence = t->presentFence = t->blitFence = KSXSRV_NO_FENCE;
    if (KSXSRVTimelineCreateI(&t->timeline, "qtt_Kick3D_Timeline") != KSXSRV_OK)
        ramk_error_exit("qtt_PerThread", SOURCE_PATH, __LINE__);

    if (o->blit) {
        const uint32_t count = o->presentBufferCount;
        t->ahBackBufferFence = calloc(count, sizeof *t->ahBackBufferFence);
        RAMK_CHECK_MEMORY(t->ahBackBufferFence, SOURCE_PATH);
        t->apsBackBufferMemInfo = calloc(count, sizeof *t->apsBackBufferMemInfo);
        RAMK_CHECK_MEMORY(t->apsBackBufferMemInfo, SOURCE_PATH);
        /* Each back buffer holds one cell, with rows packed without padding, and has a fence slot
           beside it at the same index. The product is taken in 64 bits: 640 x 480 at 4 bytes per
           pixel gives 1228800 bytes. */
        for (uint32_t i = 0; i < count; i++) {
            s->log("Allocate back buffer %u\n", i);
            t->apsBackBufferMemInfo[i] =
                allocate(t, s->generalHeap, (uint64_t)s->renderWidth * s->renderHeight * s->bytesPerPixel,
                         0x1000, 0x33, "QTTBackBuff");
            if (o->debugSurfaceAddresses)
                printf("Back buffer %u - Address:0x%010llX Size:0x%010llX\n", i,
                       (unsigned long long)t->apsBackBufferMemInfo[i]->devVAddr,
                       (unsigned long long)t->apsBackBufferMemInfo[i]->size);
            t->ahBackBufferFence[i] = KSXSRV_NO_FENCE;
        }
    }

    s->log("Allocate a static index buffer\n");
    t->indexBuffer = allocate(t, s->generalHeap, (uint64_t)(most_triangles(o) + 1) * 6, 2, 0x21,
                              "QTTStaticIndexBuff");
    if (o->largeCaptureBuffer) {
        s->log("AllocDeviceMem for TEST_LARGE_BUFFER\n");
        t->largeCaptureBuffer = allocate(t, s->generalHeap, 0x2000000, 0x1000, 0x11, "TEST_LARGE_BUFFER");
    }
    qtt_WriteIndexList(t);

    KSXSRV_MEMDESC pixelShaderReserve = NULL, parameterReserve = NULL;
    if (o->pixelShaderReserveKiB != 0) {
        s->log("Allocate %ukB pixel shader reserve memory\n", o->pixelShaderReserveKiB);
        pixelShaderReserve = reserve(t, (uint64_t)o->pixelShaderReserveKiB * 1024, "PixShaderReserveMem",
                                     "MapToDevice pixel shader reserve memory\n");
    }
    size_buffers(t);
    for (uint32_t i = 0; i < QTT_BUFFER_SET_COUNT; i++)
        allocate_set(t, i);
    if (o->paramHeapReserveFactor != 0) {
        s->log("Allocate PB reserve memory\n");
        /* The cast makes the whole product 64-bit. A factor of 2 with a 512 MiB parameter buffer
           gives 2 * 536870912 * 4 = 4294967296 bytes, which would wrap to 0 in 32 bits. */
        parameterReserve = reserve(t, (uint64_t)o->paramHeapReserveFactor * o->parameterBufferBytes * 4,
                                   "PBReserveMem", "MapToDevice sGeneralHeapReserveFactorDevVAddr\n");
    }
    if (o->pixelWriteTest) {
        s->log("AllocDeviceMem for KOPEPixelMemFlags\n");
        t->pixelWriteTest = allocate(t, s->generalHeap, 4, 2, o->pixelWriteTestFlags, "KOPEPixelWrTstFlgs");
    }
    if (o->vertexWriteTest) {
        s->log("AllocDeviceMem for KOPEVertexMemFlags\n");
        t->vertexWriteTest = allocate(t, s->generalHeap, 4, 2, o->vertexWriteTestFlags, "KOPEVertxWrTstFlgs");
    }
    /* Both reserves are held until this point, so the buffer sets had to fit beside the pixel
       shader reserve, and the write-test buffers beside both. An entry is NULL when its option is
       off; otherwise the device mapping goes before the memory. */
    KSXSRV_MEMDESC reserves[2] = {pixelShaderReserve, parameterReserve};
    for (unsigned i = 0; i < 2; i++) {
        if (reserves[i] != NULL) {
            (void)KSXSRVReleaseDeviceMapping(reserves[i]);
            (void)KSXSRVFreeDeviceMem(reserves[i]);
        }
    }
}

/* ---- One frame ---------------------------------------------------------------------------- */

static uint32_t every(uint32_t n, uint32_t counter) { return n != 0 && counter % n == n - 1; }

/* Only waits; the fence stays in the buffer, so waiting again at teardown is allowed. */
static void qtt_BufferWaitForOp(QTT_BUFFER *b) { qtt_FenceWait(b->fence, "qtt_BufferWaitForOp"); }

/* Where this frame renders: the thread's back buffer when blitting (which holds just this
 * cell, so the blit places it), else the cell of the acquired surface. */
static void choose_target(QTT_THREAD_STATE *t)
{
    const QTT_OPTIONS *o = t->options;
    QTT_SHARED_DATA *s = t->shared;
    QTT_TARGET *target = &t->target;
    /* Cleared for each frame, so the compression mode is 0 until write_frame_programs fills it in. */
    memset(target, 0, sizeof *target);
    target->width = s->renderWidth;
    target->height = s->renderHeight;
    target->pixelFormat = s->drawable.pixelFormat;
    if (o->blit) {
        target->address = t->apsBackBufferMemInfo[t->backBufferIndex]->devVAddr;
        target->pitchPixels = s->renderWidth;
        /* The back buffer's fence moves to the present fence. */
        qtt_FenceRelease(&t->presentFence, "qtt_PerThread");
        /* Moving the handle keeps a single owner for it. The emptied slot is filled again by
           present once this frame's fence is known. */
        t->presentFence = t->ahBackBufferFence[t->backBufferIndex];
        t->ahBackBufferFence[t->backBufferIndex] = KSXSRV_NO_FENCE;
    } else {
        /* The surface stride is in bytes and the pitch in pixels: 5120 bytes at 4 bytes per pixel
           is a pitch of 1280. */
        target->pitchPixels = t->surface.stride / s->bytesPerPixel;
        /* Whole rows of cells are skipped first, then cells within the row. For cell (1, 1) of 640
           x 480 with a pitch of 1280 and 4 bytes per pixel, the offset is (640 + 1280 * 480) * 4 =
           2460160 bytes. */
        target->address = t->surface.memDesc->devVAddr +
                          ((uint64_t)t->data->cellX * s->renderWidth +
                           (uint64_t)target->pitchPixels * t->data->cellY * s->renderHeight) *
                              s->bytesPerPixel;
    }
}

/* The target has the size of one cell, not of the whole surface, so it can serve whichever surface
   or back buffer a frame renders to. render calls this when no target exists. */
static void add_render_target(QTT_THREAD_STATE *t)
{
    QTT_SHARED_DATA *s = t->shared;
    s->log("Adding render target, %ux%u pixels\n", s->renderWidth, s->renderHeight);
    QNT_RENDER_TARGET_DESC desc;
    memset(&desc, 0, sizeof desc);
    desc.globalPB = s->globalPB;
    desc.syncPrimContext = s->syncPrimContext;
    desc.devMemContext = s->devMemContext;
    desc.event = s->globalEvent;
    desc.width = s->renderWidth;
    desc.height = s->renderHeight;
    desc.layersAndSamples = QNT_RENDER_TARGET_LAYERS_AND_SAMPLES;
    desc.viewCount = 1;
    s->check(QNTAddRenderTarget(s->connection, &desc, &t->renderTarget));
}

/* Fills the fragment buffers of the current set from the start, so render must have reset those
   buffers and waited for their fences. It also needs the target that choose_target picked, and it
   leaves its results in t->state and t->triangleProgram. */
static void write_frame_programs(QTT_THREAD_STATE *t)
{
    const QTT_OPTIONS *o = t->options;
    QTT_BUFFER_SET *set = &t->sets[t->setIndex];
    QTT_BUFFER *fragmentCode = &set->buffers[QTT_FRAGMENT_CODE];
    QTT_BUFFER *fragmentPDS = &set->buffers[QTT_FRAGMENT_PDS];
    QTT_WRITER_FLAGS flags = {o->debugProgramAddresses, 0};
    if (qtt_HwrDue(t, QTT_HWR_UNIT_PBE))
        flags.hwrDue |= QTT_HWR_PBE;
    if (qtt_HwrDue(t, QTT_HWR_UNIT_PS))
        flags.hwrDue |= QTT_HWR_PS;
    /* main checked the mode (0-4) when it opened the display. */
    t->target.fbc = o->fbcMode;
    /* Cleared before the writers run, because each of them fills in only its own part of the
       state. */
    memset(&t->state, 0, sizeof t->state);

    qtt_BufferAlign16(fragmentCode);
    qtt_BufferAlign16(fragmentPDS);
    /* The end-of-tile writer has to come first: it fills t->pixelEvent, whose words the
       pixel-event writer then builds into its program. Both cursors are aligned again between
       programs, since a program may end at any offset. */
    qtt_WriteEOTProgram(set, &t->target, &t->pixelEvent, &t->state, &flags);
    qtt_BufferAlign16(fragmentCode);
    qtt_BufferAlign16(fragmentPDS);
    qtt_WritePixelEventProgram(set, &t->pixelEvent, &t->state, &flags);
    qtt_BufferAlign16(fragmentCode);
    qtt_BufferAlign16(fragmentPDS);
    qtt_WriteBackgroundPixelShader(set, &t->target, &t->state, &flags);
    qtt_BufferAlign16(fragmentCode);
    qtt_BufferAlign16(fragmentPDS);
    qtt_WritePrimaryPixelCode(set, o->gouraud ? 1 : 0, t->triangleProgram, &flags);
}

/* Four new vertex data buffers in place of the old ones, which are freed after. */
static void reallocate_vertex_buffers(QTT_THREAD_STATE *t)
{
    t->shared->log("Freeing and re-allocating vertex buffers\n");
    /* The copies keep each buffer's name and fence while allocate_vertex_data gives them new
       memory. All the old buffers are still allocated during that loop, so a new one cannot land
       on an address in use; only the second loop frees the old ones and installs the copies. */
    QTT_BUFFER fresh[QTT_BUFFER_SET_COUNT];
    for (uint32_t i = 0; i < QTT_BUFFER_SET_COUNT; i++) {
        fresh[i] = t->sets[i].buffers[QTT_VERTEX_DATA];
        allocate_vertex_data(t, &fresh[i], i);
    }
    for (uint32_t i = 0; i < QTT_BUFFER_SET_COUNT; i++) {
        free_buffer(&t->sets[i].buffers[QTT_VERTEX_DATA]);
        t->sets[i].buffers[QTT_VERTEX_DATA] = fresh[i];
    }
}

static void render(QTT_THREAD_STATE *t, uint32_t triangleCount)
{
    const QTT_OPTIONS *o = t->options;
    QTT_SHARED_DATA *s = t->shared;
    QTT_BUFFER_SET *set = &t->sets[t->setIndex];
    if (o->debugSurfaceAddresses)
        printf("Render Address:0x%010llX\n", (unsigned long long)t->target.address);
    /* This set may still be in use from its last turn, so the fence of each buffer is waited for
       before write_frame_programs writes a byte into it. */
    for (unsigned r = 0; r < QTT_BUFFER_ROLE_COUNT; r++) {
        qtt_BufferReset(&set->buffers[r]);
        qtt_BufferWaitForOp(&set->buffers[r]);
    }
    write_frame_programs(t);
    /* NULL on the first rendered frame and again after a removal below, so the target is made on
       demand, before the draw that needs it. */
    if (t->renderTarget == NULL)
        add_render_target(t);
    if (!o->noTriangles)
        qtt_DrawTriangles(t, triangleCount);

    /* Comes after the draw and frees the vertex data without a fence wait, which sets up the race
       that this lockup option simulates. */
    if (every(o->hwrPeriod[QTT_HWR_UNIT_VSPDSFETCH_RACE], t->frameCounter))
        reallocate_vertex_buffers(t);
    if (every(o->removeTargetEvery, t->frameCounter) && t->renderTarget != NULL) {
        s->log("Removing render target\n");
        s->check(QNTRemoveRenderTarget(s->connection, t->renderTarget));
        t->renderTarget = NULL;
    }
    /* The present slot gets its own copy of the kick fence, so each of the two can be released
       without affecting the other. The fence that choose_target put there is dropped at this
       point. */
    replace_with_duplicate(&t->presentFence, t->kickFence);
    if (o->softwareOperation)
        qtt_FenceWait(t->presentFence, "qtt_PerThread");
}

/* Copies the back buffer's rows into the cell of the surface, one surface stride apart. */
static void software_blit(QTT_THREAD_STATE *t)
{
    QTT_SHARED_DATA *s = t->shared;
    /* The copy reads what the render writes: it must have ended. */
    qtt_FenceWait(t->presentFence, "qtt_PerThread");
    void *destination = NULL, *source = NULL;
    s->log("Acquire CPU mapping for hDestMemDesc\n");
    s->check(KSXSRVAcquireCPUMapping(t->surface.memDesc, &destination));
    s->log("Acquire CPU mapping for hSrcMemDesc\n");
    KSXSRV_MEMDESC back = t->apsBackBufferMemInfo[t->backBufferIndex];
    s->check(KSXSRVAcquireCPUMapping(back, &source));
    const size_t rowBytes = (size_t)s->renderWidth * s->bytesPerPixel;
    /* The surface's stride steps over rows and the cell's packed row size steps over columns,
       giving the same place that choose_target computes for direct rendering: cell (1, 1) of 640 x
       480 with a 5120-byte stride starts at 480 * 5120 + 2560 = 2460160. */
    uint8_t *to = (uint8_t *)destination + (size_t)t->data->cellY * s->renderHeight * t->surface.stride +
                  (size_t)t->data->cellX * rowBytes;
    const uint8_t *from = source;
    for (uint32_t y = 0; y < s->renderHeight; y++)
        memcpy(to + (size_t)y * t->surface.stride, from + y * rowBytes, rowBytes);
    s->check(KSXSRVReleaseCPUMapping(back));
    s->check(KSXSRVReleaseCPUMapping(t->surface.memDesc));
}

static void present(QTT_THREAD_STATE *t, uint32_t serialise)
{
    const QTT_OPTIONS *o = t->options;
    QTT_SHARED_DATA *s = t->shared;
    if (!o->blit) {
        /* Nothing waits for it: every thread gives its present fence up. */
        qtt_FenceRelease(&t->presentFence, "qtt_PerThread");
        /* Thread 0 alone presents, so the surface goes out once and not once per grid cell. */
        if (t->data->index == 0)
            s->check(ramk_DisplayWindowDrawablePresent(s->hDisplayContext, s->hWindowDrawable, t->acquired, NULL));
        return;
    }
    if (t->data->index != 0)
        return;
    if (o->blitSoftware) {
        software_blit(t);
    } else {
        QTT_PRESENT_BLIT blit;
        memset(&blit, 0, sizeof blit);
        blit.transferContext = s->transferContext;
        blit.displayContext = s->hDisplayContext;
        blit.surface = &t->surface;
        blit.surfaceBuffer = t->acquired;
        blit.backBuffer = t->apsBackBufferMemInfo[t->backBufferIndex];
        /* The back buffer holds only this cell, so the cell's position on the surface is applied
           here, in pixels. */
        blit.dstX = t->data->cellX * s->renderWidth;
        blit.dstY = t->data->cellY * s->renderHeight;
        blit.width = s->renderWidth;
        blit.height = s->renderHeight;
        blit.use2DCore = o->blit2D;
        blit.noTransfer = o->noTransfer;
        blit.lock = s->topLevelLock;
        blit.hwrBlitDue = qtt_HwrDue(t, QTT_HWR_UNIT_BLIT);
        /* The previous blit fence goes to the blit, which destroys it. */
        const KSXSRV_FENCE previous = t->blitFence;
        t->blitFence = KSXSRV_NO_FENCE;
        /* On return t->blitFence holds the fence for this blit. Clearing the slot beforehand
           matters because the blit now owns the previous handle, and releasing it here as well
           would destroy it twice. */
        qtt_PresentBlit(&blit, t->presentFence, previous, &t->blitFence);
        if (serialise)
            qtt_FenceWait(t->blitFence, "qtt_PerThread");
    }
    /* The present fence now guards the back buffer until its next render. */
    qtt_FenceRelease(&t->ahBackBufferFence[t->backBufferIndex], "qtt_PerThread");
    t->ahBackBufferFence[t->backBufferIndex] = t->presentFence;
    t->presentFence = KSXSRV_NO_FENCE;
    /* Moves on only after the fence was stored under the old index. With 3 present buffers the
       index runs 0, 1, 2, 0. */
    t->backBufferIndex = (t->backBufferIndex + 1) % o->presentBufferCount;
    s->check(ramk_DisplayWindowDrawablePresent(s->hDisplayContext, s->hWindowDrawable, t->acquired, NULL));
}

static uint32_t escape_pressed(const QTT_THREAD_STATE *t)
{
    if (!ramk_key_pressed('x'))
        return 0;
    printf("%s Escape detected before frame number %u\n", t->prefix, t->frameNumber);
    return 1;
}

/* Runs the frame loop; returns the number of frames run. */
static uint32_t frame_loop(QTT_THREAD_STATE *t)
{
    const QTT_OPTIONS *o = t->options;
    QTT_SHARED_DATA *s = t->shared;
    while (t->frameCounter < o->frames) {
        /* The key is polled once per frame. Without a sleep that happens here; with one it happens
           after the sleep at the bottom, so a key pressed meanwhile ends the run before another
           frame starts. */
        if (o->sleepMs == 0 && escape_pressed(t))
            break;
        /* This is a plain modulo, unlike the periods passed to `every`, where 0 means off.
           statusFrequency must therefore not be 0, and neither may framesPerRotation below. */
        if (t->frameCounter % o->statusFrequency == 0)
            printf("%sFrame number %u\n", t->prefix, t->frameNumber);
        const uint32_t triangleCount = qtt_TriangleCount(o, t->phase);

        t->acquired = ramk_DisplayWindowDrawableAcquire(s->hDisplayContext, s->hWindowDrawable, &t->surface);
        RAMK_CHECK_RESOURCE(t->acquired, SOURCE_PATH);
        /* The shared record is reached by every render thread, hence the atomic store. */
        atomic_store(&s->lastSurface, t->surface.memDesc);
        choose_target(t);

        /* With rendering turned off the opening frames are still drawn: frame 0 regardless, the
           first bufferCount frames, and when blitting the first presentBufferCount frames, so that
           the back buffers get contents before they are shown again and again. */
        const uint32_t rendered = !o->noRender || t->frameCounter < o->bufferCount ||
                                  (o->blit && t->frameCounter < o->presentBufferCount) || t->frameCounter == 0;
        if (rendered)
            render(t, triangleCount);

        /* Either period serialises the frame. A period of 4 picks counters 3, 7, 11; a period of 1
           picks each frame and 0 picks none. The kick is waited for here, and present also waits
           for a hardware blit. */
        const uint32_t serialise = every(o->serialiseEvery, t->frameCounter) || every(o->bitmapEvery, t->frameCounter);
        if (serialise) {
            qtt_FenceWait(t->kickFence, "qtt_PerThread");
            qtt_FenceRelease(&t->kickFence, "qtt_PerThread");
            if (t->frameCounter + 1 == o->frames)
                atomic_store(&t->data->options->noWait, 1);
        }
        present(t, serialise);
        /* The drawable goes back only after present has used it; each turn of the loop pairs one
           acquire with one release. */
        s->check(ramk_DisplayWindowDrawableRelease(s->hDisplayContext, s->hWindowDrawable, t->acquired));

        if (every(o->pauseEvery, t->frameCounter)) {
            puts(o->pauseMessage);
            (void)getchar();
        }
        if (every(o->timingFrequency, t->frameCounter)) {
            uint32_t now;
            ramk_time_ms(&now);
            /* Unsigned subtraction stays right when the millisecond counter wraps. For 60 frames
               in 1000 ms the line shows 60 * 1000 / 1000 = 60.000, and an interval too short to
               measure shows 0 instead of dividing by it. */
            const uint32_t ms = now - t->lastTimingTime;
            printf("%s(Frame %u) Elapsed time for last %u frames: %ums FPS: %.3f\n", t->prefix, t->frameNumber,
                   o->timingFrequency, ms, ms != 0 ? o->timingFrequency * 1000.0 / ms : 0.0);
            t->lastTimingTime = now;
        }

        t->setIndex = (t->setIndex + 1) % QTT_BUFFER_SET_COUNT;
        /* frameNumber begins at the configured start frame and is used for messages, whereas
           frameCounter begins at 0 and drives the periods and the end of the run. */
        t->frameNumber++;
        t->frameCounter++;
        /* Computed after the counter has moved on, so the delay below and the next triangle count
           both belong to the coming frame. */
        t->phase = t->frameCounter % o->framesPerRotation;
        /* Leaving here skips the delays after the last frame, which would otherwise count towards
           the total time. */
        if (t->frameCounter >= o->frames)
            break;
        const uint32_t us = qtt_BlendSleepUs(o->sleepUs, o->sleepUs2, qtt_RotationBlend(o, t->phase));
        if (us != 0)
            ramk_wait_us(us);
        if (o->sleepMs != 0) {
            ramk_sleep_ms(o->sleepMs);
            if (escape_pressed(t))
                break;
        }
    }
    return t->frameCounter;
}

/* ---- Teardown ----------------------------------------------------------------------------- */

static void free_memory(KSXSRV_MEMDESC *memDesc)
{
    /* A NULL handle is skipped, so tear_down can pass memory whose option was off. Clearing the
       handle makes a second call harmless. */
    if (*memDesc != NULL)
        (void)KSXSRVFreeDeviceMemMIW(*memDesc);
    *memDesc = NULL;
}

/* Undoes set_up once the frame loop has ended. Calls that return an error code for the render
   target and timeline are checked, while failures to free memory are ignored. */
static void tear_down(QTT_THREAD_STATE *t)
{
    const QTT_OPTIONS *o = t->options;
    QTT_SHARED_DATA *s = t->shared;
    free_memory(&t->pixelWriteTest);
    free_memory(&t->vertexWriteTest);
    if (t->renderTarget != NULL) {
        s->log("Attempt to remove render target\n");
        s->check(QNTRemoveRenderTarget(s->connection, t->renderTarget));
        t->renderTarget = NULL;
    } else {
        s->log("Render target already destroyed\n");
    }
    free_memory(&t->indexBuffer);
    free_memory(&t->largeCaptureBuffer);
    for (uint32_t i = 0; i < QTT_BUFFER_SET_COUNT; i++) {
        for (unsigned r = 0; r < QTT_BUFFER_ROLE_COUNT; r++) {
            QTT_BUFFER *b = &t->sets[i].buffers[r];
            /* The order matters: the fence says when the hardware has finished with the buffer, so
               it is waited for before the memory goes and is released last. */
            qtt_BufferWaitForOp(b);
            free_buffer(b);
            qtt_FenceRelease(&b->fence, "qtt_DeinitialiseBuffer");
        }
    }
    if (KSXSRVTimelineDestroyI(t->timeline) != KSXSRV_OK)
        ramk_error_exit("qtt_PerThread", SOURCE_PATH, __LINE__);
    qtt_FenceRelease(&t->presentFence, "qtt_PerThread");
    if (o->blit) {
        /* A hardware blit reads from a back buffer, so the last one must have finished before the
           loop below frees them. */
        qtt_FenceWait(t->blitFence, "qtt_PerThread");
        qtt_FenceRelease(&t->blitFence, "qtt_PerThread");
        for (uint32_t i = 0; i < o->presentBufferCount; i++) {
            qtt_FenceRelease(&t->ahBackBufferFence[i], "qtt_PerThread");
            free_memory(&t->apsBackBufferMemInfo[i]);
        }
        free(t->ahBackBufferFence);
        free(t->apsBackBufferMemInfo);
    }
}

/* Thread entry point. The argument must be a QTT_THREAD_DATA whose options and shared data outlive
   the thread; the state allocated here is private to it and freed on both ways out. The return
   value is NULL in either case. */
void *qtt_PerThread(void *threadData)
{
    QTT_THREAD_DATA *data = threadData;
    QTT_THREAD_STATE *t = calloc(1, sizeof *t);
    RAMK_CHECK_MEMORY(t, SOURCE_PATH);
    t->data = data;
    t->options = data->options;
    t->shared = data->shared;
    set_up(t);

    /* The clock starts after set_up and stops before tear_down, so the totals cover the frames and
       the closing wait but not allocation or freeing. */
    ramk_time_ms(&t->startTime);
    t->lastTimingTime = t->startTime;
    t->frameNumber = t->options->startFrame;
    const uint32_t framesRun = frame_loop(t);

    /* The last kick: waited for unless told not to, given up either way. */
    if (framesRun > 0 && !atomic_load(&t->data->options->noWait))
        qtt_FenceWait(t->kickFence, "qtt_PerThread");
    qtt_FenceRelease(&t->kickFence, "qtt_PerThread");
    uint32_t endTime;
    ramk_time_ms(&endTime);
    /* Without cleanup only the state record is freed: device memory and the timeline stay as they
       are, and the summary below is not printed. */
    if (t->options->noCleanup) {
        free(t);
        return NULL;
    }
    tear_down(t);

    const uint32_t total = endTime - t->startTime;
    printf("\n%sTotal time: %ums\n", t->prefix, total);
    /* A key press before the first frame leaves framesRun at 0, which must not become a divisor.
       For 60 frames in 1000 ms the mean is 16.667 ms, printed as 16667us and 60.0 FPS. */
    if (framesRun > 0) {
        const double meanMs = (double)total / framesRun;
        printf("%sMean time per frame: %1.0fus\n", t->prefix, meanMs * 1000.0);
        printf("%sFPS: %2.1f\n\n", t->prefix, 1.0 / (meanMs * 0.001));
    }
    free(t);
    return NULL;
}
