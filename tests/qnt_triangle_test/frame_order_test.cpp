// Whole frames written in the render thread's order, one kick for all triangles or one kick
// per triangle: every program address the VDM stream and the kick record hand on must be
// exact after the 16-byte cut, and each kick's stream must link to the next or end.
#include <vector>

#include "frame_buffers.h"
#include "pds_program.h"

namespace {

constexpr uint32_t kWidth = 40, kHeight = 24;

struct Kick {
  uint32_t vdmStart;
  std::vector<uint8_t> record;
};

void WriteVertex(QTT_BUFFER *b, float x, float y)
{
  const float v[8] = {x, y, 1, 1, 1, 0, 0, 1};
  for (float f : v) qtt_BufferWriteFloat(b, f);
}

// Writes one frame of `triangles` triangles, as one kick or one kick per triangle.
std::vector<Kick> WriteFrame(FrameBuffers &f, uint32_t triangles, bool kickPerTriangle, uint64_t indices)
{
  const QTT_WRITER_FLAGS flags{0, 0};
  const QTT_TARGET target{f.Addr(QTT_VERTEX_DATA, 2048), kWidth, kWidth, kHeight, 90, 0};
  QTT_3D_STATE state{};
  QTT_PIXEL_EVENT event{};
  uint32_t program[6];
  qtt_BufferAlign16(&f[QTT_FRAGMENT_CODE]);
  qtt_BufferAlign16(&f[QTT_FRAGMENT_PDS]);
  qtt_WriteEOTProgram(&f.set, &target, &event, &state, &flags);
  qtt_WritePixelEventProgram(&f.set, &event, &state, &flags);
  qtt_WriteBackgroundPixelShader(&f.set, &target, &state, &flags);
  qtt_WritePrimaryPixelCode(&f.set, 0, program, &flags);

  std::vector<Kick> kicks;
  const uint32_t kickCount = kickPerTriangle ? triangles : 1;
  uint32_t indexOffset = 0;
  for (uint32_t k = 0; k < kickCount; k++) {
    Kick kick{qtt_BufferGetOffset(&f[QTT_VDM_CONTROL_STREAM]), std::vector<uint8_t>(QTT_KICK_RECORD_SIZE)};
    qtt_WritePPPStateWords(&f.set, program);
    uint64_t vertices;
    qtt_BufferDevAddr(&f[QTT_VERTEX_DATA], &vertices);
    const uint32_t drawn = kickPerTriangle ? 1 : triangles;
    if (k == 0)
      for (int v = 0; v < 3; v++) WriteVertex(&f[QTT_VERTEX_DATA], v == 1 ? 2 * kWidth : 0, v == 2 ? 2 * kHeight : 0);
    for (uint32_t t = 0; t < drawn; t++)
      for (int v = 0; v < 3; v++) WriteVertex(&f[QTT_VERTEX_DATA], float(t + v), float(v));
    qtt_WriteVertexShaderProgram(&f.set, vertices, &flags);
    if (k == 0) {
      qtt_WriteIndexedDraw(&f.set, indices, 1);
      indexOffset += 6;
    }
    qtt_WriteIndexedDraw(&f.set, indices + indexOffset, drawn);
    qtt_WriteVDMControlStream(&f.set, kWidth, kHeight, k + 1 < kickCount);
    qtt_WriteStateUpdateProgram(&f.set, &state);
    QTT_KICK_INPUTS in{};
    in.vdmStart = f.Addr(QTT_VDM_CONTROL_STREAM, kick.vdmStart);
    in.firstKick = k == 0;
    in.lastKick = k + 1 == kickCount;
    in.presentFence = KSXSRV_NO_FENCE;
    qtt_SetupTAKick(kick.record.data(), &in, &state, &flags);
    kicks.push_back(std::move(kick));
  }
  return kicks;
}

uint64_t Read64(const std::vector<uint8_t> &r, uint32_t offset)
{
  uint64_t v;
  std::memcpy(&v, r.data() + offset, 8);
  return v;
}

// The background's constant-load code, built as the background writer builds it.
std::vector<uint32_t> BackgroundLoadCode()
{
  PDSConstantLoadProgram load{};
  load.firstCount = 1;
  PDSGenerateConstantLoadCode(&load, nullptr, PDS_MODE_SIZES);
  std::vector<uint32_t> code(load.codeSize);
  PDSGenerateConstantLoadCode(&load, code.data(), PDS_MODE_CODE);
  return code;
}

}  // namespace

