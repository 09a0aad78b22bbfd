/* Writers of the pixel side of a frame: end-of-tile and pixel-event programs, the background
 * shader with its state block, and the triangle's pixel and varying programs. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pbe_state.h"
#include "pds_program.h"
#include "pixel_formats.h"
#include "pixel_shader.h"
#include "qtt_writers.h"
#include "srv_unittest_utils.h"

/* Writes the fragment programs of a frame into the code and PDS buffers of one buffer set, and
   collects the addresses and sizes that the kick needs in the 3D state and the triangle's program
   words. A program's address is read from the buffer cursor before the program is written, because
   writing moves the cursor. PDS programs are generated twice, first for their sizes and then into
   the space reserved for them. The end-of-tile writer must run before the pixel-event writer,
   which embeds the words it produced; the background and triangle writers depend on neither. */
#define SOURCE_PATH "unittests/services/external/qnt_triangle_test/qtt_pixel_writers.c"

static const uint8_t kEOTCode[12] = {0x46, 0xa0, 0x80, 0xc2, 0x80, 0x40,
                                     0x80, 0x01, 0x88, 0x00, 0x00, 0xff};

static const uint8_t kTriangleCode[74] = {
    0x04, 0x80, 0x78, 0x00, 0x00, 0x00, 0x40, 0x04, 0x02, 0x80, 0x6a, 0xff, 0x46, 0x12, 0x9c,
    0x20, 0x80, 0x40, 0xa0, 0x40, 0x10, 0x00, 0x2c, 0x44, 0x68, 0x42, 0xd2, 0x0a, 0x9c, 0x20,
    0x87, 0xc4, 0x40, 0xa0, 0x41, 0x10, 0x00, 0x0c, 0x40, 0xff, 0x68, 0x42, 0xd2, 0x12, 0x9c,
    0x20, 0x87, 0xc0, 0x40, 0xa0, 0x42, 0x10, 0x00, 0x0c, 0x41, 0xff, 0x78, 0xca, 0x80, 0xd2,
    0x22, 0x9c, 0x20, 0x87, 0xc1, 0x40, 0xa0, 0x43, 0x10, 0x00, 0x0c, 0x20, 0x00, 0x00};

/* Gives the device address at the buffer's current write position, so it has to be called before
   the write whose start is wanted. */
static uint64_t dev_addr(const QTT_BUFFER *buffer)
{
    uint64_t address;
    qtt_BufferDevAddr(buffer, &address);
    return address;
}

static void print_address(const QTT_WRITER_FLAGS *flags, uint64_t address, const char *label,
                          const char *what)
{
    if (flags->printAddresses)
        printf("0x%010llX: %s%s", (unsigned long long)address, label, what);
}

/* Writes a shader-start program (data and code) at the PDS cursor; returns its address. */
static uint64_t write_shader_start(QTT_BUFFER *pds, uint64_t doutuWord)
{
    PDSShaderProgram program;
    memset(&program, 0, sizeof program);
    program.doutuWord = doutuWord;
    /* The first pass only fills in the sizes, which count 32-bit words; the second writes data and
       code together into the space obtained. Committing with the end pointer that the generator
       returned moves the cursor by what was really written. */
    PDSGenerateShaderProgram(&program, NULL, 0, 0, PDS_MODE_SIZES);
    const uint64_t address = dev_addr(pds);
    uint32_t *begin = qtt_BufferCPUPointer(pds, (program.dataSize + program.codeSize) * 4);
    uint32_t *end = PDSGenerateShaderProgram(&program, begin, 0, 0, PDS_MODE_DATA_AND_CODE);
    qtt_BufferCommit(pds, end, begin);
    return address;
}

/* Describes the target to the pixel back end and writes the code that runs at the end of a tile.
   The results go to two places: the packed surface state into state->pbeState, and the emit and
   start words into `event` for qtt_WritePixelEventProgram. */
