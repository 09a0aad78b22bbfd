// Render contexts, global parameter buffers and render targets: their records' fixed
// values, sizes and handles, and the live-object listing at disconnect.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "render_objects.h"
#include "scoped_env.h"
#include "services_session.h"

using namespace svctest;

namespace {

// Checks which records the render calls accept and how long the resulting handles stay valid. The
// tests are mostly tables: each row starts from a valid record, changes one thing and names the
// expected code, so a failure points at a single field. Rows that succeed go on to destroy the
// object, and usually try it twice. Wrong numbers are expected to give INVALID_PARAMS, and null,
// foreign or wrongly typed handles INVALID_HANDLE. A last test leaves a context alive to see it
// listed at disconnect.
QNT_RENDER_CONTEXT_CREATE ContextCreate(KSXSRV_DEVMEM_CONTEXT memory)
{
  // Value initialisation zeroes the reserved words, which the create call requires to be zero.
  QNT_RENDER_CONTEXT_CREATE create{};
  create.devMemContext = memory;
  // Has to be 1; a record left at zero here is refused.
  create.one = 1;
  create.priority = 2;
  return create;
}

TEST(RenderContext, FixedValuesAndHandles)
{
  Session s;
  // A second live connection supplies handles that are valid, but not on the connection under
  // test.
  Session other;
  const struct {
    const char *name;
    // A std::function rather than a plain function pointer, because one row captures the other
    // session.
    std::function<void(QNT_RENDER_CONTEXT_CREATE &)> change;
    KSXSRV_ERROR expected;
  } cases[] = {
      {"as made", [](QNT_RENDER_CONTEXT_CREATE &) {}, KSXSRV_OK},
      {"first zero word", [](QNT_RENDER_CONTEXT_CREATE &c) { c.reserved0[0] = 1; }, KSXSRV_ERROR_INVALID_PARAMS},
      {"second zero word", [](QNT_RENDER_CONTEXT_CREATE &c) { c.reserved0[1] = 1; }, KSXSRV_ERROR_INVALID_PARAMS},
      {"the one", [](QNT_RENDER_CONTEXT_CREATE &c) { c.one = 0; }, KSXSRV_ERROR_INVALID_PARAMS},
      {"last zero word", [](QNT_RENDER_CONTEXT_CREATE &c) { c.reserved1 = 1; }, KSXSRV_ERROR_INVALID_PARAMS},
      {"memory of another connection", [&](QNT_RENDER_CONTEXT_CREATE &c) { c.devMemContext = other.memory; },
       KSXSRV_ERROR_INVALID_HANDLE},
      {"no memory", [](QNT_RENDER_CONTEXT_CREATE &c) { c.devMemContext = nullptr; }, KSXSRV_ERROR_INVALID_HANDLE},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Built afresh for each row, so that one row's change cannot leak into the next.
    QNT_RENDER_CONTEXT_CREATE create = ContextCreate(s.memory);
    c.change(create);
    QNT_RENDER_CONTEXT context = nullptr;
    ASSERT_EQ(QNTCreateRenderContext(s.connection, &create, &context), c.expected);
    // A refused call must leave the output null, and there is then nothing to destroy.
    if (c.expected != KSXSRV_OK) {
      EXPECT_EQ(context, nullptr);
      continue;
    }
    // The refusal must also leave the context alive, since the next line destroys it successfully.
    EXPECT_EQ(QNTDestroyRenderContext(other.connection, context), KSXSRV_ERROR_INVALID_HANDLE);
    EXPECT_EQ(QNTDestroyRenderContext(s.connection, context), KSXSRV_OK);
    EXPECT_EQ(QNTDestroyRenderContext(s.connection, context), KSXSRV_ERROR_INVALID_HANDLE);
  }
}

TEST(GlobalPB, SizesAndHandles)
{
  Session s;
  // Declared after the session and so destroyed before it, while the connection its destructor
  // needs is still open.
  RenderObjects o(s.connection, s.memory);
  // The initial size must be above zero and no larger than the maximum: 1 and 1 pass, 0x2000
  // against 0x1000 does not. Neither has to be a multiple of a page.
  const struct {
    uint64_t initial, max;
    KSXSRV_ERROR expected;
  } cases[] = {
      {1, 1, KSXSRV_OK},
      {0x200000, 0x1000000, KSXSRV_OK},
      {0, 0x1000000, KSXSRV_ERROR_INVALID_PARAMS},
      {0x2000, 0x1000, KSXSRV_ERROR_INVALID_PARAMS},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.initial);
    QNT_GLOBAL_PB pb = nullptr;
    ASSERT_EQ(QNTCreateGlobalPB(s.connection, s.memory, c.initial, c.max, o.event, o.syncContext, &pb), c.expected);
    if (c.expected == KSXSRV_OK) {
      // A second handle to the global event is live and on the right connection, yet the buffer
      // can be destroyed only with the handle it was created with.
      KSXSRV_EVENT otherEvent = nullptr;
      ASSERT_EQ(KSXSRVAcquireGlobalEventHandle(s.connection, &otherEvent), KSXSRV_OK);
      EXPECT_EQ(QNTDestroyGlobalPB(s.connection, pb, otherEvent), KSXSRV_ERROR_INVALID_HANDLE);
      EXPECT_EQ(QNTDestroyGlobalPB(s.connection, pb, o.event), KSXSRV_OK);
      // Released only after the buffer is gone; the handle in o is released by its own destructor.
      EXPECT_EQ(KSXSRVReleaseGlobalEventHandle(s.connection, otherEvent), KSXSRV_OK);
    }
  }
  QNT_GLOBAL_PB pb = nullptr;
  // Sizes are valid in these three calls, so the one null handle in each is the sole reason for
  // refusal.
  EXPECT_EQ(QNTCreateGlobalPB(s.connection, s.memory, 1, 1, nullptr, o.syncContext, &pb), KSXSRV_ERROR_INVALID_HANDLE);
  EXPECT_EQ(QNTCreateGlobalPB(s.connection, s.memory, 1, 1, o.event, nullptr, &pb), KSXSRV_ERROR_INVALID_HANDLE);
  EXPECT_EQ(QNTCreateGlobalPB(s.connection, nullptr, 1, 1, o.event, o.syncContext, &pb), KSXSRV_ERROR_INVALID_HANDLE);
}

