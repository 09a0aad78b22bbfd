// QNTKickTA's checks of the kick record, its order on a timeline, injected resets and the
// kick trace.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "render_session.h"
#include "scoped_env.h"

namespace {

// Feeds kick records to QNTKickTA, whole or with a few words overwritten, and checks the returned
// code, the pixels drawn and the reset reason. RenderSession::WriteFrame yields a frame as byte
// vectors, one per kick, so a test can patch a copy before handing it on. The parameterised cases
// each spoil one record and then kick the unspoilt one. The other tests cover live handles, the
// order of kicks on a timeline, streams kicked in the wrong place, injected resets and the trace
// on stderr.
constexpr float kGrey[3] = {0.5f, 0.5f, 0.5f};

// The triangle stays clear of the corner pixel (15, 15), so the tests read the frame's background
// colour there, whatever the triangle's own colours are.
const std::vector<TriangleSpec> kOne{{{{2, 2}, {14, 2}, {2, 14}}, {{1, 0, 0, 1}, {1, 1, 1, 1}, {0, 0, 0, 1}}}};

// Offsets are in bytes. Nothing checks the range, so the offset plus the value's size must stay
// within the record. memcpy also allows offsets that are not aligned.
void Put32(std::vector<uint8_t> &r, uint32_t offset, uint32_t value) { std::memcpy(r.data() + offset, &value, 4); }
void Put64(std::vector<uint8_t> &r, uint32_t offset, uint64_t value) { std::memcpy(r.data() + offset, &value, 8); }

struct RecordCase {
  const char *name;
  // Gets the session as well as the record, so a case can create handles or use existing ones
  // before it patches the copy.
  std::function<void(RenderSession &, std::vector<uint8_t> &)> change;
  KSXSRV_ERROR expected;
};

// Instantiated below under the prefix "Checks", so its cases run as Checks/KickRecord and stay
// apart from the plain KickRecord tests.
class KickRecord : public ::testing::TestWithParam<RecordCase> {};

// A refused record draws nothing and leaves no trace: the same frame kicked unchanged
// afterwards is accepted and drawn.
TEST_P(KickRecord, RefusedWithoutEffect)
{
  RenderSession s(16, 16, 16, 89);
  std::vector<uint8_t> record = s.WriteFrame(kOne, kGrey, FrameOptions{})[0];
  // Only the copy is patched; the untouched record is needed for the second kick.
  std::vector<uint8_t> changed = record;
  GetParam().change(s, changed);
  EXPECT_EQ(s.Kick(changed), GetParam().expected);
  EXPECT_TRUE(s.SurfaceUntouched());
  EXPECT_EQ(s.Kick(record), KSXSRV_OK);
  // Grey 0.5 becomes 0x80 in each colour channel (0.5 * 255 = 127.5, rounded up), with full alpha
  // on top.
  EXPECT_EQ(s.Pixel(15, 15), 0xFF808080u);
  EXPECT_EQ(s.ResetReason(), std::make_pair(0u, 0u));
}

// Each row changes as little as it can, so that the expected code comes from one check. The three
// count rows use the limit plus one, the first value past it. "FrameWordsDiffer" writes 8 into the
// second frame word while the first keeps the default frame, 7.
const RecordCase kRecordCases[] = {
    {"UnknownFlags", [](RenderSession &, std::vector<uint8_t> &r) { Put32(r, QNT_KICK_FLAGS, 1); },
     KSXSRV_ERROR_INVALID_COMMAND},
    {"MiddleKickWithoutFirst",
     [](RenderSession &, std::vector<uint8_t> &r) { Put32(r, QNT_KICK_FLAGS, QNT_KICK_FLAGS_MIDDLE); },
     KSXSRV_ERROR_INVALID_COMMAND},
    {"LastKickWithoutFirst",
     [](RenderSession &, std::vector<uint8_t> &r) { Put32(r, QNT_KICK_FLAGS, QNT_KICK_FLAGS_LAST); },
     KSXSRV_ERROR_INVALID_COMMAND},
    {"FrameWordsDiffer", [](RenderSession &, std::vector<uint8_t> &r) { Put32(r, QNT_KICK_FRAME_AGAIN, 8); },
     KSXSRV_ERROR_INVALID_COMMAND},
    {"FixedWordChanged", [](RenderSession &, std::vector<uint8_t> &r) { Put32(r, QNT_KICK_CONST_20000, 0); },
     KSXSRV_ERROR_INVALID_COMMAND},
    {"TooManyTASyncs",
     [](RenderSession &, std::vector<uint8_t> &r) { Put32(r, QNT_KICK_TA_SYNC_COUNT, QNT_KICK_MAX_TA_SYNCS + 1); },
     KSXSRV_ERROR_INVALID_COMMAND},
    {"TooMany3DSyncs",
     [](RenderSession &, std::vector<uint8_t> &r) { Put32(r, QNT_KICK_3D_SYNC_COUNT, QNT_KICK_MAX_3D_SYNCS + 1); },
     KSXSRV_ERROR_INVALID_COMMAND},
    {"TooManyUpdates",
     [](RenderSession &, std::vector<uint8_t> &r) { Put32(r, QNT_KICK_UPDATE_COUNT, QNT_KICK_MAX_UPDATES + 1); },
     KSXSRV_ERROR_INVALID_COMMAND},
    {"ClientSyncNotLive", [](RenderSession &, std::vector<uint8_t> &r) {
       // Entry 0 is announced and given its flags, but no sync primitive is put into it, so the
       // handle check has to refuse it.
       Put32(r, QNT_KICK_3D_SYNC_COUNT, 1);
       Put32(r, QNT_KICK_3D_SYNC(0) + QNT_KICK_SYNC_FLAGS, 2);
     },
     KSXSRV_ERROR_INVALID_HANDLE},
    {"UpdateNotLive", [](RenderSession &, std::vector<uint8_t> &r) { Put32(r, QNT_KICK_UPDATE_COUNT, 1); },
     KSXSRV_ERROR_INVALID_HANDLE},
    {"NoRenderContext", [](RenderSession &, std::vector<uint8_t> &r) { Put64(r, QNT_KICK_RENDER_CONTEXT, 0); },
     KSXSRV_ERROR_INVALID_HANDLE},
    {"RenderTargetIsTheContext",
     [](RenderSession &s, std::vector<uint8_t> &r) { Put64(r, QNT_KICK_RENDER_TARGET, uint64_t(uintptr_t(s.context))); },
     KSXSRV_ERROR_INVALID_HANDLE},
    {"RemovedRenderTarget", [](RenderSession &s, std::vector<uint8_t> &r) {
       // The handle was valid once: the target is added and removed again before its value goes
       // into the record. A failed ASSERT here leaves only this lambda, not the test, and the
       // record then stays unpatched.
       QNT_RENDER_TARGET removed = nullptr;
       const QNT_RENDER_TARGET_DESC desc = s.objects.Desc(16, 16);
       ASSERT_EQ(QNTAddRenderTarget(s.buffers.Connection(), &desc, &removed), KSXSRV_OK);
       ASSERT_EQ(QNTRemoveRenderTarget(s.buffers.Connection(), removed), KSXSRV_OK);
       Put64(r, QNT_KICK_RENDER_TARGET, uint64_t(uintptr_t(removed)));
     },
     KSXSRV_ERROR_INVALID_HANDLE},
    {"WaitFenceNotLive", [](RenderSession &, std::vector<uint8_t> &r) { Put32(r, QNT_KICK_WAIT_FENCE, 0x7FFF0000); },
     KSXSRV_ERROR_INVALID_HANDLE},
};

// The row name becomes part of the test name, so it must be unique and consist of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Checks, KickRecord, ::testing::ValuesIn(kRecordCases),
                         [](const ::testing::TestParamInfo<RecordCase> &info) { return std::string(info.param.name); });

