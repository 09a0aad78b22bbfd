// Error texts, fault injection, sync objects and mutexes, and the live-object listing at
// disconnect.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

#include "scoped_env.h"
#include "services_session.h"

using namespace svctest;

namespace {

// Covers the parts of the services that are not about pixels: error texts, failures injected
// through environment variables, disconnect with and without leftovers, and the life of timelines
// and mutexes. The disconnect tests call the services directly instead of using Session, because
// its destructor discards the result they need to check. Environment settings are scoped objects,
// so each lasts only for its block.
TEST(ErrorTexts, EveryCodeHasItsOwnTextAndUnknownCodesOneToo)
{
  std::set<std::string> texts;
  for (KSXSRV_ERROR code : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 189u}) {
    const char *text = KSXSRVGetErrorString(code);
    ASSERT_NE(text, nullptr);
    // The second member of insert's result is false when the text was already in the set, which is
    // how a shared text shows up.
    EXPECT_TRUE(texts.insert(text).second) << "code " << code << " shares its text";
  }
  // The values sit just outside the known ones: 11 after the run from 0 to 10, 188 and 190 on both
  // sides of 189, and the largest 32-bit value.
  for (KSXSRV_ERROR code : {11u, 188u, 190u, 0xFFFFFFFFu})
    EXPECT_STREQ(KSXSRVGetErrorString(code), "KSXSRV_ERROR_UNKNOWN: unknown error code");
}

TEST(FaultInjection, FailsTheNamedCallAtItsCount)
{
  Session session;
  KSXSRV_HEAP heap = nullptr;
  // The setting names the call, which occurrence fails and the code to return: here the second
  // lookup gives 77. It is set after the Session because that constructor looks up a heap as well,
  // and the expected count starts with the lookups below.
  ScopedEnv fail("KSX_DEVSVC_FAIL", "KSXSRVFindHeapByName:2:77");
  EXPECT_EQ(KSXSRVFindHeapByName(session.memory, "General", &heap), KSXSRV_OK);
  EXPECT_EQ(KSXSRVFindHeapByName(session.memory, "General", &heap), 77u);
  // The fault hits one occurrence only; the third call works again and leaves a usable heap for
  // the check below.
  EXPECT_EQ(KSXSRVFindHeapByName(session.memory, "General", &heap), KSXSRV_OK);
  uint32_t log2 = 0;
  EXPECT_EQ(KSXSRVGetHeapLog2PageSize(heap, &log2), KSXSRV_OK);  // other calls untouched
}

TEST(FaultInjection, ConnectCanSucceedWithoutAConnection)
{
  ScopedEnv fail("KSX_DEVSVC_FAIL", "connect-no-connection");
  // Starts as a non-null value, so the null check below proves that the call wrote to it.
  KSXSRV_CONNECTION connection = reinterpret_cast<KSXSRV_CONNECTION>(&connection);
  EXPECT_EQ(KSXSRVConnect(&connection, 0), KSXSRV_OK);
  EXPECT_EQ(connection, nullptr);
  EXPECT_EQ(KSXSRVDisconnect(connection), KSXSRV_ERROR_NO_CONNECTION);
}

