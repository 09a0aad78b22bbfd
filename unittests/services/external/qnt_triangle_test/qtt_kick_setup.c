/* The TA/3D kick record: where this program puts the frame's addresses and state. */
#include <stdio.h>
#include <string.h>

#include "qtt_writers.h"
#include "srv_unittest_utils.h"

/* Fills the byte record that QNTKickTA receives, storing addresses, state words and limits at
   fixed offsets. Beforehand it merges the present fence into a wait fence when synchronisation is
   on, and it returns that fence to the caller, who must release it after the kick. Offsets not
   written here keep their contents, so the caller clears the record first. */
#define SOURCE_PATH "unittests/services/external/qnt_triangle_test/qtt_kick_setup.c"

static void put32(uint8_t *record, uint32_t offset, uint32_t value)
{
    /* memcpy copes with any alignment and stores the value in the host's byte order. */
    memcpy(record + offset, &value, 4);
}

static void put64(uint8_t *record, uint32_t offset, uint64_t value)
{
    memcpy(record + offset, &value, 8);
}

static uint32_t kick_flags(uint32_t first, uint32_t last)
{
    /* Five kicks get 3, 2, 2, 2, 48, and a lone kick, both first and last, gets 35. */
    if (first)
        return last ? 35 : 3;
    return last ? 48 : 2;
}

KSXSRV_FENCE qtt_SetupTAKick(uint8_t record[QTT_KICK_RECORD_SIZE], const QTT_KICK_INPUTS *in,
                             const QTT_3D_STATE *state, const QTT_WRITER_FLAGS *flags)
{
    KSXSRV_FENCE wait = KSXSRV_NO_FENCE;
    if (in->presentFence != KSXSRV_NO_FENCE && in->useSync) {
        const KSXSRV_ERROR error =
            KSXSRVFenceMergeI(in->presentFence, KSXSRV_NO_FENCE, "TAFence_Render", &wait);
        if (error != KSXSRV_OK) {
            printf("KSXSRVFenceMergeI failed: %s\n", KSXSRVGetErrorString(error));
            ramk_error_exit(__func__, SOURCE_PATH, __LINE__);
        }
    }

    put32(record, 0, in->frameNumber);
    put32(record, 4, kick_flags(in->firstKick, in->lastKick));
    put32(record, 12, in->frameNumber);
    /* A simulated VDM lockup swaps the control stream's start for the dummy address. */
    put64(record, 16, (flags->hwrDue & QTT_HWR_VDM) ? QTT_DUMMY_DEV_ADDR : in->vdmStart);
    put64(record, 24, state->stateUpdatePDS);
    put64(record, 40, state->pixelEventCode);
    put64(record, 48, state->pixelEventData);
    put32(record, 64, state->pixelEventDataSize);
    for (uint32_t i = 0; i < 3; i++)
        put64(record, 72 + 8 * i, state->pbeState[i]);
    put32(record, 472, 128);
    for (uint32_t i = 0; i < 4; i++)
        put64(record, 528 + 8 * i, state->background[i]);
    /* Only the upper 32 bits of this word are stored, whereas word0 goes in whole as two halves,
       the lower first. */
    put32(record, 640, (uint32_t)(state->word300000000 >> 32));
    put32(record, 644, (uint32_t)state->word0);
    put32(record, 648, (uint32_t)(state->word0 >> 32));
    put32(record, 656, 0x20000);
    put32(record, 704, 32);
    put32(record, 728, 4);
    put32(record, 760, 0);      /* no dummy TA or 3D syncs */
    put32(record, 764, 0);
    put64(record, 2304, in->renderContext);
    put64(record, 2312, in->renderTarget);
    put64(record, 2320, in->perThreadRecord);
    put32(record, 2360, in->maxPending3D);
    put32(record, 2364, (uint32_t)wait);
    put32(record, 2384, 0);
    return wait;
}
