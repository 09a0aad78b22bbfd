/* Writers of the geometry side of a frame: the vertex shader and its PDS program, the VDM
 * control stream with its draws, the PPP state and the state-update program. */
#include <stdio.h>
#include <string.h>

#include "pbe_state.h"
#include "pds_program.h"
#include "qtt_writers.h"

/* Appends the geometry side of a frame to the buffers of one set. Shader code and PDS programs go
   into their own buffers, and the VDM stream then refers to them, and to the PPP state blocks, by
   device address. Each buffer has a moving write position, so a writer reads the address just
   before it writes the data that address must name. The state-update program is the exception to
   the stream: its address goes into the 3D state record. */
static const uint8_t kVertexCode[48] = {
    0x77, 0xe0, 0x06, 0x08, 0x00, 0xd0, 0x3f, 0x87, 0x80, 0x04, 0x00, 0x00, 0x00, 0xff, 0x79, 0xe0,
    0x04, 0x08, 0x04, 0xd0, 0x3f, 0x87, 0x84, 0x04, 0x00, 0x00, 0x00, 0xff, 0xf2, 0xff, 0xff, 0xff,
    0x78, 0xe0, 0x80, 0x0e, 0x07, 0xd0, 0x3f, 0x87, 0x87, 0x04, 0x00, 0x00, 0x00, 0xff, 0xf1, 0xff};

static const uint8_t kStateUpdateCode[8] = {0x44, 0xa0, 0x80, 0x05, 0x00, 0x00, 0x00, 0xff};

static QTT_BUFFER *role(QTT_BUFFER_SET *set, QTT_BUFFER_ROLE r) { return &set->buffers[r]; }

/* Gives the device address of the buffer's current write position, so calls before and after a
   commit return different values. */
static uint64_t dev_addr(const QTT_BUFFER *buffer)
{
    uint64_t address;
    qtt_BufferDevAddr(buffer, &address);
    return address;
}

void qtt_WriteVertexShaderProgram(QTT_BUFFER_SET *set, uint64_t vertexDataAddress,
                                  const QTT_WRITER_FLAGS *flags)
{
    QTT_BUFFER *pds = role(set, QTT_VERTEX_PDS);
    QTT_BUFFER *code = role(set, QTT_VERTEX_CODE);
    QTT_BUFFER *vdm = role(set, QTT_VDM_CONTROL_STREAM);

    /* The VDM passes PDS addresses in 16-byte units: start on a boundary. */
    qtt_BufferAlign16(pds);
    if (flags->printAddresses) {
        printf("0x%010llX: Vertex shader PDS Program\n", (unsigned long long)dev_addr(pds));
        printf("0x%010llX: Vertex shader KOPE Program\n", (unsigned long long)dev_addr(code));
    }

    PDSVertexShaderProgram program;
    memset(&program, 0, sizeof program);
    program.streamCount = 1;
    program.streams[0].stride = 32;
    program.streams[0].baseAddress =
        (flags->hwrDue & QTT_HWR_VSPDSFETCH) ? QTT_DUMMY_DEV_ADDR : vertexDataAddress;
    program.streams[0].elementCount = 1;
    program.streams[0].elements[0].offset = 0;
    program.streams[0].elements[0].size = 32;

    /* With the QTT_HWR_VS lockup due, the dummy address stays and no shader code is written, so
       the code buffer doesn't advance. */
    uint64_t codeAddress = QTT_DUMMY_DEV_ADDR;
    if (!(flags->hwrDue & QTT_HWR_VS)) {
        codeAddress = dev_addr(code);
        qtt_BufferWriteBytes(code, kVertexCode, sizeof kVertexCode, sizeof kVertexCode);
    }
    PDSEncodeDOUTU(&program.doutuWord, codeAddress, 0, 0, 0);

    /* A first pass without a buffer fills in dataSize and codeSize, counted in 32-bit words, hence
       the factor of 4 in the requests below. */
    PDSGenerateVertexShaderProgram(&program, NULL, PDS_MODE_SIZES);
    const uint64_t dataAddress = dev_addr(pds);
    uint32_t *begin = qtt_BufferCPUPointer(pds, (program.dataSize + program.codeSize) * 4);
    uint32_t *end = PDSGenerateVertexShaderProgram(&program, begin, PDS_MODE_DATA);
    const uint32_t dataBytes = (uint32_t)((end - begin) * 4);
    qtt_BufferCommit(pds, end, begin);
    /* Read after the data part is committed, this is where the code part starts; the stream needs
       a separate address for each. */
    const uint64_t programAddress = dev_addr(pds);
    begin = qtt_BufferCPUPointer(pds, program.codeSize * 4);
    end = PDSGenerateVertexShaderProgram(&program, begin, PDS_MODE_CODE);
    qtt_BufferCommit(pds, end, begin);

    uint32_t firstLimit, secondLimit;
    CalcVertexOutputLimits(4, 1, &firstLimit, &secondLimit);
    qtt_BufferWriteU32(vdm, firstLimit << 7 | 0x4C000000u);
    qtt_BufferWriteU32(vdm, (uint32_t)dataAddress & ~0xFu);
    qtt_BufferWriteU32(vdm, (uint32_t)programAddress & ~0xFu);
    qtt_BufferWriteU32(vdm, 8);
    /* Both sizes are rounded up to units of 16: 40 data bytes become 3. The temp count starts at
       bit 6, so the data part must stay within 63 units, or 1008 bytes, to keep out of it. */
    qtt_BufferWriteU32(vdm, ((dataBytes + 15) / 16) | ((program.tempCount + 15) / 16) << 6 |
                                16u << 25 | 0x800u);
}

