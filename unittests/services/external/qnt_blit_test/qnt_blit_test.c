/*
 * qnt_blit_test.c - qnt_blit_test_offscreen: one transfer-queue operation (a blit, a
 * clipped blit of up to three sources, a colour fill or a raster operation) aimed at
 * the current buffer of an off-screen drawable, queued, presented and waited for.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "devsvc.h"
#include "pixel_formats.h"
#include "ramk_display.h"
#include "srv_unittest_utils.h"

/* Runs one straight path in main: options become a BlitSettings, each source allocation is filled
   with a CPU-drawn pattern, and the request is built as a flat command block written at QNT_TQ_*
   offsets. The acquired display buffer is described by a separate surface record, which
   ramk_DisplayHelperTQCommand receives together with the command before QNTQueueTransfer submits
   it. The transfer's fence is copied before the present and waited on after it, and only then are
   the sources freed. Parsing comes before any connection is opened, so a malformed option value
   ends the process with nothing to undo. */
#define SOURCE_PATH "unittests/services/external/qnt_blit_test/qnt_blit_test.c"

/* The fence wait after the present, in milliseconds. */
#define FENCE_TIMEOUT_MS 1000u
#define DEFAULT_ROUTE 0x1020000u
#define SOURCE_FORMAT 32u
#define FILL_COLOUR 0xFF996633u
/* In ternary raster operation codes the source pattern is 0xCC and the destination pattern 0xAA;
   0xCC | 0xAA = 0xEE, so the result is the bitwise OR of both surfaces. */
#define ROP_SOURCE_OR_DESTINATION 0xEEu
#define CLIP_WINDOW 200u

enum {
    OPT_BTYPE = 0, OPT_ROUTE, OPT_NUMSRCS, OPT_SII, OPT_BCP, OPT_WUS,
    OPT_BG1, OPT_BG2, OPT_FG1, OPT_FG2, OPT_COUNT
};

/* The rows are not in enum order (-route comes first although OPT_ROUTE is 1), so the id stored in
   a row, not its position, is what ParseOptions switches on. */
static const RAMK_OPTION s_options[OPT_COUNT] = {
    {"-route", OPT_ROUTE, "", "Blitting fallback list as a 32 bit hex value ( see API )"},
    {"-btype", OPT_BTYPE, "", "Blit type to test [BLIT(default)|MSAARESOLVE|CLIP|FILL|ROP]"},
    {"-numsrcs", OPT_NUMSRCS, "", "Number of source surfaces (default : 1)"},
    {"-sii", OPT_SII, "", "SII file name"},
    {"-bcp", OPT_BCP, "", "Blit context priority"},
    {"-wus", OPT_WUS, "", "Number of useconds to wait after the blit before exiting"},
    {"-bg1", OPT_BG1, "", "Background colour 1 (hex ABGR8888)"},
    {"-bg2", OPT_BG2, "", "Background colour 2 (hex ABGR8888)"},
    {"-fg1", OPT_FG1, "", "Foreground colour 1 (hex ABGR8888)"},
    {"-fg2", OPT_FG2, "", "Foreground colour 2 (hex ABGR8888)"},
};

/* clipMode takes precedence: main looks at fillMode to choose a fill colour or raster code only
   when clipMode is 0. */
typedef struct BlitSettings {
    uint32_t route;
    uint32_t clipMode;
    uint32_t fillMode;
    uint32_t numSources;
    uint32_t priority;
    uint32_t waitUs;
    uint32_t bg1, bg2, fg1, fg2;
} BlitSettings;

/* Reads a whole unsigned 32-bit word in base 10 or 16 (with or without "0x"): no sign,
 * no blanks, nothing after the digits, nothing above 0xFFFFFFFF. */
