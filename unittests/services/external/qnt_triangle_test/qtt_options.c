/* The triangle test's command line: defaults, the 68 options, the values derived from them. */
#include "qtt_options.h"

#include <errno.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qtt_option_table.h"
#include "srv_unittest_utils.h"

/* Every parse-time error names the parser. */
#define SOURCE_PATH "unittests/services/external/qnt_triangle_test/qtt_options.c"
/* __LINE__ expands where the macro is used, so the message points at the check that failed. The
   code after a use counts on the call not returning: value_word would otherwise read past the last
   word. */
#define PARSE_EXIT() ramk_error_exit("qtt_ParseOptions", SOURCE_PATH, __LINE__)

/* Indices are 16-bit: 3 x (triangles + background) - 1 must stay below 65536. */
#define QTT_MAX_TRIANGLES 21844u

/* Indexed by QTT_HWR_UNIT, as is hwrPeriod, so the rows must stay in the enum's order. The first
   string is matched against the command line, the second is printed. */
static const struct {
    const char *word;
    const char *name;
} kHwrUnits[QTT_HWR_UNIT_COUNT] = {
    {"vdm", "VDM"},
    {"vs", "Vertex Shader"},
    {"vspdsfetch", "Vertex Shader PDS vertex fetch"},
    {"vspdsfetch_race", "Vertex Shader PDS vertex fetch use-after-free race condition"},
    {"ps", "Pixel Shader"},
    {"pbe", "Pixel Backend"},
    {"blit", "Blit"},
};

/* The unit is used as an index without a range check, so it must be below QTT_HWR_UNIT_COUNT. */
const char *qtt_HwrUnitName(QTT_HWR_UNIT unit) { return kHwrUnits[unit].name; }

uint32_t qtt_FBCModeFromCmd(uint32_t mode)
{
    /* Command-line modes 0 to 2 map to themselves, 3 becomes 4 and 4 becomes 5. The parser stores
       the number as typed, so the range is checked here and not while parsing. */
    static const uint32_t kModes[5] = {0, 1, 2, 4, 5};
    if (mode > 4) {
        printf("Invalid FBC mode (%d)\n", (int)mode);
        ramk_error_exit(__func__, SOURCE_PATH, __LINE__);
    }
    return kModes[mode];
}

void qtt_ParseColour(const char *word, float colour[3])
{
    unsigned d, r, g, b;
    /* The first number is the shared denominator: 4/3/1/0 gives 0.75, 0.25 and 0. A zero
       denominator is refused before the divisions below. Numerators are not limited to it, so
       4/8/0/0 yields a red of 2. */
    if (sscanf(word, "%u/%u/%u/%u", &d, &r, &g, &b) != 4 || d == 0) {
        printf("Error in colour format '%s' - please use 'D/R/G/B' where D is the denimator and R,G,B are "
               "numerators\n",
               word);
        puts("For example 4/3/1/0 for three-quarters red, one-quarter green and no blue");
        ramk_error_exit(__func__, SOURCE_PATH, __LINE__);
    }
    colour[0] = (float)r / (float)d;
    colour[1] = (float)g / (float)d;
    colour[2] = (float)b / (float)d;
}

static void set_defaults(QTT_OPTIONS *o)
{
    /* Clearing first means that a field not named below starts at 0: switches are off, no lockup
       is simulated, and bufferCount is 0 until it is given. */
    memset(o, 0, sizeof *o);
    o->triangleStyle = 1;
    o->trianglesPerFrame = 4;
    o->drawCallsPerKick = 1;
    o->maxSwapDepth = 0xFFFFFFFFu;
    o->frames = 1000;
    /* The drawing code divides by this, so its default must not be 0, just as the option refuses
       0. */
    o->framesPerRotation = 200;
    o->statusFrequency = 100;
    o->parameterBufferBytes = 0x200000;
    o->parameterBufferMaxBytes = 0x1000000;
    o->bitmapPrefix = "outfb";
    o->pauseMessage = "Press ENTER...";
    /* Red, with the other two components left at 0 by the clearing. The second and third vertex
       colours and the background get no default here, because derive works them out from the
       options. */
    o->vertexColour[0] = 1.0f;
    /* A grid of 1 x 1 means a single thread, which the drawing code tests for before it uses sync
       objects or the display helper. */
    o->threadGridX = o->threadGridY = 1;
    o->gridSizeX = o->gridSizeY = 1;
    o->pbeMemFlags = 3;
    o->fragmentPDSCodeFlags = 0x80000001u;
    o->vertexPDSCodeFlags = 0x80000001u;
    o->vertexCodeFlags = 0x80000001u;
    o->fragmentCodeFlags = 0x80000001u;
    o->maxPending3D = 4;
    o->seed = 1;
    atomic_init(&o->noWait, 0);
}

