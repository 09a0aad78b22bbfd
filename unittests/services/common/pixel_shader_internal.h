/*
 * pixel_shader_internal.h - the record list and the builders behind CompilePixelShader.
 */
#ifndef PIXEL_SHADER_INTERNAL_H
#define PIXEL_SHADER_INTERNAL_H

#include "pixel_shader.h"

/* Opcodes. */
enum {
    PS_OP_COORD = 3,
    PS_OP_CLEAR_MASKED = 63,
    PS_OP_INSERT_MASKED = 67,
    PS_OP_SAMPLE = 84,
    PS_OP_SAMPLE_EXTENDED = 97,
    PS_OP_END = 125,
    PS_OP_PREAMBLE = 134,
    PS_OP_MOVE = 160,
    PS_OP_CONVERT_READ = 169,
    PS_OP_CONVERT = 171,
    PS_OP_CONVERT_INT = 174,
    PS_OP_CONVERT_INT_READ = 175,
};

/* Register types. */
enum {
    PS_REG_TEMP = 0,
    PS_REG_INPUT = 3,
    PS_REG_TEXTURE = 4,
    PS_REG_OUTPUT = 6,
    PS_REG_ITERATOR = 11,
    PS_REG_PREAMBLE = 13,
    PS_REG_IMMEDIATE = 22,
    PS_REG_SAMPLER = 27,
};

/* Swizzles. */
enum {
    PS_SW_XYZW = 1672,
    PS_SW_ZYXW = 1546,
    PS_SW_YZW_ = 3281,
    PS_SW_ZW__ = 3482,
    PS_SW_W___ = 3507,
    PS_SW___XY = 566,
    PS_SW____X = 438,
    PS_SW__XYZ = 1094,
    PS_SW_XY00 = 2888,
    PS_SW_XYZ0 = 2696,
    PS_SW_YYYY = 585,
};

#define PS_TEXTURE_MAX 64u   /* more textures than the record room could ever sample */

typedef struct PsOperand {
    uint32_t number, type, format, swizzle;
} PsOperand;

typedef struct PsBuild {
    const PixelShaderDesc *desc;
    const PixelShaderOutputDesc *output;
    VbkInputInstruction *records;
    uint32_t count;
    uint32_t textureCount;
    uint32_t textureSlot[PS_TEXTURE_MAX];   /* the slot each texture belongs to */
} PsBuild;

/* Appends a zeroed record linked from the previous one; NULL when the room, less the end
 * record, is used up. */
VbkInputInstruction *PsAppend(PsBuild *b, uint32_t opcode, uint32_t destNumber, uint32_t destType,
                              uint32_t destFormat, uint32_t mask);
void PsSetSource(VbkInputInstruction *r, unsigned k, PsOperand operand);

int PsBuildInputConversion(PsBuild *b);
int PsBuildSamples(PsBuild *b, uint32_t slotMask);
int PsBuildColourCopy(PsBuild *b);

#endif /* PIXEL_SHADER_INTERNAL_H */
