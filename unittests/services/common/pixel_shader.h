/*
 * pixel_shader.h - describes a pixel shader of one of six kinds, writes it as the shader
 * compiler's input program and has the compiler turn it into hardware code.
 */
#ifndef PIXEL_SHADER_H
#define PIXEL_SHADER_H

#include <stdint.h>

#include "vbk_quillet.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PS_SLOT_COUNT 16u
#define PS_RECORD_ROOM 162u         /* input records of one program, preamble and end included */
#define PS_NO_EXTRA_OUTPUT 0xffffffffu

enum {
    PS_KIND_CONVERT_INPUTS = 0,
    PS_KIND_SAMPLE = 1,
    PS_KIND_SAMPLE_WITH_SETUP = 2,
    PS_KIND_EMPTY = 3,
    PS_KIND_COPY_AND_SAMPLE = 4,
    PS_KIND_COPY = 5,
};

typedef struct PixelShaderDesc {
    uint32_t kind;
    uint32_t slotChannels[PS_SLOT_COUNT];   /* written channels per slot (15 = all) */
    uint32_t sampleSlotMask;                /* kinds 0, 1, 2 */
    uint32_t colourSlotMask;                /* kinds 4, 5 */
    uint8_t slotChannelMask[PS_SLOT_COUNT];
    uint8_t slotComponents[PS_SLOT_COUNT];
    uint32_t sampleSlotMask4;               /* kind 4 */
    uint32_t extraOutput;                   /* PS_NO_EXTRA_OUTPUT for none */
    uint32_t slotFormats[PS_SLOT_COUNT];    /* pixel-format ids */
    uint32_t slotFormatCodes[PS_SLOT_COUNT];
    uint32_t imageParamMask;
    uint32_t extendedSampleMask;
    uint32_t sampleCount;
    uint32_t coordinateSetup;               /* 1 to 4 */
    KSXQuilletContext *context;
    KSXQuilletRenderTargetSetup *renderTargetSetup;
    uint32_t useSlotInputs;
} PixelShaderDesc;

typedef struct PixelShaderOutputDesc {
    uint32_t requestBit19;
    uint32_t omitBit14;
    uint32_t requestBit8;
    uint32_t requestBit0;
    uint32_t wideFlags;
    uint32_t allowSpecialPack;
} PixelShaderOutputDesc;

/* Returns 1 with *compiled set, or 0 with nothing left allocated: for a kind above 5, a slot
 * format that cannot be converted, a colour-copy format code 0 or above 15, a description
 * whose records do not fit the room of PS_RECORD_ROOM, an allocation failure or a compiler
 * failure. The compiled program's `parameters` points to the parameter record. The caller releases a
 * compiled program with KSXCleanupQuilletHw, then frees compiled->parameters (its sampler and
 * image arrays first), then the program itself. */
uint32_t CompilePixelShader(const PixelShaderDesc *desc, VbkCompiledProgram **compiled,
                            const PixelShaderOutputDesc *output);

/* The pack code of an output in a pixel format with a slot format code; 0 when the format
 * has no descriptor or no pack code. */
uint32_t PixelShaderPackCode(uint32_t pixelFormat, uint32_t formatCode, uint32_t *packCode);

#ifdef __cplusplus
}
#endif

#endif /* PIXEL_SHADER_H */
