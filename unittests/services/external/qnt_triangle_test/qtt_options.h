/*
 * qtt_options.h - the triangle test's option record and its parser. The record is built
 * once on the main thread; afterwards the render threads only read it, except the no-wait
 * flag, which any thread may set (atomically) to 1.
 */
#ifndef QTT_OPTIONS_H
#define QTT_OPTIONS_H

#include <stdatomic.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Simulated lockup units of "-hwr", in the order of the option's unit words. */
typedef enum QTT_HWR_UNIT {
    QTT_HWR_UNIT_VDM,
    QTT_HWR_UNIT_VS,
    QTT_HWR_UNIT_VSPDSFETCH,
    QTT_HWR_UNIT_VSPDSFETCH_RACE,
    QTT_HWR_UNIT_PS,
    QTT_HWR_UNIT_PBE,
    QTT_HWR_UNIT_BLIT,
    QTT_HWR_UNIT_COUNT
} QTT_HWR_UNIT;

typedef struct QTT_OPTIONS {
    uint32_t verbose, outputPreamble, debugBreak, debugProgramAddresses, debugSurfaceAddresses;
    uint32_t triangleStyle, trianglesPerFrame, trianglesPerFrame2, randomiseTriangles, drawCallsPerKick;
    uint32_t swapIntervalGiven, swapInterval, maxSwapDepth, frames, framesPerRotation;
    uint32_t presentBufferCount, bufferCount, statusFrequency, timingFrequency, multipleKicks, startFrame;
    uint32_t parameterBufferBytes, parameterBufferMaxBytes;
    uint32_t sleepMs, kickSleepMs, sleepUs, sleepUs2;
    uint32_t serialiseEvery, bitmapEvery;
    const char *bitmapPrefix;
    uint32_t pauseEvery;
    const char *pauseMessage;
    float vertexColour[3], vertexColour2[3], vertexColour3[3], backgroundColour[3];
    uint32_t hwrPeriod[QTT_HWR_UNIT_COUNT];
    atomic_uint noWait;
    uint32_t noCleanup, blit, blit2D, blitSoftware, noTransfer, noRender;
    uint32_t threadGridX, threadGridY, gridSizeX, gridSizeY, gridPosX, gridPosY;
    uint32_t pbeMemFlags, fragmentPDSCodeFlags, vertexPDSCodeFlags;
    uint32_t pixelWriteTest, pixelWriteTestFlags, vertexWriteTest, vertexWriteTestFlags;
    uint32_t vertexCodeFlags, fragmentCodeFlags;
    uint32_t taSlowdown, slowdown3D, paramHeapReserveFactor, pixelShaderReserveKiB, renderContextPriority;
    uint32_t noSyncObject;
    uint32_t dumpPPM, noTriangles, softwareOperation, fbcMode, maxPending3D;
    uint32_t largeCaptureBuffer, cleanupFrame, seed, gouraud, removeTargetEvery;
    uint32_t dummy3DSyncs, dummyTASyncs, nonFourKHeap;
} QTT_OPTIONS;

/* Fills the record with the defaults, parses the command line into it, derives the values
 * that depend on other options and seeds rand(). "-h" and an unknown word end the process
 * with status 0; a bad value prints its message and takes the error exit. */
void qtt_ParseOptions(int argc, char **argv, QTT_OPTIONS *options);

/* "D/R/G/B" as R/D, G/D, B/D; anything else (a denominator of 0 too) takes the error exit. */
void qtt_ParseColour(const char *word, float colour[3]);

/* Display name of a "-hwr" unit. */
const char *qtt_HwrUnitName(QTT_HWR_UNIT unit);

/* Maps "-fbc" modes 1 to 4 to the display's values; a mode above 4 takes the error exit. */
uint32_t qtt_FBCModeFromCmd(uint32_t mode);

#ifdef __cplusplus
}
#endif

#endif