/* The command line being read: the words and the position of the next one. */
typedef struct Cursor {
    int argc;
    char **argv;
    int next;
    /* The option whose values are being read, kept for the error messages. */
    const char *option;
} Cursor;

static const char *value_word(Cursor *c)
{
    /* Options take their values through this function, so the bounds check here covers the
       one-value and the multi-value options alike. */
    if (c->next >= c->argc) {
        printf("Missing value for option %s\n", c->option);
        PARSE_EXIT();
    }
    return c->argv[c->next++];
}

/* A word without leading digits counts as 0, which is how nonzero also catches plain text. The
   cast wraps negative numbers: -1 becomes 4294967295. */
static uint32_t value_number(Cursor *c) { return (uint32_t)strtol(value_word(c), NULL, 10); }

/* A microsecond sleep: decimal digits only, at most UINT32_MAX. Anything else (a sign,
 * trailing text, a value past 32 bits) is refused rather than wrapped, so the sleep the
 * frame loop takes is the one echoed. */
static uint32_t value_microseconds(Cursor *c)
{
    const char *word = value_word(c);
    char *end = NULL;
    /* strtoull sets errno on overflow but does not clear it on success, so an old error would
       otherwise look like a new one. */
    errno = 0;
    /* strtoull itself accepts leading blanks and signs, so the first character is checked by hand.
       If it is not a digit, end stays NULL and the next test refuses the word. Trailing text as in
       "12x" leaves end on the x, and 4294967296 fails the 32-bit limit. */
    const unsigned long long value = word[0] >= '0' && word[0] <= '9' ? strtoull(word, &end, 10) : 0;
    if (end == NULL || *end != '\0' || errno == ERANGE || value > UINT32_MAX) {
        printf("Invalid microsecond sleep for %s: %s (0 to %u)\n", c->option, word, UINT32_MAX);
        PARSE_EXIT();
    }
    return (uint32_t)value;
}

/* A size given in KiB, stored in bytes: it must fit 32 bits. */
static uint32_t value_kib(Cursor *c)
{
    const uint32_t kib = value_number(c);
    /* The product is checked in 64 bits: 4194303 KiB still fits, 4194304 KiB is exactly 2^32 and
       does not. The return value stays in KiB, and callers that want bytes multiply it by 1024
       themselves, which can no longer overflow. */
    if ((uint64_t)kib * 1024u > UINT32_MAX) {
        printf("Size too large for %s: %u KiB\n", c->option, kib);
        PARSE_EXIT();
    }
    return kib;
}

static uint32_t nonzero(uint32_t value, const char *message)
{
    if (value == 0) {
        /* The message is used as the format, so it must contain exactly one %u. */
        printf(message, value);
        PARSE_EXIT();
    }
    return value;
}

static void parse_colour(Cursor *c, float colour[3], const char *echo)
{
    /* The echo format must take three floating-point values. It prints the quotients, not the
       fractions typed. */
    qtt_ParseColour(value_word(c), colour);
    printf(echo, colour[0], colour[1], colour[2]);
}