TEST(RenderTarget, SizesFixedValuesAndHandles)
{
  Session s;
  RenderObjects o(s.connection, s.memory);
  // Sizes are tried on both sides of each limit: 1 and 16384 are accepted, 0 and 16385 refused.
  // The row passing the event as sync context uses a live handle of the wrong kind, so a check for
  // null alone would not catch it.
  const struct {
    const char *name;
    std::function<void(QNT_RENDER_TARGET_DESC &)> change;
    KSXSRV_ERROR expected;
  } cases[] = {
      {"1 x 1", [](QNT_RENDER_TARGET_DESC &d) { d.width = d.height = 1; }, KSXSRV_OK},
      {"16384 x 16384", [](QNT_RENDER_TARGET_DESC &d) { d.width = d.height = 16384; }, KSXSRV_OK},
      {"width 0", [](QNT_RENDER_TARGET_DESC &d) { d.width = 0; }, KSXSRV_ERROR_INVALID_PARAMS},
      {"height 0", [](QNT_RENDER_TARGET_DESC &d) { d.height = 0; }, KSXSRV_ERROR_INVALID_PARAMS},
      {"width 16385", [](QNT_RENDER_TARGET_DESC &d) { d.width = 16385; }, KSXSRV_ERROR_INVALID_PARAMS},
      {"height 16385", [](QNT_RENDER_TARGET_DESC &d) { d.height = 16385; }, KSXSRV_ERROR_INVALID_PARAMS},
      {"layers and samples", [](QNT_RENDER_TARGET_DESC &d) { d.layersAndSamples = 1; }, KSXSRV_ERROR_INVALID_PARAMS},
      {"view count", [](QNT_RENDER_TARGET_DESC &d) { d.viewCount = 2; }, KSXSRV_ERROR_INVALID_PARAMS},
      {"first zero word", [](QNT_RENDER_TARGET_DESC &d) { d.reserved0 = 1; }, KSXSRV_ERROR_INVALID_PARAMS},
      {"middle zero words", [](QNT_RENDER_TARGET_DESC &d) { d.reserved2[4] = 1; }, KSXSRV_ERROR_INVALID_PARAMS},
      {"last zero word", [](QNT_RENDER_TARGET_DESC &d) { d.reserved3 = 1; }, KSXSRV_ERROR_INVALID_PARAMS},
      {"no parameter buffer", [](QNT_RENDER_TARGET_DESC &d) { d.globalPB = nullptr; }, KSXSRV_ERROR_INVALID_HANDLE},
      {"event as sync context",
       [](QNT_RENDER_TARGET_DESC &d) { d.syncPrimContext = reinterpret_cast<KSXSRV_SYNCPRIM_CONTEXT>(d.event); },
       KSXSRV_ERROR_INVALID_HANDLE},
      {"no memory", [](QNT_RENDER_TARGET_DESC &d) { d.devMemContext = nullptr; }, KSXSRV_ERROR_INVALID_HANDLE},
      {"no event", [](QNT_RENDER_TARGET_DESC &d) { d.event = nullptr; }, KSXSRV_ERROR_INVALID_HANDLE},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The base is a valid 640 x 480 target; rows that change the size overwrite only width or
    // height or both.
    QNT_RENDER_TARGET_DESC desc = o.Desc(640, 480);
    c.change(desc);
    QNT_RENDER_TARGET target = nullptr;
    ASSERT_EQ(QNTAddRenderTarget(s.connection, &desc, &target), c.expected);
    if (c.expected != KSXSRV_OK) {
      EXPECT_EQ(target, nullptr);
      continue;
    }
    EXPECT_EQ(QNTRemoveRenderTarget(s.connection, target), KSXSRV_OK);
    EXPECT_EQ(QNTRemoveRenderTarget(s.connection, target), KSXSRV_ERROR_INVALID_HANDLE);
  }
}