// Live client syncs and a live wait fence are accepted; the kick waits for the fence.
TEST(KickRecord, LiveSyncsAndWaitFenceAreAccepted)
{
  RenderSession s(16, 16, 16, 90);
  KSXSRV_SYNCPRIM prim = nullptr;
  ASSERT_EQ(KSXSRVSyncPrimAlloc(s.objects.syncContext, &prim, "qnt_triangle_test dummy"), KSXSRV_OK);
  std::vector<uint8_t> first = s.WriteFrame(kOne, kGrey, FrameOptions{})[0];
  // The counterpart of "ClientSyncNotLive": the same flags, but with a real primitive in the
  // entry. Count, flags and handle have to be set together.
  Put32(first, QNT_KICK_TA_SYNC_COUNT, 1);
  Put32(first, QNT_KICK_TA_SYNC(0) + QNT_KICK_SYNC_FLAGS, 2);
  Put64(first, QNT_KICK_TA_SYNC(0) + QNT_KICK_SYNC_PRIM, uint64_t(uintptr_t(prim)));
  QNT_KICK_TA_RESULT slow{KSXSRV_NO_FENCE};
  {
    // The delay is set for the first kick only and is gone before the second is queued. This gives
    // the later frame every chance to overtake, which its wait fence has to prevent.
    ScopedEnv delay("KSX_DEVSVC_JOB_DELAY_MS", "100");
    ASSERT_EQ(QNTKickTA(s.buffers.Connection(), first.data(), &slow, s.timeline, 0, 0), KSXSRV_OK);
  }
  const float white[3] = {1, 1, 1};
  std::vector<uint8_t> second = s.WriteFrame(kOne, white, FrameOptions{})[0];
  Put32(second, QNT_KICK_WAIT_FENCE, uint32_t(slow.fence));
  QNT_KICK_TA_RESULT fast{KSXSRV_NO_FENCE};
  ASSERT_EQ(QNTKickTA(s.buffers.Connection(), second.data(), &fast, s.timeline, 0, 0), KSXSRV_OK);
  // The caller's handle is destroyed while the second kick may still be waiting on it, so the
  // queued kick must not depend on that handle staying open.
  ASSERT_EQ(KSXSRVFenceDestroyI(slow.fence), KSXSRV_OK);
  ASSERT_EQ(KSXSRVFenceWaitI(fast.fence, 15000), KSXSRV_OK);
  EXPECT_EQ(s.Pixel(15, 15), 0xFFFFFFFFu);  // the later frame is on top
  EXPECT_EQ(KSXSRVFenceDestroyI(fast.fence), KSXSRV_OK);
  // Freed only after the wait on the second fence, when the kick that names the primitive has
  // finished.
  EXPECT_EQ(KSXSRVSyncPrimFree(prim), KSXSRV_OK);
}