void qtt_WriteIndexedDraw(QTT_BUFFER_SET *set, uint64_t indexAddress, uint32_t triangleCount)
{
    QTT_BUFFER *vdm = role(set, QTT_VDM_CONTROL_STREAM);
    /* The upper address half shares this word with fixed bits, the lowest of which is bit 9, so it
       must stay below 0x200. */
    qtt_BufferWriteU32(vdm, 0x78020600u | (uint32_t)(indexAddress >> 32));
    qtt_BufferWriteU32(vdm, (uint32_t)indexAddress);
    qtt_BufferWriteU32(vdm, 3 * triangleCount);
}

/* Divides by drawCalls, which must not be 0. A remainder goes into a further, shorter draw: 10
   triangles over 3 calls give draws of 3, 3, 3 and 1. No triangles means no draws, and firstIndex
   comes back unchanged. */
uint32_t qtt_WriteIndexedDraws(QTT_BUFFER_SET *set, uint64_t indexBase, uint32_t firstIndex,
                               uint32_t triangleCount, uint32_t drawCalls)
{
    /* More draw calls than triangles draws one triangle per call. */
    uint32_t part = triangleCount / drawCalls;
    if (part == 0)
        part = 1;
    uint32_t index = firstIndex;
    for (uint32_t left = triangleCount; left > 0;) {
        const uint32_t n = left < part ? left : part;
        /* Indices are two bytes each, so a draw starting at index 9 begins 18 bytes past the base. */
        qtt_WriteIndexedDraw(set, indexBase + 2u * index, n);
        index += 3 * n;
        left -= n;
    }
    return index;
}

void qtt_WritePPPStateWords(QTT_BUFFER_SET *set, const uint32_t triangleProgram[6])
{
    QTT_BUFFER *vdm = role(set, QTT_VDM_CONTROL_STREAM);
    QTT_BUFFER *ppp = role(set, QTT_PPP_STATE);
    /* Aligning to 4 bytes first means the mask on the low address word below drops nothing. */
    qtt_BufferSkipTo(ppp, 4);
    const uint64_t address = dev_addr(ppp);
    qtt_BufferWriteU32(vdm, (uint32_t)(address >> 32) | 0x1100u);
    qtt_BufferWriteU32(vdm, (uint32_t)address & ~3u);
    const uint32_t words[17] = {0x7E04C7, 0x800000, 0x2E0000, 0xE000000,
                                triangleProgram[0], triangleProgram[1], triangleProgram[2],
                                triangleProgram[3], triangleProgram[4], 0, 0, 0x8000000, 1024,
                                0, 0, 192, 0};
    for (unsigned i = 0; i < 17; i++)
        qtt_BufferWriteU32(ppp, words[i]);
}

void qtt_WriteVDMControlStream(QTT_BUFFER_SET *set, uint32_t width, uint32_t height, uint32_t link)
{
    QTT_BUFFER *vdm = role(set, QTT_VDM_CONTROL_STREAM);
    QTT_BUFFER *ppp = role(set, QTT_PPP_STATE);
    /* Taken before the three PPP words are written, so the stream points at the first of them. */
    const uint64_t address = dev_addr(ppp);
    qtt_BufferWriteU32(ppp, link ? 0x6000000u : 0x2000000u);
    /* Sizes are stored as 16-pixel blocks, rounded up, less one: 1920 x 1080 gives 119 and 67. A
       width or height of 0 would wrap around, so both must be at least 1. */
    qtt_BufferWriteU32(ppp, ((height + 15) / 16 - 1) | ((width + 15) / 16 - 1) << 18);
    qtt_BufferWriteU32(ppp, 0);
    qtt_BufferWriteU32(vdm, (uint32_t)(address >> 32) | 0x300u);
    qtt_BufferWriteU32(vdm, (uint32_t)address & ~3u);
    qtt_BufferWriteU32(vdm, 0xC0000000u);
}

void qtt_WriteStateUpdateProgram(QTT_BUFFER_SET *set, QTT_3D_STATE *state)
{
    QTT_BUFFER *pds = role(set, QTT_VERTEX_PDS);
    QTT_BUFFER *code = role(set, QTT_VERTEX_CODE);
    qtt_BufferAlign16(pds);
    const uint64_t codeAddress = dev_addr(code);
    qtt_BufferWriteBytes(code, kStateUpdateCode, sizeof kStateUpdateCode, sizeof kStateUpdateCode);
    PDSShaderProgram program;
    memset(&program, 0, sizeof program);
    PDSEncodeDOUTU(&program.doutuWord, codeAddress, 1, 0, 0);
    PDSGenerateShaderProgram(&program, NULL, 0, 0, PDS_MODE_SIZES);
    /* Data and code are generated in one run here, so this single address covers both; it must be
       read before the commit moves the position. */
    state->stateUpdatePDS = dev_addr(pds);
    uint32_t *begin = qtt_BufferCPUPointer(pds, (program.dataSize + program.codeSize) * 4);
    uint32_t *end = PDSGenerateShaderProgram(&program, begin, 0, 0, PDS_MODE_DATA_AND_CODE);
    qtt_BufferCommit(pds, end, begin);
}