void qtt_WriteEOTProgram(QTT_BUFFER_SET *set, const QTT_TARGET *target, QTT_PIXEL_EVENT *event,
                         QTT_3D_STATE *state, const QTT_WRITER_FLAGS *flags)
{
    QTT_BUFFER *code = &set->buffers[QTT_FRAGMENT_CODE];
    PBESurfaceDesc surface;
    memset(&surface, 0, sizeof surface);
    surface.pixelFormat = target->pixelFormat;
    surface.narrowChannelFlag = 1;
    /* A due "pbe" lockup swaps in the dummy address, so the tile output is sent there and not to
       the real target. */
    surface.address = (flags->hwrDue & QTT_HWR_PBE) ? QTT_DUMMY_DEV_ADDR : target->address;
    surface.stride = target->pitchPixels;
    surface.width = target->width;
    surface.height = target->height;
    surface.compressionMode = target->fbc;
    PBERenderDesc render;
    memset(&render, 0, sizeof render);
    /* The limits are inclusive, so a 640-pixel width gives 639. Width and height must be at least
       1, or the subtraction wraps. */
    render.xMax = target->width - 1;
    render.yMax = target->height - 1;
    uint32_t emit[2];
    PackPBEState(&surface, &render, emit, state->pbeState);
    /* The second word becomes the upper half: emit words 0x1 and 0x2 give 0x0000000200000001. */
    event->emitWord = (uint64_t)emit[1] << 32 | emit[0];

    uint64_t address = dev_addr(code);
    qtt_BufferWriteBytes(code, kEOTCode, sizeof kEOTCode, sizeof kEOTCode);
    /* A due "ps" lockup must reach the kick: the pixel event starts the end-of-tile code. */
    if (flags->hwrDue & QTT_HWR_PS)
        address = QTT_DUMMY_DEV_ADDR;
    PDSEncodeDOUTU(&event->doutuWord, address, 0, 0, 0);
    print_address(flags, address, "EOT KOPE Program\n", "");
}

/* Places the code first and the data after it, each from a 16-byte boundary, and records both
   addresses in the state. `event` must already have been filled by qtt_WriteEOTProgram. */
void qtt_WritePixelEventProgram(QTT_BUFFER_SET *set, const QTT_PIXEL_EVENT *event,
                                QTT_3D_STATE *state, const QTT_WRITER_FLAGS *flags)
{
    QTT_BUFFER *pds = &set->buffers[QTT_FRAGMENT_PDS];
    qtt_BufferAlign16(pds);
    print_address(flags, dev_addr(pds), "Pixel Event PDS Program\n\n", "");
    PDSPixelEventProgram program;
    memset(&program, 0, sizeof program);
    program.doutuWord = event->doutuWord;
    program.emitCount = 1;
    /* Only a pointer is stored, so `event` has to stay unchanged until the data pass at the end
       has read it. */
    program.emitWords = &event->emitWord;
    PDSGeneratePixelEventProgram(&program, NULL, PDS_MODE_SIZES);
    /* The size is recorded in units of four words, rounded up: 5 words become 2 units, stored as
       0x202 with the flag bit. */
    state->pixelEventDataSize = ((program.dataSize + 3) / 4) | 0x200;

    state->pixelEventCode = dev_addr(pds);
    uint32_t *begin = qtt_BufferCPUPointer(pds, program.codeSize * 4);
    uint32_t *end = PDSGeneratePixelEventProgram(&program, begin, PDS_MODE_CODE);
    qtt_BufferCommit(pds, end, begin);
    qtt_BufferAlign16(pds);
    state->pixelEventData = dev_addr(pds);
    begin = qtt_BufferCPUPointer(pds, program.dataSize * 4);
    end = PDSGeneratePixelEventProgram(&program, begin, PDS_MODE_DATA);
    qtt_BufferCommit(pds, end, begin);
}

/* Packs a surface into three image words for sampling. The pitch takes the place of a width, so
   rows are found correctly even when the visible part is narrower. Pitch and height must not be 0,
   since both are stored minus one. */
void qtt_PackSurfaceImageWords(uint32_t pitchPixels, uint32_t height, uint32_t pixelFormat,
                               uint64_t address, uint64_t words[3])
{
    PixFmtImageRequest request;
    memset(&request, 0, sizeof request);
    request.pixelFormat = pixelFormat;
    PixFmtImageWords image;
    memset(&image, 0, sizeof image);
    PixFmtBuildImageWords(&request, &image);
    const uint64_t p = pitchPixels - 1, h = height - 1;
    words[0] = 0x2240000000000ull;
    /* Height and pitch are cut to 14 bits each so that neither spills into the neighbouring field;
       a pitch of 1920 and a height of 1080 are stored as 1919 and 1079. */
    words[1] = (h & 0x3FFF) << 48 | (p & 0x3FFF) << 34 | image.planes[0].word0 | 4;
    /* The address is stored in units of 4 bytes, 38 bits wide, so its two lowest bits are lost and
       the surface must start on a 4-byte boundary. */
    words[2] = image.planes[0].word1 | (p & 0x7FFF) | 0x1000000000000000ull |
               ((address >> 2) & 0x3FFFFFFFFFull) << 16;
}

static void *qtt_CompilerAlloc(size_t size) { return malloc(size); }
static void qtt_CompilerFree(void *memory) { free(memory); }
/* The compiler's messages are dropped, so a failed compile is reported only by the line that
   write_background_shader prints. */
static void qtt_CompilerLog(const char *line) { (void)line; }

