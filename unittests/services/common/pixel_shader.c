/*
 * pixel_shader.c - CompilePixelShader: the input program, the parameter record and the
 * compiler call. Everything allocated here is freed again on every failure.
 */
#include <stdlib.h>

#include "pixel_shader_internal.h"

/* Turns a shader description into a compiled program: records are written first, then the
   parameter record, then the compiler is called. That order is needed because the sample builder
   fills textureCount and textureSlot, from which MakeParameters sizes and fills the sampler and
   image arrays. The kind picks the builders, and an unknown kind fails before the compiler is
   reached. The records are scratch memory, while the parameter record passes to the caller inside
   the program on success. */
static int BuildBody(PsBuild *b)
{
    switch (b->desc->kind) {
    case PS_KIND_CONVERT_INPUTS: return PsBuildInputConversion(b);
    case PS_KIND_SAMPLE:
    case PS_KIND_SAMPLE_WITH_SETUP: return PsBuildSamples(b, b->desc->sampleSlotMask);
    case PS_KIND_EMPTY: return 1;
    case PS_KIND_COPY_AND_SAMPLE: return PsBuildColourCopy(b) && PsBuildSamples(b, b->desc->sampleSlotMask4);
    case PS_KIND_COPY: return PsBuildColourCopy(b);
    default: return 0;
    }
}

static int BuildProgram(PsBuild *b)
{
    /* The first append into an empty room cannot be refused, so the result is used without a
       check. */
    VbkInputInstruction *preamble = PsAppend(b, PS_OP_PREAMBLE, 0, 0, 0, 0);
    preamble->sources[0].number = 0xffffffffu;
    preamble->sources[0].type = PS_REG_PREAMBLE;
    return BuildBody(b) && PsAppend(b, PS_OP_END, 0, 0, 0, 0) != NULL;
}

/* Works on a half-built record too: the record is zeroed on allocation, so an array not yet made
   is NULL and free ignores it. */
static void FreeParameters(VbkProgramParameters *params)
{
    if (params == NULL)
        return;
    free(params->samplerParameters);
    free(params->imageParameters);
    free(params);
}

/* With one sample and no output requests the result is 0x26 | 0x4000 = 0x4026; four samples add
   bit 22, giving 0x404026. Bit 14 is the inverted one, set unless omitBit14 asks otherwise. */
static uint32_t ParameterFlags(const PixelShaderDesc *desc, const PixelShaderOutputDesc *output)
{
    uint32_t flags = (desc->sampleCount > 1 ? 1u << 22 : 0u) | (output->wideFlags ? 0x66u : 0x26u) |
                     (output->requestBit0 ? 1u : 0u);
    if (output->requestBit19)
        flags |= 0x80000u;
    if (!output->omitBit14)
        flags |= 0x4000u;
    if (output->requestBit8)
        flags |= 0x100u;
    return flags;
}

/* The zeroed parameter record with its fixed words and the texture arrays; NULL on an
 * allocation failure, with nothing left allocated. */
static VbkProgramParameters *MakeParameters(const PsBuild *b)
{
    const PixelShaderDesc *desc = b->desc;
    VbkProgramParameters *p = calloc(1, sizeof *p);
    if (p == NULL)
        return NULL;
    p->flags = ParameterFlags(desc, b->output);
    p->setupWord = desc->renderTargetSetup ? 0x428u : 0x420u;
    p->sampleMode = desc->sampleCount > 1 || desc->extendedSampleMask ? 3u : 1u;
    p->sampleCount = desc->sampleCount > 1 ? desc->sampleCount : 1u;
    p->word32 = 0;
    p->word36 = 128;
    p->word88 = 248;
    for (int i = 0; i < 4; i++)
        p->words192[i] = 0xffffffffu;
    p->word804 = 15;
    p->word808 = 8;
    p->renderTargetSetup = desc->renderTargetSetup;
    /* Without textures both arrays stay NULL and both counts 0. */
    if (b->textureCount == 0)
        return p;
    p->samplerParameters = calloc(b->textureCount, sizeof *p->samplerParameters);
    p->imageParameters = calloc(b->textureCount, sizeof *p->imageParameters);
    if (p->samplerParameters == NULL || p->imageParameters == NULL) {
        FreeParameters(p);
        return NULL;
    }
    p->samplerCount = p->imageCount = b->textureCount;
    for (uint32_t t = 0; t < b->textureCount; t++) {
        KSXQuilletInitSamplerParameters(&p->samplerParameters[t]);
        KSXQuilletInitImageParameters(&p->imageParameters[t]);
        /* textureSlot leads from the texture number back to its slot, because the mask is by slot:
           texture 1 may belong to slot 2. */
        p->imageParameters[t].words[0] = desc->imageParamMask >> b->textureSlot[t] & 1u ? 2u : 1u;
        if (desc->kind == PS_KIND_SAMPLE_WITH_SETUP)
            p->imageParameters[t].words[1] = 1;
    }
    return p;
}

uint32_t CompilePixelShader(const PixelShaderDesc *desc, VbkCompiledProgram **compiled,
                            const PixelShaderOutputDesc *output)
{
    if (desc == NULL || compiled == NULL || output == NULL)
        return 0;
    PsBuild b = {.desc = desc, .output = output};
    b.records = calloc(PS_RECORD_ROOM, sizeof *b.records);
    if (b.records == NULL)
        return 0;
    if (!BuildProgram(&b)) {
        free(b.records);
        return 0;
    }
    VbkProgramParameters *params = MakeParameters(&b);
    /* The program is allocated only if the parameters were, so one NULL test covers both failures. */
    VbkCompiledProgram *program = params ? calloc(1, sizeof *program) : NULL;
    if (program == NULL) {
        FreeParameters(params);
        free(b.records);
        return 0;
    }
    static const float kConstantFloats[2] = {0.0f, 1.0f};
    const uint32_t three = 3;
    const VbkConstants constants = {2, &three, kConstantFloats};
    const int32_t result = KSXQuilletCompileToHw(desc->context, b.records, &constants, params,
                                                 program, &three, 3, 2);
    free(b.records);
    /* The program is cleaned up before its memory is freed, and *compiled is not written on this
       path. */
    if (result != 0) {
        KSXCleanupQuilletHw(desc->context, program);
        FreeParameters(params);
        free(program);
        return 0;
    }
    /* From here the caller owns the parameters through the program. */
    program->parameters = params;
    *compiled = program;
    return 1;
}