TEST(QttFrame, EveryProgramAddressSurvivesTheSixteenByteCut)
{
  for (bool perTriangle : {false, true}) {
    SCOPED_TRACE(perTriangle ? "one kick per triangle" : "one kick");
    FrameBuffers f;
    const std::vector<Kick> kicks = WriteFrame(f, 3, perTriangle, f.Addr(QTT_VERTEX_DATA, 3072));
    ASSERT_EQ(kicks.size(), perTriangle ? 3u : 1u);
    const QTT_BUFFER &vpds = f[QTT_VERTEX_PDS];
    const uint64_t vpdsBase = vpds.memDesc->devVAddr - vpds.heapBase;
    for (size_t k = 0; k < kicks.size(); k++) {
      SCOPED_TRACE(k);
      const uint32_t s = kicks[k].vdmStart;
      EXPECT_EQ(Read64(kicks[k].record, 16), f.Addr(QTT_VDM_CONTROL_STREAM, s));
      // PPP header, then the vertex state whose PDS data and code words lose no bits.
      EXPECT_EQ(f.Word(QTT_VDM_CONTROL_STREAM, s + 8), 0x4C000F80u);
      const uint32_t data = f.Word(QTT_VDM_CONTROL_STREAM, s + 12);
      const uint32_t code = f.Word(QTT_VDM_CONTROL_STREAM, s + 16);
      EXPECT_GE(data, vpdsBase);
      EXPECT_LT(code, vpdsBase + vpds.memDesc->size);
      // The DOUTU word at the data's start names this kick's copy of the vertex code, which
      // follows the previous kick's vertex and state-update code (48 + 8 bytes).
      EXPECT_EQ(f.Word(QTT_VERTEX_PDS, data - uint32_t(vpdsBase)) & ~3u,
                uint32_t(f.Addr(QTT_VERTEX_CODE, 56 * uint32_t(k))) & ~3u);
      // Draws, then the terminate word: link on all but the last kick.
      const uint32_t draws = k == 0 ? 2 : 1;
      const uint32_t end = s + 28 + 12 * draws;
      EXPECT_EQ(f.Word(QTT_VDM_CONTROL_STREAM, end + 8), 0xC0000000u);
      const uint32_t ppp = f.Word(QTT_VDM_CONTROL_STREAM, end + 4) - uint32_t(f.Addr(QTT_PPP_STATE));
      EXPECT_EQ(f.Word(QTT_PPP_STATE, ppp), k + 1 < kicks.size() ? 0x6000000u : 0x2000000u);
    }
    // The background words point at the constant-load program exactly.
    const uint64_t bg = Read64(kicks[0].record, 528);
    const QTT_BUFFER &fpds = f[QTT_FRAGMENT_PDS];
    const uint32_t at = uint32_t((bg >> 36) * 16 - (fpds.memDesc->devVAddr - fpds.heapBase));
    const std::vector<uint32_t> load = BackgroundLoadCode();
    ASSERT_FALSE(load.empty());
    ASSERT_LE(at + 4 * load.size(), fpds.memDesc->size);
    for (uint32_t k = 0; k < load.size(); k++)
      EXPECT_EQ(f.Word(QTT_FRAGMENT_PDS, at + 4 * k), load[k]) << "word " << k;
    EXPECT_EQ(Read64(kicks.back().record, 24) % 16, 0u);
  }
}