static int ParseWord(const char *text, unsigned base, uint32_t *value)
{
    /* A bare "0x" becomes an empty string here and fails the next test, while "0" keeps its digit
       and parses as zero. */
    if (base == 16 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text += 2;
    if (*text == '\0')
        return 0;
    uint64_t v = 0;
    for (; *text != '\0'; text++) {
        unsigned digit;
        if (*text >= '0' && *text <= '9')
            digit = (unsigned)(*text - '0');
        else if (base == 16 && *text >= 'a' && *text <= 'f')
            digit = (unsigned)(*text - 'a' + 10);
        else if (base == 16 && *text >= 'A' && *text <= 'F')
            digit = (unsigned)(*text - 'A' + 10);
        else
            return 0;
        v = v * base + digit;
        /* Testing after every digit keeps v at most 0xFFFFFFFF before the next step, so v * base +
           digit always fits in 64 bits however long the text is. Leading zeros are therefore
           harmless, and *value is left untouched on failure. */
        if (v > UINT32_MAX)
            return 0;
    }
    *value = (uint32_t)v;
    return 1;
}

/* Reads an option's value or ends the process with -1 after the option's message. */
static uint32_t ReadWord(const char *text, unsigned base, const char *message)
{
    /* The message doubles as the printf format, so it must hold exactly one %s, which receives the
       rejected text. */
    uint32_t value = 0;
    if (!ParseWord(text, base, &value)) {
        printf(message, text);
        fflush(stdout);
        exit(-1);
    }
    return value;
}

static void ParseOptions(int argc, char **argv, BlitSettings *s)
{
    /* Options come strictly in name and value pairs, hence the step of two. A last name without a
       value is reported and dropped, and the settings read before it stand. */
    for (int i = 1; i < argc; i += 2) {
        uint32_t id = 0;
        ramk_parse_option(argv[0], argv[i], s_options, OPT_COUNT, &id);
        if (i + 1 >= argc) {
            printf("Sub option is missing on cmd line - ignoring option %s\n", argv[i]);
            break;
        }
        const char *value = argv[i + 1];
        switch (id) {
        case OPT_BTYPE:
            if (strcmp(value, "BLIT") == 0) {
                s->clipMode = 0;
            } else if (strcmp(value, "FILL") == 0) {
                s->clipMode = 0;
                s->fillMode = QNT_TQ_FILL_MODE_FILL;
            } else if (strcmp(value, "ROP") == 0) {
                s->clipMode = 0;
                s->fillMode = QNT_TQ_FILL_MODE_ROP;
            } else if (strcmp(value, "CLIP") == 0) {
                s->clipMode = QNT_TQ_CLIP_MODE_CLIP;
            } else {
                printf("Unknown blit type %s\n", value);
                fflush(stdout);
                exit(-1);
            }
            break;
        case OPT_ROUTE: {
            const uint32_t route = ReadWord(value, 16, "cannot parse routing ( not a valid hex value ) : %s\n");
            /* Folding the four bytes together leaves their OR in the low byte, so the test holds
               when each byte of the list is 0 or 1. 0x01000001 folds to 0x01 and is replaced by
               the default; 0x01020000 folds to 0x03, has bit 1 set and is kept. A route of 0 is
               replaced too. */
            if (((route | route >> 8 | route >> 16 | route >> 24) & 0xFEu) == 0) {
                printf("requested TLA route only - defaulting back to auto\n");
                s->route = DEFAULT_ROUTE;
            } else {
                s->route = route;
            }
            break;
        }
        case OPT_NUMSRCS:
            s->numSources = ReadWord(value, 10, "cannot parse number of sources ( not a valid number) : %s");
            /* The command has room for three source records. */
            if (s->numSources > QNT_TQ_MAX_SOURCES) {
                printf("too many source surfaces ( at most %u ) : %s\n", QNT_TQ_MAX_SOURCES, value);
                fflush(stdout);
                exit(-1);
            }
            break;
        /* The file name is accepted and skipped, so the pair still parses but has no effect. */
        case OPT_SII:
            break;
        case OPT_BCP:
            s->priority = ReadWord(value, 10, "cannot parse priority ( not a valid number ) : %s\n");
            break;
        case OPT_WUS:
            s->waitUs = ReadWord(value, 10, "cannot parse wait time ( not a valid number ) : %s\n");
            break;
        case OPT_BG1:
            s->bg1 = ReadWord(value, 16, "cannot parse background colour 1 ( not a valid number ) : %s\n");
            break;
        case OPT_BG2:
            s->bg2 = ReadWord(value, 16, "cannot parse background colour 2 ( not a valid number ) : %s\n");
            break;
        case OPT_FG1:
            s->fg1 = ReadWord(value, 16, "cannot parse foreground colour 1 ( not a valid number ) : %s\n");
            break;
        case OPT_FG2:
            s->fg2 = ReadWord(value, 16, "cannot parse foreground colour 2 ( not a valid number ) : %s\n");
            break;
        }
    }
}

static uint32_t PatternPixel(const BlitSettings *s, uint32_t width, uint32_t x, uint32_t y)
{
    /* x ^ y is at most 3 exactly when x and y differ in their two lowest bits alone, so this draws
       the main diagonal as a staircase of 4x4 blocks. It is tested first and wins where the two
       diagonals cross. */
    if ((x ^ y) <= 3)
        return s->fg1;
    /* The same test with y mirrored gives the other diagonal: at width 640 and y = 1, 639 ^ x is
       at most 3 for x from 636 to 639. Below row `width` the unsigned difference wraps to a huge
       value that no x of the row matches. */
    if (((width - y) ^ x) <= 3)
        return s->fg2;
    /* Bit 4 of x ^ y flips every 16 pixels in either direction, giving a checkerboard of 16x16
       squares: (20, 0) has it set and takes bg2, (4, 0) has it clear and takes bg1. */
    return ((x ^ y) & 0x10u) ? s->bg2 : s->bg1;
}

int main(int argc, char **argv)
{
    /* Members not named here start at 0, among them both modes, the priority and the final wait. */
    BlitSettings settings = {
        .route = DEFAULT_ROUTE, .numSources = 1,
        .bg1 = 0, .bg2 = 0xFFFFFFFFu, .fg1 = 0xFF0000FFu, .fg2 = 0xFF00FF00u,
    };

    printf("------------------- qnt blit test -------------------\n");
    printf("---------------------- Start ------------------------\n");
    printf("Using display type: %s\n", ramk_DisplayGetTypeName());
    ParseOptions(argc, argv, &settings);

    KSXSRV_CONNECTION connection = NULL;
    KSXSRV_DEVMEM_CONTEXT devMemContext = NULL;
    KSXSRV_SYNCPRIM_CONTEXT syncPrimContext = NULL;
    ramk_connect(1, &connection, &devMemContext, &syncPrimContext);

    uint32_t maxSwapDepth = 0;
    RAMK_DISPLAY_CONTEXT hDisplayContext = ramk_DisplayCreateContext(connection, devMemContext, &maxSwapDepth);
    RAMK_CHECK_MEMORY(hDisplayContext, SOURCE_PATH);

    printf("Looking up General heap handle\n");
    KSXSRV_HEAP generalHeap = NULL;
    ramk_fail_if_errorI(KSXSRVFindHeapByName(devMemContext, "General", &generalHeap));

    const RAMK_WINDOW_REQUEST request = {.swapInterval = 1, .bufferCount = 0, .fbcEnabled = 0, .fbcMode = 0};
    RAMK_WINDOW_DRAWABLE hWindowDrawable = ramk_DisplayCreateWindowDrawable(hDisplayContext, &request, NULL);
    RAMK_CHECK_MEMORY(hWindowDrawable, SOURCE_PATH);
    RAMK_SURFACE_DESC surface;
    RAMK_DISPLAY_BUFFER hAcquire = ramk_DisplayWindowDrawableAcquire(hDisplayContext, hWindowDrawable, &surface);
    RAMK_CHECK_MEMORY(hAcquire, SOURCE_PATH);

    printf("Attempt to create transfer context for QNT:\n");
    const QNT_TRANSFER_CONTEXT_CREATE create = {.devMemContext = devMemContext, .priority = settings.priority};
    QNT_TRANSFER_CONTEXT transferContext = NULL;
    ramk_fail_if_errorI(QNTCreateTransferContext(connection, &create, &transferContext));

    const uint32_t width = surface.width, height = surface.height;
    const uint32_t bitsPerPixel = PixFmtGetBitsPerPixel(surface.pixelFormat);
    /* The surface record takes its pitch in pixels while stride is in bytes: 2560 bytes at 32 bits
       per pixel give 640. Formats under 8 bits per pixel would make the divisor 0, so they get a
       pitch of 0 instead. */
    const uint32_t pitch = bitsPerPixel >= 8 ? surface.stride / (bitsPerPixel / 8) : 0;
    uint8_t destination[QNT_SURFACE_SIZE];
    ramk_write_surface_record(destination, surface.memDesc, width, height, pitch, surface.pixelFormat, 0, 0,
                              width, height);
    /* The whole destination, row padding included, gets a known byte before the transfer is
       queued, so pixels the operation does not touch still show 0xF0F0... afterwards. */
    memset(surface.cpuAddr, 0xF0, (size_t)surface.stride * height);

    /* Zeroed memory matters because only some fields are written below; the source and clip slots
       that stay unused then read as 0. */
    uint8_t *command = calloc(1, QNT_TQ_COMMAND_SIZE);
    RAMK_CHECK_MEMORY(command, SOURCE_PATH);
    KSXSRV_MEMDESC sources[QNT_TQ_MAX_SOURCES] = {NULL};
    for (uint32_t j = 0; j < settings.numSources; j++) {
        ramk_fail_if_errorI(KSXSRVSubAllocDeviceMemMIW(1, generalHeap, (uint64_t)width * height * 4u, 4096, 35,
                                                       "BlitOffscreenMem", &sources[j]));
        void *cpu = NULL;
        ramk_fail_if_errorI(KSXSRVAcquireCPUMapping(sources[j], &cpu));
        uint32_t *pixels = cpu;
        /* Rows are packed without padding at 4 bytes per pixel, which is why the allocation is
           width * height * 4 bytes and the source record below passes width as its pitch. */
        for (uint32_t y = 0; y < height; y++)
            for (uint32_t x = 0; x < width; x++)
                pixels[(size_t)y * width + x] = PatternPixel(&settings, width, x, y);
        ramk_fail_if_errorI(KSXSRVReleaseCPUMapping(sources[j]));
        ramk_write_surface_record(command + QNT_TQ_SOURCE(j), sources[j], width, height, width, SOURCE_FORMAT,
                                  0, 0, width, height);
    }

    ramk_put32(command, QNT_TQ_ROUTE, settings.route);
    ramk_put32(command, QNT_TQ_CLIP_MODE, settings.clipMode);
    ramk_put32(command, QNT_TQ_FILL_MODE, settings.fillMode);
    ramk_put32(command, QNT_TQ_NUM_SOURCES, settings.numSources);
    ramk_put32(command, QNT_TQ_WAIT_FENCE, (uint32_t)KSXSRV_NO_FENCE);
    /* The command stores pointers to these records, not copies, so the array is declared at
       function scope and must stay alive until the command has been queued. */
    QNT_TQ_CLIP_RECORD clips[QNT_TQ_MAX_SOURCES];
    if (settings.clipMode != 0) {
        for (uint32_t j = 0; j < settings.numSources; j++) {
            const uint32_t at = CLIP_WINDOW * j;
            /* For j = 1 this gives 200, 0, 400, 200 and then 200, 200, 400, 400: the first window
               steps to the right along the top edge, while the second steps down the diagonal. */
            clips[j] = (QNT_TQ_CLIP_RECORD){at, 0, at + CLIP_WINDOW, CLIP_WINDOW,
                                            at, at, at + CLIP_WINDOW, at + CLIP_WINDOW};
            const QNT_TQ_CLIP_RECORD *record = &clips[j];
            ramk_put32(command, QNT_TQ_CLIP_COUNT(j), 1);
            memcpy(command + QNT_TQ_CLIP_RECORDS(j), &record, sizeof record);
        }
    } else {
        if (settings.numSources > 1) {
            printf("test doesn't support more than one source for blit operation\n");
            fflush(stdout);
            exit(-1);
        }
        if (settings.fillMode == QNT_TQ_FILL_MODE_FILL) {
            ramk_put32(command, QNT_TQ_FILL_COLOUR, FILL_COLOUR);
            /* Overwrites the count stored above, so the command names no source for a fill.
               settings.numSources keeps its value, because the clean-up loop still has to free the
               allocation made for it. */
            ramk_put32(command, QNT_TQ_NUM_SOURCES, 0);
        } else if (settings.fillMode == QNT_TQ_FILL_MODE_ROP) {
            ramk_put32(command, QNT_TQ_ROP_CODE, ROP_SOURCE_OR_DESTINATION);
        }
    }

    KSXSRV_FENCE *fence = NULL;
    uint32_t syncCount = 0;
    ramk_fail_if_errorI(ramk_DisplayHelperTQCommand(hDisplayContext, command, &surface, hAcquire, destination,
                                                    &fence, &syncCount));
    KSXSRV_FENCE localFence = KSXSRV_NO_FENCE;
    /* When the display helper supplies no fence storage, the queue call gets the local one, so the
       code below can dereference `fence` in both cases. */
    if (fence == NULL)
        fence = &localFence;
    ramk_fail_if_errorI(QNTQueueTransfer(transferContext, command, fence, syncCount));

    /* The copy is taken before the present, so the wait does not depend on what *fence holds
       afterwards. Without a valid transfer fence, nothing is copied and this keeps KSXSRV_NO_FENCE
       for the test after the present. */
    KSXSRV_FENCE duplicate = KSXSRV_NO_FENCE;
    if (KSXSRVIsFenceValid(*fence))
        KSXSRVFenceDupI(*fence, &duplicate);
    uint32_t presented = 0;
    ramk_fail_if_errorI(ramk_DisplayWindowDrawablePresent(hDisplayContext, hWindowDrawable, hAcquire, &presented));
    if (KSXSRVIsFenceValid(duplicate)) {
        /* This wait has to precede the freeing of the sources, since the transfer may read them
           until its fence signals. */
        ramk_fail_if_errorI(KSXSRVFenceWaitI(duplicate, FENCE_TIMEOUT_MS));
        ramk_fail_if_errorI(KSXSRVFenceDestroyI(duplicate));
    }
    /* The transfer's own fence is the caller's too. */
    if (KSXSRVIsFenceValid(*fence))
        ramk_fail_if_errorI(KSXSRVFenceDestroyI(*fence));

    for (uint32_t j = 0; j < settings.numSources; j++)
        ramk_fail_if_errorI(KSXSRVFreeDeviceMemMIW(sources[j]));
    free(command);
    /* The pause comes while the acquired buffer is still held; it is released only afterwards. */
    if (settings.waitUs != 0) {
        printf("Waiting %u us...\n", settings.waitUs);
        KSXSRVWaitus(settings.waitUs);
    }
    ramk_fail_if_errorI(ramk_DisplayWindowDrawableRelease(hDisplayContext, hWindowDrawable, hAcquire));

    printf("Destroy the transfer context:\n");
    /* From here on objects go in reverse order of creation: the transfer context, the drawable,
       the display context that owns it, and last the connection they were all made from. */
    ramk_fail_if_errorI(QNTDestroyTransferContext(transferContext));
    ramk_DisplayDestroyWindowDrawable(hDisplayContext, hWindowDrawable, 1);
    ramk_DisplayDestroyContext(hDisplayContext);
    ramk_disconnect(1, connection, devMemContext, syncPrimContext);

    printf("-------------------- QNT Blit test ------------------\n");
    printf("------------------------ End ------------------------\n");
    return 0;
}