TEST(Disconnect, ListsLiveObjectsAndFailsOnlyWhenStrict)
{
  // Leftovers and listing are the same in both rounds; only the returned code may differ.
  for (const char *strict : {"0", "1"}) {
    ScopedEnv strictness("KSX_DEVSVC_STRICT_DISCONNECT", strict);
    KSXSRV_CONNECTION connection = nullptr;
    KSXSRV_DEVMEM_CONTEXT memory = nullptr;
    KSXSRV_SYNCPRIM_CONTEXT sync = nullptr;
    KSXSRV_SYNCPRIM prim = nullptr;
    KSXSRV_HEAP heap = nullptr;
    KSXSRV_MEMDESC left = nullptr;
    ASSERT_EQ(KSXSRVConnect(&connection, 0), KSXSRV_OK);
    ASSERT_EQ(KSXSRVCreateDeviceMemContext(connection, &memory), KSXSRV_OK);
    ASSERT_EQ(KSXSRVSyncPrimContextCreate(connection, &sync), KSXSRV_OK);
    ASSERT_EQ(KSXSRVSyncPrimAlloc(sync, &prim, "forgotten prim"), KSXSRV_OK);
    ASSERT_EQ(KSXSRVFindHeapByName(memory, "General", &heap), KSXSRV_OK);
    ASSERT_EQ(KSXSRVSubAllocDeviceMemMIW(1, heap, 64, 64, 0, "forgotten memory", &left), KSXSRV_OK);

    testing::internal::CaptureStderr();
    const KSXSRV_ERROR error = KSXSRVDisconnect(connection);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, strict[0] == '1' ? KSXSRV_ERROR_OBJECTS_LIVE : KSXSRV_OK);
    for (const char *line : {"KSXSRVDisconnect: live allocation \"forgotten memory\"",
                             "KSXSRVDisconnect: live sync primitive \"forgotten prim\"",
                             "KSXSRVDisconnect: live sync primitive context", "KSXSRVDisconnect: live device memory context"})
      EXPECT_NE(err.find(line), std::string::npos) << line << " in\n" << err;
    // Even the strict round, which returns an error, has torn the connection down, so the handle
    // is dead in both.
    EXPECT_EQ(KSXSRVFreeDeviceMemMIW(left), KSXSRV_ERROR_INVALID_HANDLE);  // gone with its connection
  }
}

TEST(Disconnect, ACleanSessionListsNothing)
{
  // Strict mode turns any forgotten object into an error code as well as a line of output.
  ScopedEnv strictness("KSX_DEVSVC_STRICT_DISCONNECT", "1");
  KSXSRV_CONNECTION connection = nullptr;
  KSXSRV_EVENT event = nullptr;
  ASSERT_EQ(KSXSRVConnect(&connection, 0), KSXSRV_OK);
  ASSERT_EQ(KSXSRVAcquireGlobalEventHandle(connection, &event), KSXSRV_OK);
  ASSERT_EQ(KSXSRVReleaseGlobalEventHandle(connection, event), KSXSRV_OK);
  EXPECT_EQ(KSXSRVReleaseGlobalEventHandle(connection, event), KSXSRV_ERROR_INVALID_HANDLE);
  testing::internal::CaptureStderr();
  EXPECT_EQ(KSXSRVDisconnect(connection), KSXSRV_OK);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(SyncObjects, TimelinesAndPrimsAreDestroyedOnce)
{
  KSXSRV_TIMELINE timeline = nullptr;
  ASSERT_EQ(KSXSRVTimelineCreateI(&timeline, "timeline"), KSXSRV_OK);
  EXPECT_EQ(KSXSRVTimelineDestroyI(timeline), KSXSRV_OK);
  EXPECT_EQ(KSXSRVTimelineDestroyI(timeline), KSXSRV_ERROR_INVALID_HANDLE);
  // A stale handle of one kind is also refused by the destroy call of another kind.
  EXPECT_EQ(KSXSRVSyncPrimFree(reinterpret_cast<KSXSRV_SYNCPRIM>(timeline)), KSXSRV_ERROR_INVALID_HANDLE);
}

TEST(Mutexes, GiveMutualExclusion)
{
  KSXSRV_MUTEX mutex = nullptr;
  ASSERT_EQ(KSXSRVCreateMutex(&mutex), KSXSRV_OK);
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        KSXSRVLockMutex(mutex);
        // A plain read and write on a non-atomic variable: without the lock, threads would
        // overwrite each other's updates and the total would fall short of 4 x 20000 = 80000.
        counter = counter + 1;
        KSXSRVUnlockMutex(mutex);
      }
    });
  for (std::thread &thread : threads)
    thread.join();
  EXPECT_EQ(counter, 80000);
  EXPECT_EQ(KSXSRVDestroyMutex(mutex), KSXSRV_OK);
  // A destroyed mutex reports an error instead of blocking.
  EXPECT_EQ(KSXSRVLockMutex(mutex), KSXSRV_ERROR_INVALID_HANDLE);
}

}  // namespace