/* Compiles the background shader and copies its code; returns the shader-start address. */
static uint64_t write_background_shader(QTT_BUFFER_SET *set, uint32_t pixelFormat)
{
    QTT_BUFFER *pds = &set->buffers[QTT_FRAGMENT_PDS];
    QTT_BUFFER *code = &set->buffers[QTT_FRAGMENT_CODE];
    KSXQuilletContext *context =
        KSXQuilletCreateContext(qtt_CompilerAlloc, qtt_CompilerFree, qtt_CompilerLog, NULL, 0);
    const KSXQuilletRenderTargetDesc targets = {{4, -1, -1, -1, -1, 0}};
    KSXQuilletRenderTargetSetup *setup =
        context ? KSXQuilletCreateRenderTargetSetup(context, &targets, 1, 0) : NULL;

    PixelShaderDesc desc;
    memset(&desc, 0, sizeof desc);
    desc.kind = PS_KIND_SAMPLE;
    desc.slotChannels[0] = 15;
    desc.sampleSlotMask = 1;
    desc.slotFormats[0] = pixelFormat;
    desc.slotFormatCodes[0] = 1;
    desc.context = context;
    desc.renderTargetSetup = setup;
    PixelShaderOutputDesc output;
    memset(&output, 0, sizeof output);
    VbkCompiledProgram *compiled = NULL;
    /* A missing context also leaves `setup` NULL, so this one test covers all three ways to fail,
       and the compiler is not called without a setup. */
    if (setup == NULL || !CompilePixelShader(&desc, &compiled, &output)) {
        printf("Failed to compile the background pixel shader (pixel format %u)\n", pixelFormat);
        ramk_error_exit(__func__, SOURCE_PATH, __LINE__);
    }

    const uint64_t codeAddress = dev_addr(code);
    const uint32_t size = compiled->codeSizeBytes;
    /* The last argument rounds the code size up to a multiple of 4: 74 bytes become 76, while 72
       stay 72. */
    qtt_BufferWriteBytes(code, compiled->code, size, ((size - 1) & ~3u) + 4);
    uint64_t doutu;
    PDSEncodeDOUTU(&doutu, codeAddress, compiled->tempCount, 0, 0);
    const uint64_t address = write_shader_start(pds, doutu);

    /* The code has been copied into the buffer by now, so the compiled program can go. Its
       hardware part is cleaned up while the context still exists, the parameter arrays go before
       the record that points to them, and the context is destroyed last. */
    KSXCleanupQuilletHw(context, compiled);
    free(compiled->parameters->samplerParameters);
    free(compiled->parameters->imageParameters);
    free(compiled->parameters);
    free(compiled);
    KSXQuilletDestroyRenderTargetSetup(setup);
    KSXQuilletDestroyContext(context);
    return address;
}

/* Builds the shader that samples the existing contents of the target, plus the constant-load
   program that hands it the image description. The load code, the image block and the load data
   are written in that order, and the four background words in the state tie their addresses
   together. */
void qtt_WriteBackgroundPixelShader(QTT_BUFFER_SET *set, const QTT_TARGET *target,
                                    QTT_3D_STATE *state, const QTT_WRITER_FLAGS *flags)
{
    QTT_BUFFER *pds = &set->buffers[QTT_FRAGMENT_PDS];
    QTT_BUFFER *code = &set->buffers[QTT_FRAGMENT_CODE];
    qtt_BufferSkipTo(pds, 16);
    qtt_BufferSkipTo(code, 16);
    print_address(flags, dev_addr(pds), "Background", " Pixel PDS Program\n");
    print_address(flags, dev_addr(code), "Background", " Pixel VBK Program\n");
    const uint64_t shaderAddress = write_background_shader(set, target->pixelFormat);

    /* The constant-load program's addresses leave in 16-byte units. */
    qtt_BufferAlign16(pds);
    PDSConstantLoadProgram load;
    memset(&load, 0, sizeof load);
    load.firstCount = 1;
    PDSGenerateConstantLoadCode(&load, NULL, PDS_MODE_SIZES);
    const uint64_t loadCode = dev_addr(pds);
    uint32_t *begin = qtt_BufferCPUPointer(pds, load.codeSize * 4);
    uint32_t *end = PDSGenerateConstantLoadCode(&load, begin, PDS_MODE_CODE);
    qtt_BufferCommit(pds, end, begin);

    uint64_t image[3];
    qtt_PackSurfaceImageWords(target->pitchPixels, target->height, target->pixelFormat,
                              target->address, image);
    qtt_BufferSkipTo(code, 16);
    const uint64_t block = dev_addr(code);
    /* The image description forms a 32-byte block in the code buffer, with a zero word between the
       first and second image words. */
    const uint64_t blockWords[4] = {image[0], 0, image[1], image[2]};
    qtt_BufferWriteBytes(code, blockWords, sizeof blockWords, sizeof blockWords);

    /* The load data can only be generated now that the block's address is known, which is why it
       is kept apart from the load code. The mask keeps the low 40 bits of the address. */
    load.firstSources[0] = block & 0xFFFFFFFFFFull;
    load.firstControls[0] = 0x10000008u;
    PDSGenerateConstantLoadData(&load, NULL, PDS_MODE_SIZES, 0);
    qtt_BufferAlign16(pds);
    const uint64_t loadData = dev_addr(pds);
    begin = qtt_BufferCPUPointer(pds, load.dataSize * 4);
    end = PDSGenerateConstantLoadData(&load, begin, PDS_MODE_DATA, 0);
    qtt_BufferCommit(pds, end, begin);

    state->word0 = 0x1003F800000ull;
    state->words1[0] = state->words1[1] = 0x1E3CE508u;
    memset(state->zeros, 0, sizeof state->zeros);
    state->word233 = 233;
    state->word300000000 = 0x300000000ull;
    /* One word carries two addresses. Dividing by 16 and shifting by 36 puts a load address of
       0x1230 in the upper part as 0x123, while the lower half takes the shader address without its
       four lowest bits. Both programs must therefore start on 16-byte boundaries. */
    state->background[0] = (loadCode / 16) << 36 | (shaderAddress & 0xFFFFFFF0u);
    state->background[1] = (loadData / 16) << 36;
    state->background[2] = 0;
    /* Both sizes are turned from words into units of four, rounded up. With 6 data words and 9
       code words the fields are 2 and 3, giving 0x30002 before the top flag is added. codeSize
       still holds the value from the code pass above. */
    state->background[3] = ((load.dataSize + 3) / 4) | ((uint64_t)(load.codeSize + 3) / 4) << 16 |
                           0x80000000000000ull;
}

