// Frames written by the writers and kicked through the services stand-in: the pixels must
// match the host reference, and nothing may land outside the target rectangle.
#include <gtest/gtest.h>

#include <string>

#include "raster_reference.h"
#include "render_session.h"
#include "scoped_env.h"

namespace {

constexpr uint32_t kWidth = 48, kHeight = 36;
constexpr float kBackground[3] = {0.37890625f, 0.25390625f, 0.12890625f};

// Overlapping triangles of distinct colours; the last reaches past the target's corner.
std::vector<TriangleSpec> Triangles()
{
  return {
      {{{4, 4}, {40, 6}, {10, 30}}, {{1, 0, 0, 1}, {1, 1, 1, 1}, {0, 0, 0, 1}}},
      {{{20, 2}, {46, 30}, {14, 34}}, {{0, 0.75f, 0.25f, 1}, {1, 1, 1, 1}, {0, 0, 0, 1}}},
      {{{30.5f, 20.25f}, {70, 20}, {40, 60}}, {{0.2f, 0.4f, 0.9f, 0.5f}, {1, 1, 1, 1}, {0, 0, 0, 1}}},
  };
}

std::vector<TriangleSpec> WithBackground(const std::vector<TriangleSpec> &triangles)
{
  std::vector<TriangleSpec> all{BackgroundTriangle(kWidth, kHeight, kBackground)};
  all.insert(all.end(), triangles.begin(), triangles.end());
  return all;
}

// Compares the target with the reference: exact for flat shading, within 1 for Gouraud;
// the pitch padding and the rows below keep the bytes they had.
void ExpectFrame(const RenderSession &s, const std::vector<TriangleSpec> &drawn, bool gouraud)
{
  const pixref::Layout &layout = pixref::LayoutOf(s.format);
  uint32_t checked = 0;
  for (uint32_t y = 0; y < s.height; y++) {
    for (uint32_t x = 0; x < s.width; x++) {
      const std::optional<rasterref::Colour> expected = rasterref::Expected(drawn, gouraud, x, y);
      if (!expected) continue;
      checked++;
      const uint32_t stored = s.Pixel(x, y);
      for (int k = 0; k < 4; k++) {
        const int got = int(rasterref::Channel(s.format, stored, k)), want = int(rasterref::Rounded(s.format, *expected, k));
        ASSERT_LE(std::abs(got - want), gouraud ? 1 : 0) << "pixel " << x << "," << y << " channel " << k;
      }
      if (layout.spareShift) {
        ASSERT_EQ(stored >> layout.spareShift, 0xFFu) << x << "," << y;
      }
    }
  }
  EXPECT_GT(checked, s.width * s.height / 2);
  const uint32_t bytes = layout.bytes;
  for (uint32_t y = 0; y < s.rows; y++)
    for (uint32_t x = y < s.height ? s.width : 0; x < s.pitch; x++)
      for (uint32_t b = 0; b < bytes; b++)
        ASSERT_EQ(s.surfaceCpu[(size_t(y) * s.pitch + x) * bytes + b], RenderSession::kSentinel) << x << "," << y;
}

struct FrameCase {
  uint32_t format;
  bool kickPerTriangle;
  uint32_t shadeModel;
  uint32_t drawsPerKick;
};

class RenderFrame : public ::testing::TestWithParam<FrameCase> {};

TEST_P(RenderFrame, MatchesTheHostReference)
{
  const FrameCase c = GetParam();
  // An odd pitch: rows must step by it, not by the width.
  RenderSession s(kWidth, kHeight, kWidth + 3, c.format);
  FrameOptions options;
  options.kickPerTriangle = c.kickPerTriangle;
  options.shadeModel = c.shadeModel;
  options.drawsPerKick = c.drawsPerKick;
  s.DrawFrame(Triangles(), kBackground, options);
  ExpectFrame(s, WithBackground(Triangles()), c.shadeModel == 1);
  EXPECT_EQ(s.ResetReason(), std::make_pair(0u, 0u));
}

INSTANTIATE_TEST_SUITE_P(Frames, RenderFrame,
                         ::testing::Values(FrameCase{89, false, 0, 1}, FrameCase{89, true, 0, 1},
                                           FrameCase{90, false, 0, 2}, FrameCase{90, true, 1, 1},
                                           FrameCase{85, false, 1, 3}, FrameCase{85, true, 0, 1},
                                           FrameCase{89, false, 1, 1}),
                         [](const ::testing::TestParamInfo<FrameCase> &info) {
                           const FrameCase &c = info.param;
                           return "Format" + std::to_string(c.format) + (c.kickPerTriangle ? "KickPerTriangle" : "OneKick") +
                                  (c.shadeModel ? "Gouraud" : "Flat") + "Draws" + std::to_string(c.drawsPerKick);
                         });

// Two triangles that share an edge through pixel centres: the fill rule draws each
// centre on the shared edge once, with the triangle whose left or top edge it is.
TEST(RenderFillRule, SharedEdgeThroughPixelCentres)
{
  RenderSession s(16, 16, 16, 89);
  const std::vector<TriangleSpec> halves{
      {{{0.5f, 0.5f}, {12.5f, 12.5f}, {0.5f, 12.5f}}, {{1, 0, 0, 1}, {1, 0, 0, 1}, {1, 0, 0, 1}}},
      {{{0.5f, 0.5f}, {12.5f, 0.5f}, {12.5f, 12.5f}}, {{0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}}},
  };
  const float black[3] = {0, 0, 0};
  s.DrawFrame(halves, black, FrameOptions{});
  // Centres on the diagonal x = y lie on both triangles' shared edge: the lower-left one
  // has it as its top-right edge, the upper-right one as its left edge.
  for (uint32_t i = 0; i < 12; i++) EXPECT_EQ(s.Pixel(i, i), 0xFF0000FFu) << i;
  // The top row's centres lie on the upper-right triangle's top edge, the left column's
  // on the lower-left one's left edge; the right column and bottom row stay background.
  EXPECT_EQ(s.Pixel(5, 0), 0xFF0000FFu);
  EXPECT_EQ(s.Pixel(0, 5), 0xFFFF0000u);
  EXPECT_EQ(s.Pixel(12, 5), 0xFF000000u);
  EXPECT_EQ(s.Pixel(5, 12), 0xFF000000u);
}

// A due simulated lockup makes the kick fault: nothing of it is drawn, and the context
// reports reason 1 with the kick's frame, once.
struct LockupCase {
  const char *unit;
  uint32_t hwr;   // QTT_HWR_*, or 0 for the VDM stream address
};

class RenderLockup : public ::testing::TestWithParam<LockupCase> {};

TEST_P(RenderLockup, FaultsTheKickAndReportsReasonOneOnce)
{
  const LockupCase c = GetParam();
  RenderSession s(kWidth, kHeight, kWidth, 89);
  FrameOptions options;
  options.hwrDue = c.hwr == 0 ? uint32_t(QTT_HWR_VDM) : c.hwr;
  options.frame = 41;
  s.DrawFrame(Triangles(), kBackground, options);
  EXPECT_TRUE(s.SurfaceUntouched());
  EXPECT_EQ(s.ResetReason(), std::make_pair(1u, 41u));
  EXPECT_EQ(s.ResetReason(), std::make_pair(0u, 0u));

  // The next frame draws again.
  options.hwrDue = 0;
  options.frame = 42;
  s.DrawFrame(Triangles(), kBackground, options);
  ExpectFrame(s, WithBackground(Triangles()), false);
  EXPECT_EQ(s.ResetReason(), std::make_pair(0u, 0u));
}

INSTANTIATE_TEST_SUITE_P(Units, RenderLockup,
                         ::testing::Values(LockupCase{"vdm", 0}, LockupCase{"vs", QTT_HWR_VS},
                                           LockupCase{"vspdsfetch", QTT_HWR_VSPDSFETCH},
                                           LockupCase{"ps", QTT_HWR_PS}, LockupCase{"pbe", QTT_HWR_PBE}),
                         [](const ::testing::TestParamInfo<LockupCase> &info) { return std::string(info.param.unit); });

// With one kick per triangle only the faulting kick is lost.
TEST(RenderLockup, OnlyTheFaultingKickOfAFrameIsLost)
{
  for (uint32_t hwr : {uint32_t(QTT_HWR_VDM), uint32_t(QTT_HWR_VS), uint32_t(QTT_HWR_VSPDSFETCH)}) {
    SCOPED_TRACE(hwr);
    RenderSession s(kWidth, kHeight, kWidth, 90);
    FrameOptions options;
    options.kickPerTriangle = true;
    options.hwrDue = hwr;
    options.hwrKick = 1;
    s.DrawFrame(Triangles(), kBackground, options);
    std::vector<TriangleSpec> survivors = Triangles();
    survivors.erase(survivors.begin() + 1);
    ExpectFrame(s, WithBackground(survivors), false);
    EXPECT_EQ(s.ResetReason(), std::make_pair(1u, 7u));
  }
}

// The drawing is GPU work: with the job delay on, the surface's pending writes keep a
// display present (which waits for them) from showing it early.
TEST(RenderFrame, PresentWaitsForTheDrawing)
{
  RenderSession s(kWidth, kHeight, kWidth, 89);
  QNT_KICK_TA_RESULT result{KSXSRV_NO_FENCE};
  {
    ScopedEnv delay("KSX_DEVSVC_JOB_DELAY_MS", "200");
    const std::vector<uint8_t> record = s.WriteFrame(Triangles(), kBackground, FrameOptions{})[0];
    ASSERT_EQ(QNTKickTA(s.buffers.Connection(), record.data(), &result, s.timeline, 0, 0), KSXSRV_OK);
  }
  ASSERT_EQ(KSXSRVDevmemWaitIdle(s.surface, 15000), KSXSRV_OK);
  ExpectFrame(s, WithBackground(Triangles()), false);
  EXPECT_EQ(KSXSRVFenceDestroyI(result.fence), KSXSRV_OK);
}

// Streams the GPU cannot read: each kick faults, draws nothing and reports reason 1.
struct StreamFault {
  const char *name;
  QTT_BUFFER_ROLE buffer;
  uint32_t offset;      // of the word to overwrite, from the start of the buffer
  uint32_t value;
};

class RenderStreamFault : public ::testing::TestWithParam<StreamFault> {};

TEST_P(RenderStreamFault, FaultsTheKick)
{
  const StreamFault c = GetParam();
  RenderSession s(kWidth, kHeight, kWidth, 90);
  std::vector<uint8_t> record = s.WriteFrame(Triangles(), kBackground, FrameOptions{})[0];
  std::memcpy(s.buffers[c.buffer].cpuAddr + c.offset, &c.value, 4);
  EXPECT_EQ(s.Kick(record), KSXSRV_OK);
  EXPECT_TRUE(s.SurfaceUntouched());
  EXPECT_EQ(s.ResetReason(), std::make_pair(1u, 7u));
}

// Offsets in a one-kick frame: the VDM stream starts with the PPP header (2 words), the
// vertex state (5) and the draws; the vertex PDS buffer with the vertex program's data
// (8 words) and code; the fragment PDS buffer with the pixel-event code; the PPP buffer
// with the state block, from byte 4.
INSTANTIATE_TEST_SUITE_P(
    Words, RenderStreamFault,
    ::testing::Values(StreamFault{"UnknownVdmWord", QTT_VDM_CONTROL_STREAM, 8, 0x12345678u},
                      StreamFault{"VertexStateOutputSize", QTT_VDM_CONTROL_STREAM, 20, 9},
                      StreamFault{"DrawIndicesOutsideAllocations", QTT_VDM_CONTROL_STREAM, 32, 0x10},
                      StreamFault{"UnknownPppBlock", QTT_PPP_STATE, 4, 0x7E04C8u},
                      StreamFault{"UnknownPdsWord", QTT_VERTEX_PDS, 32, 0xB0000000u},
                      StreamFault{"VertexFetchOutsideTheBuffer", QTT_VERTEX_PDS, 16, 0x100000},
                      StreamFault{"UnknownPixelEventWord", QTT_FRAGMENT_PDS, 0, 0x12345678u}),
    [](const ::testing::TestParamInfo<StreamFault> &info) { return std::string(info.param.name); });

// A target whose last row lies past the end of its allocation faults.
TEST(RenderStreamFault, TargetRectangleLeavingItsAllocation)
{
  RenderSession s(kWidth, kHeight, kWidth + 1, 89, -1);
  s.DrawFrame(Triangles(), kBackground, FrameOptions{});
  EXPECT_TRUE(s.SurfaceUntouched());
  EXPECT_EQ(s.ResetReason(), std::make_pair(1u, 7u));
}

}  // namespace