static void parse_hwr(Cursor *c, QTT_OPTIONS *o)
{
    const char *unit = value_word(c);
    /* Both words are read before the unit is looked up, so a missing period is reported ahead of
       an unknown unit. "vs 100" sets the vertex shader's period to 100. Units have separate
       periods, a repeated unit keeps the last one, and 0 turns its simulation off. */
    const uint32_t period = value_number(c);
    for (uint32_t u = 0; u < QTT_HWR_UNIT_COUNT; u++) {
        if (strcmp(unit, kHwrUnits[u].word) == 0) {
            o->hwrPeriod[u] = period;
            printf("Simulated %s lockup every %u kicks\n", kHwrUnits[u].name, period);
            return;
        }
    }
    printf("Unknown hwr option %s\n", unit);
    PARSE_EXIT();
}

static void parse_memory_flags(Cursor *c, QTT_OPTIONS *o)
{
    static const struct {
        const char *kind;
        const char *announcement;
        /* Using 0 as the mark for unsupported works as long as no flags word is the first member
           of QTT_OPTIONS. The same holds for the switch below. */
        size_t flags;       /* offset of the flags word, or 0 for an unsupported kind */
        size_t enable;      /* offset of the write-test switch, or 0 */
    } kKinds[] = {
        {"pbe", "Memory flags test (PBE): ", offsetof(QTT_OPTIONS, pbeMemFlags), 0},
        {"pdsp", "Memory flags test (PDS Pixel): ", 0, 0},
        {"pdspc", "Memory flags test (PDS Pixel Code): ", offsetof(QTT_OPTIONS, fragmentPDSCodeFlags), 0},
        {"pdsv", "Memory flags test (PDS Vertex): ", 0, 0},
        {"pdsvc", "Memory flags test (PDS Vertex Code): ", offsetof(QTT_OPTIONS, vertexPDSCodeFlags), 0},
        {"up", "Memory flags test (KOPE Pixel): ", offsetof(QTT_OPTIONS, pixelWriteTestFlags),
         offsetof(QTT_OPTIONS, pixelWriteTest)},
        {"upc", "Memory flags test (KOPE Pixel Code): ", offsetof(QTT_OPTIONS, fragmentCodeFlags), 0},
        {"uv", "Memory flags test (KOPE Vertex): ", offsetof(QTT_OPTIONS, vertexWriteTestFlags),
         offsetof(QTT_OPTIONS, vertexWriteTest)},
        {"uvc", "Memory flags test (KOPE Vertex Code): ", offsetof(QTT_OPTIONS, vertexCodeFlags), 0},
    };
    const char *kind = value_word(c);
    const char *flags = value_word(c);
    for (size_t k = 0; k < sizeof kKinds / sizeof kKinds[0]; k++) {
        if (strcmp(kind, kKinds[k].kind) != 0)
            continue;
        printf("%s", kKinds[k].announcement);
        if (kKinds[k].flags == 0) {
            puts("Not currently supported");
            PARSE_EXIT();
        }
        /* The field is reached by its byte offset, so each member named in the table must be a
           uint32_t. */
        uint32_t *word = (uint32_t *)((char *)o + kKinds[k].flags);
        /* Two kinds, "up" and "uv", also turn on a write test. The others just replace the flags. */
        if (kKinds[k].enable != 0)
            *(uint32_t *)((char *)o + kKinds[k].enable) = 1;
        *word = 0;
        /* The word is rebuilt from 0, so the defaults do not survive: "r" gives 1, "w" gives 2,
           "rw" gives 3 and "0" leaves no flag set. */
        for (const char *f = flags; *f != '\0'; f++) {
            if (*f == 'r') {
                *word |= 1;
                printf("Read ");
            } else if (*f == 'w') {
                *word |= 2;
                printf("Write ");
            } else if (*f != '0') {
                printf("Unknown memory flags test value %c\n", *f);
                PARSE_EXIT();
            }
        }
        printf("\n");
        return;
    }
    printf("Unknown memory flags test option %s\n", kind);
    PARSE_EXIT();
}

/* What was given, for the values derived after parsing. */
typedef struct Given {
    /* Separate marks are needed because 0 and black are valid values, so the fields themselves
       cannot show whether the option was present. */
    uint32_t us2, tpf2, vc2, vc3, bc;
} Given;