/* Writes the triangle's shader code, the PDS program that starts it and the varying program, then
   returns the two PDS addresses in `triangleProgram` for the draw. Shade models are limited to 0
   and 1, and a higher one takes the error exit before anything is written. */
void qtt_WritePrimaryPixelCode(QTT_BUFFER_SET *set, uint32_t shadeModel,
                               uint32_t triangleProgram[6], const QTT_WRITER_FLAGS *flags)
{
    QTT_BUFFER *pds = &set->buffers[QTT_FRAGMENT_PDS];
    QTT_BUFFER *code = &set->buffers[QTT_FRAGMENT_CODE];
    if (shadeModel > 1) {
        printf("Invalid shade model specified: %u\n", shadeModel);
        ramk_error_exit(__func__, SOURCE_PATH, __LINE__);
    }
    qtt_BufferSkipTo(pds, 16);
    print_address(flags, dev_addr(pds), "Triangle", " Pixel PDS Program\n");
    print_address(flags, dev_addr(code), "Triangle", " Pixel KOPE Program\n");
    const uint64_t codeAddress = dev_addr(code);
    qtt_BufferWriteBytes(code, kTriangleCode, sizeof kTriangleCode, 72);
    uint64_t doutu;
    PDSEncodeDOUTU(&doutu, codeAddress, 5, 0, 0);
    const uint64_t shaderAddress = write_shader_start(pds, doutu);

    PDSVaryingProgram varying;
    memset(&varying, 0, sizeof varying);
    varying.count = 1;
    /* The shade model changes nothing but this iterator word; the shader code is the same for both
       models. */
    varying.iteratorWords[0] = shadeModel == 1 ? 0x30C0000u : 0xC0000u;
    qtt_BufferSkipTo(pds, 16);
    print_address(flags, dev_addr(pds), "Triangle", " Pixel Varying PDS Program\n");
    print_address(flags, dev_addr(code), "Triangle", " Pixel Varying KOPE Program\n");
    /* The last argument selects the pass: 0 with no output pointer fills in the sizes, and 1
       writes data and code. */
    PDSGenerateVaryingProgram(&varying, NULL, 0);
    const uint64_t varyingAddress = dev_addr(pds);
    uint32_t *begin = qtt_BufferCPUPointer(pds, (varying.dataSize + varying.codeSize) * 4);
    uint32_t *end = PDSGenerateVaryingProgram(&varying, begin, 1);
    qtt_BufferCommit(pds, end, begin);

    /* Only the low 32 bits are kept, and the four lowest are cleared, so a program that did not
       start on a 16-byte boundary would be entered at the wrong place. */
    triangleProgram[0] = (uint32_t)shaderAddress & ~0xFu;
    triangleProgram[1] = 0;
    triangleProgram[2] = 0x410;
    triangleProgram[3] = 0;
    triangleProgram[4] = (uint32_t)varyingAddress & ~0xFu;
    triangleProgram[5] = 0;
}
