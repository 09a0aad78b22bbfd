/*
 * vbk_quillet.h - the shader compiler's interface as the pixel-shader builder uses it: the
 * input instruction record, the program-parameter record and the compiled-program record,
 * and the calls that initialise texture parameters, compile and clean up.
 *
 * All records are little-endian with the byte offsets checked below; fields not named are
 * reserved and 0.
 */
#ifndef VBK_QUILLET_H
#define VBK_QUILLET_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KSXQuilletContext KSXQuilletContext;
typedef struct KSXQuilletRenderTargetSetup KSXQuilletRenderTargetSetup;

/* One source operand of an input instruction (44 bytes). */
typedef struct VbkSourceOperand {
    uint32_t number;
    uint32_t type;
    uint32_t format;
    uint16_t swizzle;       /* four 3-bit selectors, x in bits 0-2 */
    uint16_t extra;         /* source 0 only: 64 on the coordinate of a sample */
    uint8_t reserved0[16];
    uint32_t option;        /* source 4 only: 18 on the extended sample */
    uint8_t reserved1[8];
} VbkSourceOperand;

#define VBK_SOURCE_COUNT 5

/* One input instruction (496 bytes); the records of a program form a list. */
typedef struct VbkInputInstruction {
    uint32_t opcode;
    uint32_t destNumber;
    uint32_t destType;
    uint32_t destFormat;
    uint8_t destMask;       /* bit 0 x ... bit 3 w */
    uint8_t reserved0[75];
    VbkSourceOperand sources[VBK_SOURCE_COUNT];
    uint8_t reserved1[136];
    struct VbkInputInstruction *next;
    uint8_t reserved2[40];
} VbkInputInstruction;

/* Per-texture parameter entries (36 bytes each). */
typedef struct VbkTextureParameters {
    uint32_t words[9];
} VbkTextureParameters;

/* The program-parameter record (2672 bytes). */
typedef struct VbkProgramParameters {
    uint32_t flags;
    uint32_t setupWord;             /* 0x420, 0x428 with a render-target setup */
    uint8_t reserved0[8];
    uint32_t sampleMode;            /* 16 */
    uint32_t sampleCount;           /* 20 */
    uint8_t reserved1[8];
    uint32_t word32;                /* 32: 0 */
    uint32_t word36;                /* 36: 128 */
    uint8_t reserved2[48];
    uint32_t word88;                /* 88: 248 */
    uint8_t reserved3[100];
    uint32_t words192[4];           /* 192: 0xffffffff each */
    uint8_t reserved4[596];
    uint32_t word804;               /* 804: 15 */
    uint32_t word808;               /* 808: 8 */
    uint8_t reserved5[144];
    uint32_t samplerCount;          /* 956 */
    VbkTextureParameters *samplerParameters;    /* 960 */
    uint32_t imageCount;            /* 968 */
    uint8_t reserved6[4];
    VbkTextureParameters *imageParameters;      /* 976 */
    uint8_t reserved7[1616];
    KSXQuilletRenderTargetSetup *renderTargetSetup;  /* 2600 */
    uint8_t reserved8[64];
} VbkProgramParameters;

/* The compiled program (3480 bytes). */
typedef struct VbkCompiledProgram {
    uint32_t reserved0;
    uint32_t codeSizeBytes;         /* 4 */
    uint8_t reserved1[24];
    uint32_t tempCount;             /* 32 */
    uint8_t reserved2[3388];
    const uint8_t *code;            /* 3424 */
    uint8_t reserved3[8];
    VbkProgramParameters *parameters;   /* 3440: the caller frees it with its arrays */
    uint8_t reserved4[32];
} VbkCompiledProgram;

/* The constants a compile is given. */
typedef struct VbkConstants {
    uint32_t count;
    const uint32_t *value;
    const float *floats;
} VbkConstants;