/* Two values, x and y, neither of which may be 0. */
static void parse_size(Cursor *c, uint32_t *x, uint32_t *y, const char *zeroX, const char *zeroY)
{
    *x = nonzero(value_number(c), zeroX);
    *y = nonzero(value_number(c), zeroY);
}

/* The grid position must lie inside the grid size. */
static void check_grid_position(const QTT_OPTIONS *o)
{
    /* Positions count from 0, so a grid 4 wide takes 0 to 3. The check runs when the position is
       read and again after parsing. */
    if (o->gridPosX >= o->gridSizeX) {
        printf("Invalid grid pos X: %u\n", o->gridPosX);
        PARSE_EXIT();
    }
    if (o->gridPosY >= o->gridSizeY) {
        printf("Invalid grid pos Y: %u\n", o->gridPosY);
        PARSE_EXIT();
    }
}

/* Handles one option: reads its values through the cursor, stores them and echoes what was stored.
   Many cases assign inside the printf call, so removing an echo there would also lose the value.
   Options are applied in command-line order, and a repeated one overwrites the earlier value. */
static void parse_one(Cursor *c, uint32_t id, QTT_OPTIONS *o, Given *given)
{
    switch (id) {
    case OPT_NB: printf("Num Buffers: %u\n", o->bufferCount = value_number(c)); break;
    case OPT_SI:
        /* Recorded apart from the value, since an interval of 0 can be asked for explicitly. */
        o->swapIntervalGiven = 1;
        o->swapInterval = value_number(c);
        printf("Swap Interval: %u\n", o->swapInterval);
        if (o->swapInterval > 24) {
            puts("Swap interval should be below 25 to avoid internal timeouts");
            PARSE_EXIT();
        }
        break;
    case OPT_MSD: printf("Max Swap Depth: %u\n", o->maxSwapDepth = value_number(c)); break;
    case OPT_FBC:
        o->fbcMode = value_number(c);
        printf("Using frame buffer (mode %d) compressed display buffers\n", (int)o->fbcMode);
        break;
    case OPT_F: printf("Number of frames: %u\n", o->frames = value_number(c)); break;
    case OPT_FS: printf("Starting frame: %u\n", o->startFrame = value_number(c)); break;
    case OPT_PB:
        /* The default of 0x200000 bytes corresponds to 2048 here. */
        o->parameterBufferBytes = value_kib(c) * 1024u;
        printf("Initial Parameter Buffer size: 0x%x Bytes\n", o->parameterBufferBytes);
        break;
    case OPT_PBMAX:
        o->parameterBufferMaxBytes = value_kib(c) * 1024u;
        printf("Maximal Parameter Buffer size: 0x%x Bytes\n", o->parameterBufferMaxBytes);
        break;
    case OPT_S: printf("Sleep between renders: %ums\n", o->sleepMs = value_number(c)); break;
    case OPT_KS: printf("Sleep between TA kicks: %ums\n", o->kickSleepMs = value_number(c)); break;
    case OPT_US: printf("Microsecond sleep between kicks (1): %u\n", o->sleepUs = value_microseconds(c)); break;
    case OPT_US2:
        given->us2 = 1;
        printf("Microsecond sleep between kicks (2): %u\n", o->sleepUs2 = value_microseconds(c));
        break;
    case OPT_SER: printf("Serialise every %u frames\n", o->serialiseEvery = value_number(c)); break;
    case OPT_BMP: printf("Bitmap every %u frames\n", o->bitmapEvery = value_number(c)); break;
    /* The prefix points into argv and is not copied, as with the pause message, so argv must
       outlive the options. */
    case OPT_BMPN: printf("(%s) <- Bitmap file name\n", o->bitmapPrefix = value_word(c)); break;
    case OPT_P: printf("Pause every %u frames\n", o->pauseEvery = value_number(c)); break;
    case OPT_PM: printf("(%s) <- Pause message\n", o->pauseMessage = value_word(c)); break;
    case OPT_TS:
        o->triangleStyle = value_number(c);
        if (o->triangleStyle > 5) {
            printf("Invalid triangle style: %u\n", o->triangleStyle);
            PARSE_EXIT();
        }
        printf("Triangle style: %u\n", o->triangleStyle);
        break;
    case OPT_TPF: printf("Number of triangles per frame: %u\n", o->trianglesPerFrame = value_number(c)); break;
    case OPT_TPF2:
        given->tpf2 = 1;
        printf("Number of triangles per frame (2): %u\n", o->trianglesPerFrame2 = value_number(c));
        break;
    case OPT_TPFR:
        o->randomiseTriangles = 1;
        puts("Number of triangles per frame randomise: Yes");
        break;
    case OPT_VC: parse_colour(c, o->vertexColour, "Vertex Colour: R:%f G:%f B:%f\n"); break;
    case OPT_VC2:
        parse_colour(c, o->vertexColour2, "Vertex Colour (2): R:%f G:%f B:%f\n");
        given->vc2 = 1;
        break;
    case OPT_VC3:
        parse_colour(c, o->vertexColour3, "Vertex Colour (3): R:%f G:%f B:%f\n");
        given->vc3 = 1;
        break;
    case OPT_BC:
        parse_colour(c, o->backgroundColour, "Background Colour: R:%f G:%f B:%f\n");
        given->bc = 1;
        break;
    case OPT_FPR:
        /* Zero is refused because the rotation angle and the colour blend divide by this number. */
        o->framesPerRotation = nonzero(value_number(c), "Invalid number of frames per triangle rotation: %u\n");
        printf("Number of frames per triangle rotation: %u\n", o->framesPerRotation);
        break;
    case OPT_HWR: parse_hwr(c, o); break;
    case OPT_MTK: o->multipleKicks = 1; puts("Multiple TA kicks: ENABLED"); break;
    /* noWait is an atomic, so it is set through atomic_store, unlike the plain switches around it. */
    case OPT_NW: atomic_store(&o->noWait, 1); puts("Wait for sync ops at end of test: DISABLED"); break;
    case OPT_NC: o->noCleanup = 1; puts("Clean up at end of test: DISABLED"); break;
    case OPT_NT: o->noTransfer = 1; puts("Transfer: DISABLED"); break;
    case OPT_NR: o->noRender = 1; puts("Render: DISABLED"); break;
    case OPT_B: o->blit = 1; puts("Blitting: ENABLED"); break;
    /* The 2D and software variants set blit as well, so code that only asks whether blitting is on
       need not know them. */
    case OPT_B2: o->blit = o->blit2D = 1; puts("Blitting (2D core): ENABLED"); break;
    case OPT_BS: o->blit = o->blitSoftware = 1; puts("Blitting (software): ENABLED"); break;
    case OPT_MT:
        parse_size(c, &o->threadGridX, &o->threadGridY, "Invalid grid MT size X: %u\n", "Invalid MT grid size Y: %u\n");
        printf("Multithread Grid size: %u x %u\n", o->threadGridX, o->threadGridY);
        break;
    case OPT_GS:
        parse_size(c, &o->gridSizeX, &o->gridSizeY, "Invalid grid size X: %u\n", "Invalid grid size Y: %u\n");
        printf("Grid size: %u x %u\n", o->gridSizeX, o->gridSizeY);
        break;
    case OPT_GP:
        o->gridPosX = value_number(c);
        o->gridPosY = value_number(c);
        /* The size known so far is used, which is 1 x 1 by default. A position other than (0, 0)
           must therefore come after the option that enlarges the grid. */
        check_grid_position(o);
        printf("Grid pos: (%u, %u)\n", o->gridPosX, o->gridPosY);
        break;
    case OPT_MF: parse_memory_flags(c, o); break;
    case OPT_SDT: printf("TA Slowdown Factor: %u\n", o->taSlowdown = value_number(c)); break;
    case OPT_SD3: printf("3D Slowdown Factor: %u\n", o->slowdown3D = value_number(c)); break;
    case OPT_PHR: printf("Parameters heap reserve factor: %u\n", o->paramHeapReserveFactor = value_number(c)); break;
    case OPT_PSHR: printf("Pixel Shader heap reserve: %u kB\n", o->pixelShaderReserveKiB = value_kib(c)); break;
    case OPT_SF:
        o->statusFrequency = nonzero(value_number(c), "Invalid status frequency %u\n");
        printf("Status frequency: %u\n", o->statusFrequency);
        break;
    case OPT_TF:
        o->timingFrequency = nonzero(value_number(c), "Invalid timing frequency %u\n");
        printf("Timing frequency: %u\n", o->timingFrequency);
        break;
    case OPT_DB: o->debugBreak = 1; puts("Debug Break: ENABLED"); break;
    case OPT_DPA: o->debugProgramAddresses = 1; puts("Debug Program Addresses: ENABLED"); break;
    case OPT_DSA: o->debugSurfaceAddresses = 1; puts("Debug Surface Addresses: ENABLED"); break;
    case OPT_V: o->verbose = 1; puts("Verbose mode: ENABLED"); break;
    case OPT_OPR: o->outputPreamble = 1; puts("Output preamble: ENABLED"); break;
    case OPT_RCP: printf("Render Context Priority: %u\n", o->renderContextPriority = value_number(c)); break;
    case OPT_NS: o->noSyncObject = 1; puts("No SyncObject mode: ENABLED"); break;
    case OPT_MDC:
        o->drawCallsPerKick = nonzero(value_number(c), "Invalid number of drawcalls: %u\n");
        printf("Number of drawcalls: %u per TA kick\n", o->drawCallsPerKick);
        break;
    case OPT_SPLIT:
        puts("VDM XT primitive split count not supported on non-XT core.");
        /* No break follows because the exit ends the run, as in the two sync cases further down. */
        PARSE_EXIT();
    case OPT_DMP: o->dumpPPM = 1; break;
    case OPT_NTRI: o->noTriangles = 1; puts("Disabled triangles"); break;
    case OPT_SWOP: o->softwareOperation = 1; puts("Taking SW operation"); break;
    case OPT_PEND3D:
        o->maxPending3D = value_number(c);
        printf("Using %d for ui32MaxPending3D in KickTA\n", (int)o->maxPending3D);
        break;
    case OPT_TRVLB: o->largeCaptureBuffer = 1; puts("Trevik large buffer: ENABLED"); break;
    case OPT_TRVFRAME_CLEANUP:
        o->cleanupFrame = 1;
        puts("Place test clean up actions in a separate Trevik frame: ENABLED");
        break;
    case OPT_SEED: {
        /* The word "time" seeds from the millisecond clock, anything else is read as a decimal
           number. Echoing the seed lets a time-seeded run be repeated by passing the printed
           number. */
        const char *word = value_word(c);
        if (strcmp(word, "time") == 0)
            ramk_time_ms(&o->seed);
        else
            o->seed = (uint32_t)strtol(word, NULL, 10);
        printf("Using %u for rand seed\n", o->seed);
        break;
    }
    case OPT_GOURAUD: o->gouraud = 1; puts("Gouraud shading: ENABLED"); break;
    case OPT_RMRT: printf("Removing render target every %u renders\n", o->removeTargetEvery = value_number(c)); break;
    case OPT_3DSYNCS: puts("-3dsyncs: KSX_USE_FENC_SYNC_MODEL not supported."); PARSE_EXIT();
    case OPT_TASYNCS: puts("-tasyncs: KSX_USE_FENC_SYNC_MODEL not supported."); PARSE_EXIT();
    case OPT_NON4K: o->nonFourKHeap = 1; puts("Non-4K general heap: ENABLED"); break;
    default:    /* "-synk", "-dusts" and any id the table should not give */
        puts("Unexpected error parsing command line args");
        PARSE_EXIT();
    }
}

