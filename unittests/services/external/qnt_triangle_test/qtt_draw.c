/* One frame's geometry and kicks: the triangle count, the vertices of each triangle style,
 * the VDM draws and the TA/3D kicks with their fences and reset check. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qtt_thread_state.h"

/* Builds and submits the work of one frame. qtt_TriangleCount picks the number of triangles, then
   qtt_DrawTriangles writes vertices, shader programs, draws and control stream into the buffer set
   chosen by t->setIndex and submits them, in one kick or in one per triangle. Vertex data, index
   offset and control stream run on from kick to kick, so the write order decides which vertices a
   draw picks up. After each kick its fence is duplicated into the set's buffers, and the render
   context is asked whether it was reset. */
#define SOURCE_PATH "unittests/services/external/qnt_triangle_test/qtt_draw.c"
#define PI_F 3.14159265358979f

/* A lockup falls on the last frame of each period: period 3 gives frames 2, 5 and 8, period 1
   gives every frame. Period 0 switches the unit off, and testing it first also keeps the modulo
   from dividing by zero. */
uint32_t qtt_HwrDue(const QTT_THREAD_STATE *t, QTT_HWR_UNIT unit)
{
    const uint32_t period = t->options->hwrPeriod[unit];
    return period != 0 && t->frameCounter % period == period - 1;
}

/* A triangle wave over the rotation: 1 at phase 0, 0 at the half turn, then back up towards 1.
   With 200 frames per rotation, phase 50 gives |50 - 100| / 100 = 0.5. framesPerRotation must not
   be 0, which the option parser ensures. */
float qtt_RotationBlend(const QTT_OPTIONS *o, uint32_t phase)
{
    const float half = (float)o->framesPerRotation / 2.0f;
    return fabsf(((float)phase - half) / half);
}

uint32_t qtt_TriangleCount(const QTT_OPTIONS *o, uint32_t phase)
{
    const uint32_t tpf = o->trianglesPerFrame, tpf2 = o->trianglesPerFrame2;
    if (o->randomiseTriangles) {
        /* The random count lies above the smaller limit and reaches up to the larger: 4 and 10
           give 5 to 10. Equal limits would make that range empty and the modulo zero, so they draw
           from 1 to the limit instead. Both limits being 0 is refused by the parser. */
        const uint32_t lo = tpf < tpf2 ? tpf : tpf2, hi = tpf < tpf2 ? tpf2 : tpf;
        if (lo == hi)
            return 1 + (uint32_t)rand() % hi;
        return lo + 1 + (uint32_t)rand() % (hi - lo);
    }
    const float t = qtt_RotationBlend(o, phase);
    /* Phase 0 gives tpf and the half turn gives tpf2, with 0.5 added to round to the nearest
       count. For tpf 4, tpf2 10 and t 0.5 the sum is 5 + 2 + 0.5 = 7.5, so 7 triangles. */
    return (uint32_t)floorf((1.0f - t) * (float)tpf2 + t * (float)tpf + 0.5f);
}

static void write_vertex(QTT_BUFFER *vertices, float x, float y, const float colour[3])
{
    /* Each vertex takes eight floats, 32 bytes: four for the position, then red, green, blue and a
       final 1. Callers rely on this fixed size, since draws find vertices by index. */
    const float v[8] = {x, y, 1.0f, 1.0f, colour[0], colour[1], colour[2], 1.0f};
    for (unsigned i = 0; i < 8; i++)
        qtt_BufferWriteFloat(vertices, v[i]);
}

static void qtt_WriteBackgroundTriangle(QTT_THREAD_STATE *t)
{
    QTT_BUFFER *vertices = &t->sets[t->setIndex].buffers[QTT_VERTEX_DATA];
    const float *bg = t->options->backgroundColour;
    const float w = (float)t->target.width, h = (float)t->target.height;
    /* A right triangle with legs of twice the target's width and height covers the whole target:
       the far corner (w, h) lies exactly on its long side. One triangle thus does the work of a
       rectangle. */
    write_vertex(vertices, 0, 0, bg);
    write_vertex(vertices, 2 * w, 0, bg);
    write_vertex(vertices, 0, 2 * h, bg);
}