#ifdef __cplusplus
#define VBK_STATIC_ASSERT static_assert
#else
#define VBK_STATIC_ASSERT _Static_assert
#endif
VBK_STATIC_ASSERT(sizeof(VbkSourceOperand) == 44, "source operand size");
VBK_STATIC_ASSERT(offsetof(VbkInputInstruction, destMask) == 16, "write mask");
VBK_STATIC_ASSERT(offsetof(VbkInputInstruction, sources) == 92, "sources");
VBK_STATIC_ASSERT(offsetof(VbkInputInstruction, sources) + 4 * 44 + offsetof(VbkSourceOperand, option) == 300, "source 4 option");
VBK_STATIC_ASSERT(offsetof(VbkInputInstruction, next) == 448, "next record");
VBK_STATIC_ASSERT(sizeof(VbkInputInstruction) == 496, "input instruction size");
VBK_STATIC_ASSERT(sizeof(VbkTextureParameters) == 36, "texture parameter size");
VBK_STATIC_ASSERT(offsetof(VbkProgramParameters, sampleMode) == 16, "sample mode");
VBK_STATIC_ASSERT(offsetof(VbkProgramParameters, word32) == 32, "word 32");
VBK_STATIC_ASSERT(offsetof(VbkProgramParameters, word88) == 88, "word 88");
VBK_STATIC_ASSERT(offsetof(VbkProgramParameters, words192) == 192, "words 192");
VBK_STATIC_ASSERT(offsetof(VbkProgramParameters, word804) == 804, "word 804");
VBK_STATIC_ASSERT(offsetof(VbkProgramParameters, samplerCount) == 956, "sampler count");
VBK_STATIC_ASSERT(offsetof(VbkProgramParameters, samplerParameters) == 960, "sampler array");
VBK_STATIC_ASSERT(offsetof(VbkProgramParameters, imageCount) == 968, "image count");
VBK_STATIC_ASSERT(offsetof(VbkProgramParameters, imageParameters) == 976, "image array");
VBK_STATIC_ASSERT(offsetof(VbkProgramParameters, renderTargetSetup) == 2600, "render-target setup");
VBK_STATIC_ASSERT(sizeof(VbkProgramParameters) == 2672, "parameter record size");
VBK_STATIC_ASSERT(offsetof(VbkCompiledProgram, tempCount) == 32, "temporary count");
VBK_STATIC_ASSERT(offsetof(VbkCompiledProgram, code) == 3424, "code pointer");
VBK_STATIC_ASSERT(offsetof(VbkCompiledProgram, parameters) == 3440, "parameter pointer");
VBK_STATIC_ASSERT(sizeof(VbkCompiledProgram) == 3480, "compiled program size");
#undef VBK_STATIC_ASSERT

/* Memory of a context comes only from the caller's callbacks; the log callback receives one
 * line per refused compile (no trailing newline). */
typedef void *(*KSXQuilletAllocFn)(size_t size);
typedef void (*KSXQuilletFreeFn)(void *memory);
typedef void (*KSXQuilletLogFn)(const char *line);

/* The render targets a pixel program writes: per output slot a format code, -1 for none. */
typedef struct KSXQuilletRenderTargetDesc {
    int32_t slots[6];
} KSXQuilletRenderTargetDesc;

/* NULL when a callback is missing, `reserved` or `flags` is not 0, or the allocation fails. */
KSXQuilletContext *KSXQuilletCreateContext(KSXQuilletAllocFn alloc, KSXQuilletFreeFn release,
                                           KSXQuilletLogFn log, void *reserved, uint32_t flags);
/* Frees the context and whatever compiled code was not cleaned up. */
void KSXQuilletDestroyContext(KSXQuilletContext *context);

/* NULL without a context or description, with a target count of 0 or flags not 0. */
KSXQuilletRenderTargetSetup *KSXQuilletCreateRenderTargetSetup(KSXQuilletContext *context,
                                                               const KSXQuilletRenderTargetDesc *desc,
                                                               uint32_t targetCount, uint32_t flags);
void KSXQuilletDestroyRenderTargetSetup(KSXQuilletRenderTargetSetup *setup);

void KSXQuilletInitSamplerParameters(VbkTextureParameters *entry);
void KSXQuilletInitImageParameters(VbkTextureParameters *entry);

/* Compiles the list from `first`; 0 on success with `out` filled. */
int32_t KSXQuilletCompileToHw(KSXQuilletContext *context, const VbkInputInstruction *first,
                              const VbkConstants *constants, VbkProgramParameters *parameters,
                              VbkCompiledProgram *out, const uint32_t *value, int32_t a, int32_t b);

/* Releases what a compile left in `program` (not the record itself). */
void KSXCleanupQuilletHw(KSXQuilletContext *context, VbkCompiledProgram *program);

#ifdef __cplusplus
}
#endif

#endif /* VBK_QUILLET_H */