static void copy_colour(float to[3], const float from[3]) { memcpy(to, from, 3 * sizeof(float)); }

/* Fills in what was not given from values that were. It has to run after the last option, since a
   later word may still change a source value, such as the first triangle count. */
static void derive(QTT_OPTIONS *o, const Given *given)
{
    /* With both ends equal, the blend over a rotation stays constant. The triangle count and the
       vertex colour below follow the same idea. */
    if (!given->us2)
        o->sleepUs2 = o->sleepUs;
    if (!given->tpf2)
        o->trianglesPerFrame2 = o->trianglesPerFrame;
    if (!given->vc2)
        copy_colour(o->vertexColour2, o->vertexColour);
    if (!given->bc) {
        static const float kBackgrounds[5][3] = {
            {0.37890625f, 0.25390625f, 0.12890625f},   /* no blit, swap interval 0 */
            {0.0f, 1.0f, 0.0f},                        /* no blit, swap interval set */
            {0.875f, 1.0f, 0.0f},                      /* "-b" */
            {0.0f, 1.0f, 0.875f},                      /* "-b2" */
            {0.875f, 0.0f, 0.875f},                    /* "-bs" */
        };
        /* Without blitting the swap interval picks row 0 or 1. With it, software comes before the
           2D core, so giving both selects row 4, and plain blitting selects row 2. */
        const int mode = !o->blit ? (o->swapInterval != 0) : o->blitSoftware ? 4 : o->blit2D ? 3 : 2;
        copy_colour(o->backgroundColour, kBackgrounds[mode]);
    }
    /* This must follow the background step, because it may copy a background that was only just
       chosen there. */
    if (!given->vc3)
        copy_colour(o->vertexColour3, o->backgroundColour);
}