// No reset before any kick; a context of another connection is refused.
TEST(RenderContext, ResetReasonNeedsALiveContextOfTheConnection)
{
  Session s;
  Session other;
  QNT_RENDER_CONTEXT_CREATE create = ContextCreate(s.memory);
  QNT_RENDER_CONTEXT context = nullptr;
  ASSERT_EQ(QNTCreateRenderContext(s.connection, &create, &context), KSXSRV_OK);
  // Both start at 9 so that the zeros expected below must have been written by the call.
  uint32_t reason = 9, frame = 9;
  EXPECT_EQ(QNTGetLastRenderContextResetReason(s.connection, context, &reason, &frame), KSXSRV_OK);
  EXPECT_EQ(reason, 0u);
  EXPECT_EQ(frame, 0u);
  EXPECT_EQ(QNTGetLastRenderContextResetReason(other.connection, context, &reason, &frame),
            KSXSRV_ERROR_INVALID_HANDLE);
  // The context is valid here, so a missing output pointer is reported as a bad parameter, not as
  // a bad handle.
  EXPECT_EQ(QNTGetLastRenderContextResetReason(s.connection, context, nullptr, &frame), KSXSRV_ERROR_INVALID_PARAMS);
  EXPECT_EQ(QNTDestroyRenderContext(s.connection, context), KSXSRV_OK);
  // Same arguments as the first successful query; only the destroyed context makes the difference.
  EXPECT_EQ(QNTGetLastRenderContextResetReason(s.connection, context, &reason, &frame), KSXSRV_ERROR_INVALID_HANDLE);
}

// Render objects left alive are listed, and freed, at disconnect.
TEST(RenderContext, LeftAliveObjectsAreListedAtDisconnect)
{
  // Connects by hand because the result of the disconnect is what is tested.
  KSXSRV_CONNECTION connection = nullptr;
  KSXSRV_DEVMEM_CONTEXT memory = nullptr;
  ASSERT_EQ(KSXSRVConnect(&connection, 0), KSXSRV_OK);
  ASSERT_EQ(KSXSRVCreateDeviceMemContext(connection, &memory), KSXSRV_OK);
  QNT_RENDER_CONTEXT_CREATE create = ContextCreate(memory);
  QNT_RENDER_CONTEXT context = nullptr;
  ASSERT_EQ(QNTCreateRenderContext(connection, &create, &context), KSXSRV_OK);
  ScopedEnv strict("KSX_DEVSVC_STRICT_DISCONNECT", "1");
  testing::internal::CaptureStderr();
  // The device memory context is still alive too and is enough for this error on its own; the
  // search in the listing below is what proves that the render context was noticed.
  EXPECT_EQ(KSXSRVDisconnect(connection), KSXSRV_ERROR_OBJECTS_LIVE);
  const std::string listing = testing::internal::GetCapturedStderr();
  EXPECT_NE(listing.find("live render context"), std::string::npos) << listing;
}

}  // namespace
