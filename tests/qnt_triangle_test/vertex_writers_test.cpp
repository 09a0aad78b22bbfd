// The geometry writers' words in the VDM, PPP and PDS buffers.
#include "frame_buffers.h"

namespace {

// Slides one word at a time, so the pair is found even when it does not start on an 8-byte
// boundary. The low word must come first, and both words must end by `to`; a range under 8 bytes
// holds no pair.
bool HoldsPair(FrameBuffers &f, QTT_BUFFER_ROLE r, uint32_t from, uint32_t to, uint64_t value)
{
  for (uint32_t o = from; o + 8 <= to; o += 4)
    if (f.Word(r, o) == uint32_t(value) && f.Word(r, o + 4) == uint32_t(value >> 32))
      return true;
  return false;
}

}  // namespace

TEST(QttVertexWriters, VertexShaderProgramWords)
{
  FrameBuffers f;
  // 84 rounds up to 96, the offset that the checks below use. A cursor already on a multiple of 16
  // would not show whether the writer aligns it.
  f[QTT_VERTEX_PDS].writeOffset = 84;   // a cursor off a 16-byte boundary
  f[QTT_VERTEX_CODE].writeOffset = 8;
  const uint64_t vertices = f.Addr(QTT_VERTEX_DATA, 32);
  const QTT_WRITER_FLAGS flags{0, 0};
  qtt_WriteVertexShaderProgram(&f.set, vertices, &flags);

  EXPECT_EQ(f.Word(QTT_VDM_CONTROL_STREAM, 0), 0x4C000F80u);
  const QTT_BUFFER &pds = f[QTT_VERTEX_PDS];
  const uint64_t pdsBase = pds.memDesc->devVAddr - pds.heapBase;
  // The data starts on the next boundary, where the VDM word points without losing bits.
  EXPECT_EQ(f.Word(QTT_VDM_CONTROL_STREAM, 4), uint32_t(pdsBase + 96));
  const uint32_t codeWord = f.Word(QTT_VDM_CONTROL_STREAM, 8);
  EXPECT_EQ(codeWord % 16, 0u);
  EXPECT_GT(codeWord, uint32_t(pdsBase + 96));
  EXPECT_EQ(f.Word(QTT_VDM_CONTROL_STREAM, 12), 8u);
  // The low six bits count the PDS data in units of 16 bytes, which gives the end of the data and
  // so the expected start of the code.
  const uint32_t dataUnits = f.Word(QTT_VDM_CONTROL_STREAM, 16) & 0x3F;
  // The word is checked in pieces because its low bits vary with the data size: bits 12 and up
  // must equal 16 << 25, or 0x20000000, and bit 11 must be set. Bits 6 to 10 are left unchecked.
  EXPECT_EQ(f.Word(QTT_VDM_CONTROL_STREAM, 16) & ~0xFFFu, 16u << 25);
  EXPECT_EQ(f.Word(QTT_VDM_CONTROL_STREAM, 16) & 0x800u, 0x800u);
  EXPECT_EQ(codeWord, uint32_t(pdsBase + 96 + 16 * dataUnits)) << "code follows the data";
  EXPECT_EQ(qtt_BufferGetOffset(&f[QTT_VDM_CONTROL_STREAM]), 20u);
  // The vertex code is copied, and its address and the vertex stream reach the PDS data.
  EXPECT_EQ(f.Word(QTT_VERTEX_CODE, 8), 0x0806e077u);
  // The cursor started at 8 and the program takes 48 bytes, so it ends at 56.
  EXPECT_EQ(qtt_BufferGetOffset(&f[QTT_VERTEX_CODE]), 56u);
  EXPECT_TRUE(HoldsPair(f, QTT_VERTEX_PDS, 96, 96 + 16 * dataUnits, vertices));
}