static void style5_vertex(QTT_BUFFER *vertices, uint32_t width, uint32_t height)
{
    float colour[3];
    /* Colour is drawn from rand() before x and y. Changing the order or number of draws changes
       the picture a given seed produces. */
    for (unsigned c = 0; c < 3; c++)
        colour[c] = (float)rand() * 4.656613e-10f;
    /* Positions run from 1 to width and from 1 to height, so neither may be 0. */
    const float x = (float)(1 + (uint32_t)rand() % width);
    const float y = (float)(1 + (uint32_t)rand() % height);
    write_vertex(vertices, x, y, colour);
}

/* Triangles `first` to `last` (counted from 1) of a frame of `count`, last one first. */
static void qtt_WriteVerticesToVertexDataBuffer(QTT_THREAD_STATE *t, uint32_t first, uint32_t last, uint32_t count)
{
    const QTT_OPTIONS *o = t->options;
    QTT_BUFFER *vertices = &t->sets[t->setIndex].buffers[QTT_VERTEX_DATA];
    const uint32_t width = t->target.width, height = t->target.height;
    const uint32_t style = o->triangleStyle;
    /* Styles 2 and 3 divide the full turn by n. With n of 1 or 2 a wedge would collapse to a line
       and the star's cosine would be negative or near zero, so n is at least 3. It comes from the
       whole frame's count, not from this call's range, so a figure split over several kicks keeps
       its shape. */
    const float n = (float)((style == 2 || style == 3) && count < 3 ? 3 : count);
    const float blend = qtt_RotationBlend(o, t->phase);
    const float rotation = 2.0f * PI_F * (float)t->phase / (float)o->framesPerRotation;
    const float cx = (float)width / 2.0f, cy = (float)height / 2.0f;
    const uint32_t small = width < height ? width : height;
    const float radius = (float)(small / 2);
    static const float kWhite[3] = {1, 1, 1}, kBlack[3] = {0, 0, 0};

    float timeColour[3];
    /* The colour swings from vertexColour at phase 0 to vertexColour2 at the half turn and back. */
    for (unsigned c = 0; c < 3; c++)
        timeColour[c] = o->vertexColour2[c] * (1.0f - blend) + o->vertexColour[c] * blend;

    /* The test for 0 ends the loop even if first is 0, where the unsigned i would otherwise wrap
       round. */
    for (uint32_t i = last; i >= first && i != 0; i--) {
        const float f = (float)(i - 1) / n;
        float colour0[3];
        /* Triangle 1 has the pure time colour and later ones move towards vertexColour3 without
           reaching it: with 4 triangles f is 0, 0.25, 0.5 and 0.75. */
        for (unsigned c = 0; c < 3; c++)
            colour0[c] = timeColour[c] * (1.0f - f) + o->vertexColour3[c] * f;
        float x[3], y[3];
        switch (style) {
        case 1: {
            /* An equilateral triangle looks the same after a third of a turn, so the copies are
               spread over 120 degrees: 4 triangles sit 30 degrees apart. */
            const float a = rotation - 2.0f * PI_F * f / 3.0f;
            for (unsigned v = 0; v < 3; v++) {
                x[v] = cosf(a + 2.0f * PI_F * (float)v / 3.0f) * radius + cx;
                y[v] = sinf(a + 2.0f * PI_F * (float)v / 3.0f) * radius + cy;
            }
            break;
        }
        case 2: {
            /* Wedges around the centre: the next triangle's angle is 2 pi / n lower, so its third
               corner meets this one's second and the fan closes. */
            const float a = rotation - 2.0f * PI_F * f;
            x[0] = cx, y[0] = cy;
            x[1] = cosf(a) * radius + cx, y[1] = sinf(a) * radius + cy;
            x[2] = cosf(a + 2.0f * PI_F / n) * radius + cx, y[2] = sinf(a + 2.0f * PI_F / n) * radius + cy;
            break;
        }
        case 3: {
            const float a = rotation - 2.0f * PI_F * f, h = PI_F / n;
            /* Dividing by the cosine puts the middle of the spike's base at about half the radius.
               For radius 240 and n 4 that is 120 / 0.7071, cut to 169. Neighbouring spikes share a
               base corner. */
            const float inner = truncf(radius / 2.0f / cosf(h));
            x[0] = cosf(a) * radius + cx, y[0] = sinf(a) * radius + cy;
            x[1] = cosf(a - h) * inner + cx, y[1] = sinf(a - h) * inner + cy;
            x[2] = cosf(a + h) * inner + cx, y[2] = sinf(a + h) * inner + cy;
            break;
        }
        case 4: {
            const float a = rotation - 2.0f * PI_F * f;
            /* The triangle's centre circles at distance q while its corners keep fixed offsets of
               length q, so it orbits without turning and stays within 2q of the middle. */
            const float q = (float)(small / 4);
            const float mx = cx + cosf(a) * q, my = cy + sinf(a) * q;
            x[0] = mx + q, y[0] = my;
            x[1] = mx - 0.50000006f * q, y[1] = my + 0.8660254f * q;
            x[2] = mx - 0.4999999f * q, y[2] = my - 0.86602545f * q;
            break;
        }
        case 5:
            for (unsigned v = 0; v < 3; v++)
                style5_vertex(vertices, width, height);
            /* The three vertices are already written, so the shared writes below must be skipped. */
            continue;
        default:
            printf("ERROR: Unknown triangle style %u\n", style);
            ramk_error_exit("qtt_WriteVerticesToVertexDataBuffer", SOURCE_PATH, __LINE__);
        }
        write_vertex(vertices, x[0], y[0], colour0);
        write_vertex(vertices, x[1], y[1], kWhite);
        write_vertex(vertices, x[2], y[2], kBlack);
    }
}