// The kicks of one render run first, middle, last on their timeline, in one frame.
TEST(KickRecord, OrderOnTheTimeline)
{
  RenderSession s(16, 16, 16, 89);
  FrameOptions mtk;
  mtk.kickPerTriangle = true;
  const std::vector<TriangleSpec> three(3, kOne[0]);
  std::vector<std::vector<uint8_t>> kicks = s.WriteFrame(three, kGrey, mtk);
  ASSERT_EQ(kicks.size(), 3u);
  EXPECT_EQ(s.Kick(kicks[0]), KSXSRV_OK);
  EXPECT_EQ(s.Kick(kicks[0]), KSXSRV_ERROR_INVALID_COMMAND);  // a second first kick
  std::vector<uint8_t> otherFrame = kicks[1];
  // Both frame words are changed alike. With only one changed, the kick would be refused for words
  // that differ and the check against the timeline's open frame would go untested.
  Put32(otherFrame, QNT_KICK_FRAME, 8);
  Put32(otherFrame, QNT_KICK_FRAME_AGAIN, 8);
  EXPECT_EQ(s.Kick(otherFrame), KSXSRV_ERROR_INVALID_COMMAND);
  // The two refused kicks before this one must not have moved the timeline on, otherwise the
  // proper middle kick would fail here.
  EXPECT_EQ(s.Kick(kicks[1]), KSXSRV_OK);
  EXPECT_EQ(s.Kick(kicks[2]), KSXSRV_OK);
  EXPECT_EQ(s.Kick(kicks[2]), KSXSRV_ERROR_INVALID_COMMAND);  // a last kick after the last
  EXPECT_EQ(s.ResetReason(), std::make_pair(0u, 0u));
}