TEST(QttVertexWriters, LockupDueSendsTheDummyAddress)
{
  // With QTT_HWR_VS due, the code copy is skipped and the dummy stands in for the code address.
  // With QTT_HWR_VSPDSFETCH due, the code is still copied and the dummy replaces the vertex stream
  // address.
  const struct { const char *name; uint32_t due; bool copiesCode; } cases[] = {
      {"vs", QTT_HWR_VS, false}, {"vspdsfetch", QTT_HWR_VSPDSFETCH, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    FrameBuffers f;
    const QTT_WRITER_FLAGS flags{0, c.due};
    qtt_WriteVertexShaderProgram(&f.set, f.Addr(QTT_VERTEX_DATA), &flags);
    EXPECT_EQ(qtt_BufferGetOffset(&f[QTT_VERTEX_CODE]), c.copiesCode ? 48u : 0u);
    const uint32_t data = 16 * (f.Word(QTT_VDM_CONTROL_STREAM, 16) & 0x3F);
    if (c.due == QTT_HWR_VSPDSFETCH) {
      EXPECT_TRUE(HoldsPair(f, QTT_VERTEX_PDS, 0, data, QTT_DUMMY_DEV_ADDR));
    } else {
      bool found = false;   // the code-address word keeps the low 32 bits
      for (uint32_t o = 0; o < data; o += 4)
        found |= (f.Word(QTT_VERTEX_PDS, o) & ~3u) == (uint32_t(QTT_DUMMY_DEV_ADDR) & ~3u);
      EXPECT_TRUE(found);
    }
  }
}

TEST(QttVertexWriters, DrawPPPAndEndWords)
{
  FrameBuffers f;
  // The state must start at the next word boundary: 6 rounds up to 8, so every PPP offset below
  // counts from 8.
  f[QTT_PPP_STATE].writeOffset = 6;
  const uint32_t program[6] = {0x100, 0, 0x410, 0, 0x200, 0};
  qtt_WritePPPStateWords(&f.set, program);
  qtt_WriteIndexedDraw(&f.set, 0x12345678A0ull, 5);
  qtt_WriteVDMControlStream(&f.set, 100, 33, 1);

  const uint64_t ppp = f.Addr(QTT_PPP_STATE, 8);
  // The state block is 17 words, hence 17 << 8 = 0x1100 and the next block 68 bytes on; that block
  // has 3 words, hence 0x300. The index address is split into 0x12 and 0x345678A0, and 5 triangles
  // give 15 indices.
  const uint32_t expectVdm[] = {uint32_t(ppp >> 32) | 0x1100u, uint32_t(ppp),
                                0x78020600u | 0x12, 0x345678A0u, 15,
                                uint32_t((ppp + 68) >> 32) | 0x300u, uint32_t(ppp + 68), 0xC0000000u};
  for (uint32_t i = 0; i < 8; i++)
    EXPECT_EQ(f.Word(QTT_VDM_CONTROL_STREAM, 4 * i), expectVdm[i]) << i;
  // The size word holds units of 16 rounded up, less one: 33 gives 3 and 100 gives 7.
  const uint32_t expectPpp[] = {0x7E04C7, 0x800000, 0x2E0000, 0xE000000, 0x100, 0, 0x410, 0, 0x200,
                                0, 0, 0x8000000, 1024, 0, 0, 192, 0,
                                0x6000000, (3 - 1) | (7 - 1) << 18, 0};
  for (uint32_t i = 0; i < 20; i++)
    EXPECT_EQ(f.Word(QTT_PPP_STATE, 8 + 4 * i), expectPpp[i]) << i;

  // The first 20 words end at 8 + 80, where this block begins. A last argument of 0 drops bit
  // 0x4000000 from its first word, and 16 by 16 is one unit each way, so the size word is 0.
  qtt_WriteVDMControlStream(&f.set, 16, 16, 0);
  EXPECT_EQ(f.Word(QTT_PPP_STATE, 8 + 80), 0x2000000u);
  EXPECT_EQ(f.Word(QTT_PPP_STATE, 8 + 84), 0u);
}

TEST(QttVertexWriters, StateUpdateProgramStartsOnABoundary)
{
  FrameBuffers f;
  f[QTT_VERTEX_PDS].writeOffset = 84;
  f[QTT_VERTEX_CODE].writeOffset = 48;
  QTT_3D_STATE state{};
  qtt_WriteStateUpdateProgram(&f.set, &state);
  const QTT_BUFFER &pds = f[QTT_VERTEX_PDS];
  // The state keeps an offset from the heap base, not a full device address, and it names the
  // aligned start 96 rather than the old cursor 84.
  EXPECT_EQ(state.stateUpdatePDS, pds.memDesc->devVAddr + 96 - pds.heapBase);
  EXPECT_EQ(qtt_BufferGetOffset(&pds), 96u + 36u);
  EXPECT_EQ(f.Word(QTT_VERTEX_CODE, 48), 0x0580a044u);
  EXPECT_EQ(f.Word(QTT_VERTEX_PDS, 96), uint32_t(f.Addr(QTT_VERTEX_CODE, 48)) & ~3u);
}
