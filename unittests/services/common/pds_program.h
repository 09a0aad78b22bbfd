/*
 * pds_program.h - programs of the programmable data sequencer (PDS): the code-address word
 * of a shader task and the generators of the shader-start, pixel-event, varying,
 * constant-load and vertex-shader programs.
 *
 * A program is a code segment and a data segment of 32-bit words; a 64-bit data value sits
 * in an even word pair, low word first, and instructions name it by its slot (word / 2).
 * Every generator takes its record, a buffer and a mode, writes its sizes (in words) into the
 * record and returns the word past what it wrote. A generator refuses a record it cannot
 * encode (a count beyond its array, an index beyond its instruction field), a mode it does not
 * know and a writing mode without a buffer: it then writes nothing to the buffer, reports the
 * sizes 0 and returns NULL.
 */
#ifndef PDS_PROGRAM_H
#define PDS_PROGRAM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    PDS_MODE_SIZES = 0,
    PDS_MODE_CODE = 1,
    PDS_MODE_DATA = 2,
    PDS_MODE_DATA_AND_CODE = 3,   /* the shader-start program only */
};

#define PDS_HALT 0xd3000000u
#define PDS_DOUT_END 0x04000000u
#define PDS_PREDICATED 0x08000000u
#define PDS_LAST_TRANSFER 0x80000000u

#define PDS_MAX_EMIT_WORDS 50u        /* control words must stay below data word 256 */
#define PDS_MAX_ITERATORS 128u
#define PDS_MAX_CONSTANT_ENTRIES 32u
#define PDS_MAX_STREAMS 16u
#define PDS_MAX_ELEMENTS 32u

/* The 64-bit code-address word of a shader task. */
void PDSEncodeDOUTU(uint64_t *word, uint64_t codeAddress, uint32_t tempCount, uint32_t sampleRate,
                    uint32_t flag);

typedef struct PDSShaderProgram {
    uint32_t *program;
    uint64_t doutuWord;
    uint32_t dataSize;      /* always 8 */
    uint32_t codeSize;      /* always 1 */
} PDSShaderProgram;

/* d: data word of the code-address word; f: the predicated flag. Modes 0 to 3. */
uint32_t *PDSGenerateShaderProgram(PDSShaderProgram *prog, uint32_t *buffer, uint32_t d,
                                   uint32_t f, uint32_t mode);

typedef struct PDSPixelEventProgram {
    uint32_t *program;
    uint64_t doutuWord;
    uint32_t emitCount;             /* 0 to PDS_MAX_EMIT_WORDS */
    const uint64_t *emitWords;
    uint32_t dataSize;              /* 5n + 2 */
    uint32_t codeSize;              /* 2n + 3 */
} PDSPixelEventProgram;

uint32_t *PDSGeneratePixelEventProgram(PDSPixelEventProgram *prog, uint32_t *buffer,
                                       uint32_t mode);

typedef struct PDSVaryingProgram {
    uint32_t *program;
    uint32_t count;                 /* 1 to 128 */
    uint32_t iteratorWords[PDS_MAX_ITERATORS];
    uint32_t iteratorExtra[PDS_MAX_ITERATORS];
    uint32_t dataSize;              /* (2n + 3) & ~3 */
    uint32_t codeSize;              /* n */
    uint32_t ready;
} PDSVaryingProgram;

/* Non-zero write writes the data, zero padded to its size, and the code right after it. */
uint32_t *PDSGenerateVaryingProgram(PDSVaryingProgram *prog, uint32_t *buffer, uint32_t write);

typedef struct PDSConstantLoadProgram {
    uint32_t *program;
    uint32_t secondCount;
    uint64_t secondSources[PDS_MAX_CONSTANT_ENTRIES];
    uint32_t secondControls[PDS_MAX_CONSTANT_ENTRIES];
    uint32_t firstCount;
    uint64_t firstSources[PDS_MAX_CONSTANT_ENTRIES];
    uint32_t firstControls[PDS_MAX_CONSTANT_ENTRIES];
    uint32_t hasShaderStart;
    uint64_t doutuWord;
    uint32_t stateBlockMode;
    const uint32_t *stateBlockWords;    /* 4 words */
    uint32_t stateBlockDest;
    uint32_t stateBlockSingle;
    uint32_t dataSize;
    uint32_t codeSize;
    uint32_t ready;
} PDSConstantLoadProgram;

/* Modes 0 and 1. */
uint32_t *PDSGenerateConstantLoadCode(PDSConstantLoadProgram *prog, uint32_t *buffer,
                                      uint32_t mode);
/* Modes 0 and 2; selector 0 the first list, else the state block (with stateBlockMode) or
 * the second list. */
uint32_t *PDSGenerateConstantLoadData(PDSConstantLoadProgram *prog, uint32_t *buffer,
                                      uint32_t mode, uint32_t selector);

typedef struct PDSVertexElement {
    uint32_t offset;        /* bytes from the stream base */
    uint32_t size;          /* bytes */
    uint16_t destination;   /* first input register */
    uint16_t kind;          /* 0 plain; 2, 3, 4 byte-sized kinds */
} PDSVertexElement;

typedef struct PDSVertexStream {
    uint32_t useIndexRegister;
    uint32_t perInstance;
    uint32_t divisorMultiplier;
    uint32_t divisorShift;
    uint64_t baseAddress;
    uint32_t bufferSize;
    uint32_t stride;
    uint32_t maxIndexWord;          /* out: data word of the maximum index */
    uint32_t elementCount;
    PDSVertexElement elements[PDS_MAX_ELEMENTS];
    uint32_t checkBounds;
} PDSVertexStream;

typedef struct PDSVertexShaderProgram {
    uint32_t *program;
    uint64_t doutuWord;
    uint32_t streamCount;
    uint32_t indexOutputA, indexOutputADest;
    uint32_t indexOutputB, indexOutputBDest;
    uint32_t extraFlag;
    uint32_t constantValue;
    uint32_t constantFlag;
    uint32_t *entryLog;             /* optional: 0, then one entry per element (data mode) */
    uint32_t entryLogCount;
    uint32_t dataSize, codeSize, tempCount;
    uint32_t boundedStreamMask, skippedStreamMask;
    uint32_t alternateIndex;
    PDSVertexStream streams[PDS_MAX_STREAMS];
} PDSVertexShaderProgram;

uint32_t *PDSGenerateVertexShaderProgram(PDSVertexShaderProgram *prog, uint32_t *buffer,
                                         uint32_t mode);

#ifdef __cplusplus
}
#endif

#endif /* PDS_PROGRAM_H */