// A kick whose streams are written for one place in the frame but kicked at another
// faults: a stream that links on the last kick.
TEST(KickRecord, StreamLinkMustMatchTheLastKick)
{
  RenderSession s(16, 16, 16, 89);
  FrameOptions mtk;
  mtk.kickPerTriangle = true;
  // Two triangles at one per kick give a first and a last kick, so the stream of kicks[0] is
  // written to continue in another kick.
  std::vector<std::vector<uint8_t>> kicks = s.WriteFrame({kOne[0], kOne[0]}, kGrey, mtk);
  std::vector<uint8_t> alone = kicks[0];
  // Only the flags now claim a whole frame. The record itself passes the checks, so the kick
  // returns KSXSRV_OK, and the mismatch shows up later as reset reason 1 on frame 7.
  Put32(alone, QNT_KICK_FLAGS, QNT_KICK_FLAGS_FIRST_AND_LAST);
  EXPECT_EQ(s.Kick(alone), KSXSRV_OK);
  EXPECT_TRUE(s.SurfaceUntouched());
  EXPECT_EQ(s.ResetReason(), std::make_pair(1u, 7u));
}

// A reset injected by the switch: the kick draws nothing and the reason is reported once.
TEST(KickReset, InjectedReasonsAreReportedOnce)
{
  for (uint32_t reason : {2u, 3u, 4u}) {
    SCOPED_TRACE(reason);
    RenderSession s(16, 16, 16, 89);
    // With "2:2" the first kick runs normally and the second, frame 31, is reset with reason 2.
    const std::string value = std::to_string(reason) + ":2";
    ScopedEnv inject("KSX_DEVSVC_RESET_REASON", value.c_str());
    FrameOptions options;
    options.frame = 30;
    s.DrawFrame(kOne, kGrey, options);
    EXPECT_EQ(s.ResetReason(), std::make_pair(0u, 0u));
    // Frame 30 was drawn normally, so the surface has to be refilled with the sentinel before
    // SurfaceUntouched can say anything about frame 31.
    std::memset(s.surfaceCpu, RenderSession::kSentinel, s.SurfaceBytes());
    options.frame = 31;
    s.DrawFrame(kOne, kGrey, options);
    EXPECT_TRUE(s.SurfaceUntouched());
    EXPECT_EQ(s.ResetReason(), std::make_pair(reason, 31u));
    // Reading the reason clears it, so a second read gives the pair of zeros.
    EXPECT_EQ(s.ResetReason(), std::make_pair(0u, 0u));
  }
}

// The trace switch prints one line per kick with its frame, flags, draws and triangles.
TEST(KickTrace, OneLinePerKick)
{
  ScopedEnv trace("KSX_DEVSVC_TRACE_KICKS", "1");
  RenderSession s(16, 16, 16, 89);
  const std::vector<TriangleSpec> four(4, kOne[0]);
  FrameOptions parts;
  parts.drawsPerKick = 2;
  FrameOptions mtk;
  mtk.kickPerTriangle = true;
  mtk.frame = 8;
  // Capture starts after the session is set up. The comparison is exact, so any other stderr
  // output from the two frames fails the test.
  testing::internal::CaptureStderr();
  s.DrawFrame(four, kGrey, parts);
  s.DrawFrame({kOne[0], kOne[0], kOne[0]}, kGrey, mtk);
  // The first kick of a frame counts one draw and one triangle beyond those asked for: four
  // triangles in two draws print as 3 and 5. At one triangle per kick only the first line shows
  // the extra, 2 and 2, while the middle and last kicks show 1 and 1.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "QNTKickTA: frame 7 flags 35 draws 3 triangles 5\n"
            "QNTKickTA: frame 8 flags 3 draws 2 triangles 2\n"
            "QNTKickTA: frame 8 flags 2 draws 1 triangles 1\n"
            "QNTKickTA: frame 8 flags 48 draws 1 triangles 1\n");
}

}  // namespace
