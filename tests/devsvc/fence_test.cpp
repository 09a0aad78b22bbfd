// Fences of the services stand-in: handles, dup and merge with "no fence", destruction,
// waits that time out, and waits captured at submission.
#include <gtest/gtest.h>

#include <chrono>

#include "scoped_env.h"
#include "services_session.h"

using namespace svctest;

namespace {

// Queues a fill of a small surface; with `delayMs` the job sleeps first.
KSXSRV_FENCE QueueFill(Session &session, const Surface &target, const char *delayMs,
                       KSXSRV_FENCE waitFor = KSXSRV_NO_FENCE)
{
  // The variable holds this delay until the function returns, which covers the submission, and
  // then gets its old value back.
  ScopedEnv delay("KSX_DEVSVC_JOB_DELAY_MS", delayMs);
  std::vector<uint8_t> command = NewCommand(target, {0, 0, target.width, target.height});
  Put32(command.data(), QNT_TQ_FILL_MODE, QNT_TQ_FILL_MODE_FILL);
  // The call takes the fence to wait for and hands back the job's own through the same variable;
  // the count is 0 when there is nothing to wait for.
  KSXSRV_FENCE fence = waitFor;
  EXPECT_EQ(QNTQueueTransfer(session.transfer, command.data(), &fence, waitFor == KSXSRV_NO_FENCE ? 0 : 1),
            KSXSRV_OK);
  return fence;
}

TEST(Fences, NoFenceIsNeitherValidNorDestroyable)
{
  // A start value other than KSXSRV_NO_FENCE shows whether the call really writes its result.
  KSXSRV_FENCE out = 123;
  EXPECT_EQ(KSXSRVIsFenceValid(KSXSRV_NO_FENCE), 0);
  EXPECT_EQ(KSXSRVFenceWaitI(KSXSRV_NO_FENCE, 0), KSXSRV_OK);
  EXPECT_EQ(KSXSRVFenceDupI(KSXSRV_NO_FENCE, &out), KSXSRV_OK);
  EXPECT_EQ(out, KSXSRV_NO_FENCE);
  out = 123;
  EXPECT_EQ(KSXSRVFenceMergeI(KSXSRV_NO_FENCE, KSXSRV_NO_FENCE, "none", &out), KSXSRV_OK);
  EXPECT_EQ(out, KSXSRV_NO_FENCE);
  EXPECT_EQ(KSXSRVFenceDestroyI(KSXSRV_NO_FENCE), KSXSRV_ERROR_INVALID_HANDLE);
  EXPECT_EQ(KSXSRVFenceDestroyI(0x7FFFFFF0), KSXSRV_ERROR_INVALID_HANDLE);
  EXPECT_EQ(KSXSRVFenceWaitI(0x7FFFFFF0, 0), KSXSRV_ERROR_INVALID_HANDLE);
}

TEST(Fences, DupAndMergeGiveIndependentHandles)
{
  Session session;
  const Surface target = session.NewSurface(4, 4, 89, 1);
  const KSXSRV_FENCE fence = QueueFill(session, target, "0");
  KSXSRV_FENCE dup = KSXSRV_NO_FENCE, merged = KSXSRV_NO_FENCE, accumulated = KSXSRV_NO_FENCE;
  ASSERT_EQ(KSXSRVFenceDupI(fence, &dup), KSXSRV_OK);
  ASSERT_EQ(KSXSRVFenceMergeI(fence, KSXSRV_NO_FENCE, "one", &merged), KSXSRV_OK);
  ASSERT_EQ(KSXSRVFenceAccumulateI(KSXSRV_NO_FENCE, dup, "one", &accumulated), KSXSRV_OK);
  EXPECT_NE(dup, fence);
  EXPECT_NE(merged, fence);
  EXPECT_NE(merged, dup);
  // Only the original handle goes; the three made from it must stay valid and still signal.
  ASSERT_EQ(KSXSRVFenceDestroyI(fence), KSXSRV_OK);
  EXPECT_EQ(KSXSRVIsFenceValid(fence), 0);
  EXPECT_EQ(KSXSRVFenceDestroyI(fence), KSXSRV_ERROR_INVALID_HANDLE);  // twice
  // Each turn destroys one handle before the next is checked, so accumulated, built from dup, must
  // outlive it.
  for (KSXSRV_FENCE f : {dup, merged, accumulated}) {
    EXPECT_EQ(KSXSRVIsFenceValid(f), 1);
    EXPECT_EQ(KSXSRVFenceWaitI(f, 5000), KSXSRV_OK);
    EXPECT_EQ(KSXSRVFenceDestroyI(f), KSXSRV_OK);
  }
}

TEST(Fences, AWaitThatRunsOutOfTimeIsAnError)
{
  Session session;
  const Surface target = session.NewSurface(4, 4, 89, 1);
  const KSXSRV_FENCE fence = QueueFill(session, target, "1000");
  // The job sleeps for 1000 ms, so the short wait must expire; it must also leave the fence usable
  // for the longer wait that follows.
  EXPECT_EQ(KSXSRVFenceWaitI(fence, 10), KSXSRV_ERROR_TIMEOUT);
  EXPECT_EQ(KSXSRVFenceWaitI(fence, 10000), KSXSRV_OK);
  EXPECT_EQ(KSXSRVFenceWaitI(fence, 0), KSXSRV_OK);  // stays signalled
  EXPECT_EQ(KSXSRVFenceDestroyI(fence), KSXSRV_OK);
}

TEST(Fences, AMergedFenceWaitsForBothParts)
{
  // With separate sessions the early job need not queue behind the late one, though it is
  // submitted second.
  Session slow, fast;
  const Surface a = slow.NewSurface(4, 4, 89, 1), b = fast.NewSurface(4, 4, 89, 2);
  const KSXSRV_FENCE late = QueueFill(slow, a, "1000"), early = QueueFill(fast, b, "0");
  // One part has signalled before the merge, so a merged fence that needed just one part would
  // pass the short wait below instead of timing out.
  ASSERT_EQ(KSXSRVFenceWaitI(early, 5000), KSXSRV_OK);
  KSXSRV_FENCE merged = KSXSRV_NO_FENCE;
  ASSERT_EQ(KSXSRVFenceMergeI(early, late, "both", &merged), KSXSRV_OK);
  EXPECT_EQ(KSXSRVFenceWaitI(merged, 10), KSXSRV_ERROR_TIMEOUT);
  EXPECT_EQ(KSXSRVFenceWaitI(merged, 10000), KSXSRV_OK);
  for (KSXSRV_FENCE f : {late, early, merged})
    EXPECT_EQ(KSXSRVFenceDestroyI(f), KSXSRV_OK);
}

TEST(Fences, AJobKeepsItsWaitFenceAfterTheCallerDestroysIt)
{
  // Two connections, so the second job is ordered only by the fence it waits for.
  Session slow, fast;
  const Surface a = slow.NewSurface(4, 4, 89, 1), b = fast.NewSurface(4, 4, 89, 2);
  const KSXSRV_FENCE first = QueueFill(slow, a, "300");
  // A second handle to the first job's fence, kept so its state can still be asked once first is
  // destroyed.
  KSXSRV_FENCE watch = KSXSRV_NO_FENCE;
  ASSERT_EQ(KSXSRVFenceDupI(first, &watch), KSXSRV_OK);
  const KSXSRV_FENCE second = QueueFill(fast, b, "0", first);
  EXPECT_NE(second, first);
  ASSERT_EQ(KSXSRVFenceDestroyI(first), KSXSRV_OK);
  ASSERT_EQ(KSXSRVFenceWaitI(second, 10000), KSXSRV_OK);
  // A wait of 0 only polls: had the second job lost its wait when first was destroyed, it would
  // end during the 300 ms sleep and this would time out.
  EXPECT_EQ(KSXSRVFenceWaitI(watch, 0), KSXSRV_OK) << "the second job ran before the first ended";
  EXPECT_EQ(KSXSRVFenceDestroyI(second), KSXSRV_OK);
  EXPECT_EQ(KSXSRVFenceDestroyI(watch), KSXSRV_OK);
}

}  // namespace