/* Combinations that no single option can see. */
static void check_combinations(const QTT_OPTIONS *o)
{
    /* A later, smaller "-gs" leaves an earlier "-gp" outside the grid. */
    check_grid_position(o);
    /* Blended and random counts do not exceed the larger of the two values, so checking that one
       is enough. At the limit the highest index is 3 x 21845 - 1 = 65534. One more triangle would
       make it 65537, beyond 16 bits. */
    const uint32_t most = o->trianglesPerFrame > o->trianglesPerFrame2 ? o->trianglesPerFrame : o->trianglesPerFrame2;
    if (most > QTT_MAX_TRIANGLES) {
        printf("Too many triangles per frame: %u (at most %u with 16-bit indices)\n", most, QTT_MAX_TRIANGLES);
        PARSE_EXIT();
    }
    /* qtt_TriangleCount takes rand() modulo the larger count, which would divide by zero here. If
       just one of the two is 0, the range still holds at least 1. */
    if (o->randomiseTriangles && most == 0) {
        puts("A random number of triangles per frame needs a triangle count above 0");
        PARSE_EXIT();
    }
    /* The product is formed in 64 bits so that a huge grid cannot wrap to 0 or 1 and pass as a
       single thread. */
    if ((uint64_t)o->threadGridX * o->threadGridY > 1) {
        if (o->blit) {
            puts("Please disable blitting when using multiple threads");
            PARSE_EXIT();
        }
        /* The default count is 0, so a multithreaded run has to ask for one buffer explicitly. */
        if (o->bufferCount != 1) {
            puts("Please set the number of buffers (-nb) to 1 when using multiple threads");
            PARSE_EXIT();
        }
    }
}

/* Fills options completely, whatever they held before. The order matters: defaults, then the words
   from left to right, then derived values, then the checks that compare several options. Invalid
   input ends the run with a message instead of returning an error to the caller. */
void qtt_ParseOptions(int argc, char **argv, QTT_OPTIONS *options)
{
    set_defaults(options);
    Given given = {0, 0, 0, 0, 0};
    /* Reading starts at word 1, because word 0 is the program's name. */
    Cursor c = {argc, argv, 1, NULL};
    while (c.next < argc) {
        c.option = argv[c.next++];
        uint32_t id = 0;
        ramk_parse_option(argv[0], c.option, qtt_OptionTable, QTT_OPTION_COUNT, &id);
        /* parse_one moves the cursor past the option's values, so the next round starts at the
           following option. A case that read too few or too many words would throw off everything
           after it. */
        parse_one(&c, id, options, &given);
    }
    derive(options, &given);
    /* Needs the derived second triangle count, so it cannot move ahead of derive. */
    check_combinations(options);
    /* Seeding comes last, once the final seed is known. The random triangle counts and the
       vertices of style 5 draw from this sequence. */
    srand(options->seed);
}