static const char *reset_reason_text(uint32_t reason)
{
    switch (reason) {
    case 1: return "Guilty of lockup";
    case 2: return "Innocent reset during lockup";
    case 3: return "Guilty of overrunning";
    case 4: return "Innocent reset while another DM overran";
    default: return "Invalid reason!";
    }
}

static void check_reset(QTT_THREAD_STATE *t)
{
    uint32_t reason = 0, frame = 0;
    const KSXSRV_ERROR error =
        QNTGetLastRenderContextResetReason(t->shared->connection, t->shared->renderContext, &reason, &frame);
    if (error != KSXSRV_OK) {
        printf("qtt_DrawTriangles: QNTGetLastRenderContextResetReason failed (%d)\n", (int)error);
        ramk_fail_if_error_quietI(error);
    }
    /* Reason 0 means no reset. Any other value raises the shared error flag and lets this function
       return normally. */
    if (reason != 0) {
        printf("qtt_DrawTriangles: Render Context has been reset on frame %d (%s)\n", (int)frame,
               reset_reason_text(reason));
        atomic_store(&t->shared->errorFlag, 1);
    }
}

/* Every buffer of the set keeps its own duplicate of the kick fence, so a later frame that
 * reuses the set waits for this kick; a buffer without a fence takes one too. */
static void qtt_AttachDevMemBufferSync(QTT_THREAD_STATE *t)
{
    QTT_BUFFER_SET *set = &t->sets[t->setIndex];
    for (unsigned r = 0; r < QTT_BUFFER_ROLE_COUNT; r++) {
        QTT_BUFFER *b = &set->buffers[r];
        qtt_FenceRelease(&b->fence, "qtt_AttachDevMemBufferSync");
        /* The old fence is released before this test, so without a kick fence the buffer is not
           given a new one. */
        if (t->kickFence == KSXSRV_NO_FENCE)
            continue;
        if (KSXSRVFenceDupI(t->kickFence, &b->fence) != KSXSRV_OK) {
            printf("%s: cannot duplicate the kick fence\n", b->name);
            ramk_error_exit("qtt_AttachDevMemBufferSync", SOURCE_PATH, __LINE__);
        }
    }
}

void qtt_DrawTriangles(QTT_THREAD_STATE *t, uint32_t triangleCount)
{
    const QTT_OPTIONS *o = t->options;
    QTT_SHARED_DATA *s = t->shared;
    QTT_BUFFER_SET *set = &t->sets[t->setIndex];
    QTT_BUFFER *vdm = &set->buffers[QTT_VDM_CONTROL_STREAM];
    /* A frame of no triangles still draws its background in one kick. */
    const uint32_t kickCount = o->multipleKicks && triangleCount > 0 ? triangleCount : 1;
    /* The frame's buffers were reset: the vertex data's write position is its start. */
    uint64_t vertexBase;
    qtt_BufferDevAddr(&set->buffers[QTT_VERTEX_DATA], &vertexBase);
    const uint64_t indexBase = t->indexBuffer->devVAddr;
    uint32_t indexOffset = 0;       /* in indices */
    /* Synchronisation needs a single thread, and noSyncObject turns it off only when not blitting.
       The product is taken in 64 bits because 65536 x 65536 would wrap to 0. */
    const uint32_t useSync = (uint64_t)o->threadGridX * o->threadGridY == 1 && !(o->noSyncObject && !o->blit);

    QTT_WRITER_FLAGS flags = {o->debugProgramAddresses, 0};
    if (qtt_HwrDue(t, QTT_HWR_UNIT_VS))
        flags.hwrDue |= QTT_HWR_VS;
    if (qtt_HwrDue(t, QTT_HWR_UNIT_VSPDSFETCH))
        flags.hwrDue |= QTT_HWR_VSPDSFETCH;

    for (uint32_t k = 0; k < kickCount; k++) {
        if (o->kickSleepMs != 0)
            ramk_sleep_ms(o->kickSleepMs);
        uint32_t first = 1, last = triangleCount;
        if (o->multipleKicks && triangleCount > 0) {
            s->log("Triangle number %u\n", triangleCount - 1 - k);
            /* One triangle per kick, highest first: with 5 triangles, kick 0 draws number 5 and
               kick 4 number 1. This is the order a single kick writes them in, so the vertex
               layout is the same either way. */
            first = last = triangleCount - k;
        }
        const uint32_t kickTriangles = triangleCount > 0 ? last - first + 1 : 0;
        uint64_t vdmStart;
        /* Taken before this kick writes its control stream, so it marks where the kick's own part
           begins. */
        qtt_BufferDevAddr(vdm, &vdmStart);

        qtt_WritePPPStateWords(set, t->triangleProgram);
        if (k == 0)
            qtt_WriteBackgroundTriangle(t);
        if (kickTriangles > 0)
            qtt_WriteVerticesToVertexDataBuffer(t, first, last, triangleCount);
        qtt_WriteVertexShaderProgram(set, vertexBase, &flags);
        if (k == 0) {
            qtt_WriteIndexedDraw(set, indexBase + 2u * indexOffset, 1);
            indexOffset += 3;
        }
        indexOffset = qtt_WriteIndexedDraws(set, indexBase, indexOffset, kickTriangles, o->drawCallsPerKick);
        qtt_WriteVDMControlStream(set, t->target.width, t->target.height, k + 1 < kickCount);
        qtt_WriteStateUpdateProgram(set, &t->state);

        QTT_WRITER_FLAGS kickFlags = flags;
        /* Here the mask is replaced, not extended: the kick setup sees just the VDM bit, while the
           program writers above got just the two vertex shader bits. */
        kickFlags.hwrDue = qtt_HwrDue(t, QTT_HWR_UNIT_VDM) ? QTT_HWR_VDM : 0;
        QTT_KICK_INPUTS in;
        memset(&in, 0, sizeof in);
        in.renderContext = (uint64_t)(uintptr_t)s->renderContext;
        in.renderTarget = (uint64_t)(uintptr_t)t->renderTarget;
        in.perThreadRecord = (uint64_t)(uintptr_t)t;
        in.vdmStart = vdmStart;
        in.frameNumber = t->frameNumber;
        in.firstKick = k == 0;
        in.lastKick = k + 1 == kickCount;
        in.maxPending3D = o->maxPending3D;
        in.presentFence = t->presentFence;
        in.useSync = useSync;
        memset(t->kick, 0, sizeof t->kick);
        KSXSRV_FENCE waitFence = qtt_SetupTAKick(t->kick, &in, &t->state, &kickFlags);

        uint64_t displayAddress = 0;
        uint32_t displayIndex = 0;
        if (!o->blit && (uint64_t)o->threadGridX * o->threadGridY == 1)
            ramk_fail_if_error_quietI(
                ramk_DisplayHelperKickTA(s->hDisplayContext, t->acquired, &displayAddress, &displayIndex));
        /* The previous kick's fence is replaced by this kick's: the buffers hold their own. */
        qtt_FenceRelease(&t->kickFence, "qtt_DrawTriangles");
        QNT_KICK_TA_RESULT result = {KSXSRV_NO_FENCE};
        ramk_fail_if_error_quietI(QNTKickTA(s->connection, t->kick, &result, t->timeline, displayAddress, displayIndex));
        t->kickFence = result.fence;
        /* The record carries the wait fence's handle, so it can be released only after the kick
           has been submitted. */
        qtt_FenceRelease(&waitFence, "qtt_SetupTAKick");
        qtt_AttachDevMemBufferSync(t);
        check_reset(t);
    }
}
