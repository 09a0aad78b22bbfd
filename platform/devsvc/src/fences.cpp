// Fences: numbered handles over shared fence objects. A job's fence is signalled by the
// job; a merged fence is signalled when both of its parts are.
#include "internal.h"

#include <cstdio>

namespace devsvc {
namespace {

// Turns fence numbers into shared fence objects and waits on them. The table's lock guards only
// the map and the counter: a wait first copies the shared pointer through FenceLookup, then blocks
// on the object with the table unlocked. Destroying a handle therefore removes just the table's
// reference, and a waiter, a job or a merged fence that holds the object can go on using it.
// Several handles may name one object.
struct FenceTable {
  std::mutex lock;
  std::map<KSXSRV_FENCE, std::shared_ptr<FenceObject>> live;
  KSXSRV_FENCE next = 1;
};

FenceTable &Table()
{
  static FenceTable table;
  return table;
}

}  // namespace

void FenceObject::Signal()
{
  {
    // The flag changes under the lock so that a waiter cannot test it, miss the notification and
    // then sleep. It is not cleared again, so later waits return at once.
    std::lock_guard<std::mutex> guard(lock_);
    done_ = true;
  }
  signalled_.notify_all();
}

bool FenceObject::WaitUntil(std::chrono::steady_clock::time_point deadline)
{
  // A merged fence ignores its own flag and asks its parts, which may be merged themselves. They
  // share one absolute deadline: with 100 ms given and 60 ms spent on the first part, the second
  // has 40 ms left.
  if (!parts_.empty()) {
    for (const auto &part : parts_)
      if (!part->WaitUntil(deadline))
        return false;
    return true;
  }
  std::unique_lock<std::mutex> guard(lock_);
  // The flag is tested even when the deadline has passed, so a timeout of 0 polls the fence.
  return signalled_.wait_until(guard, deadline, [this] { return done_; });
}

void FenceObject::Wait()
{
  for (const auto &part : parts_)
    part->Wait();
  // Nothing signals a merged object itself, so falling through to its own flag would block for
  // good.
  if (!parts_.empty())
    return;
  std::unique_lock<std::mutex> guard(lock_);
  signalled_.wait(guard, [this] { return done_; });
}

std::shared_ptr<FenceObject> FenceLookup(KSXSRV_FENCE fence)
{
  FenceTable &table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  auto it = table.live.find(fence);
  return it == table.live.end() ? nullptr : it->second;
}

KSXSRV_FENCE FenceInstall(std::shared_ptr<FenceObject> object)
{
  FenceTable &table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  const KSXSRV_FENCE handle = table.next;
  // Handles are not reused; after the last one the count starts again past those alive.
  table.next = table.next == INT32_MAX ? 1 : table.next + 1;
  table.live[handle] = std::move(object);
  return handle;
}

size_t ReportLiveFences(const char *caller)
{
  FenceTable &table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  for (const auto &entry : table.live)
    std::fprintf(stderr, "%s: live fence %d\n", caller, entry.first);
  const size_t count = table.live.size();
  // Drops the handles only; objects still held by jobs live on. The counter is not reset, so
  // numbering carries on from where it was.
  table.live.clear();
  return count;
}

}  // namespace devsvc

using namespace devsvc;

extern "C" KSXSRV_ERROR KSXSRVFenceWaitI(KSXSRV_FENCE fence, uint32_t timeoutMs)
{
  DEVSVC_INJECT("KSXSRVFenceWaitI");
  if (fence == KSXSRV_NO_FENCE)
    return KSXSRV_OK;
  std::shared_ptr<FenceObject> object = FenceLookup(fence);
  if (object == nullptr)
    return KSXSRV_ERROR_INVALID_HANDLE;
  // The largest timeout, 4294967295 ms, is a real limit of about 49.7 days, not an endless wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  return object->WaitUntil(deadline) ? KSXSRV_OK : KSXSRV_ERROR_TIMEOUT;
}

extern "C" KSXSRV_ERROR KSXSRVFenceDupI(KSXSRV_FENCE fence, KSXSRV_FENCE *dupFence)
{
  DEVSVC_INJECT("KSXSRVFenceDupI");
  if (dupFence == nullptr)
    return KSXSRV_ERROR_INVALID_PARAMS;
  if (fence == KSXSRV_NO_FENCE) {
    *dupFence = KSXSRV_NO_FENCE;
    return KSXSRV_OK;
  }
  std::shared_ptr<FenceObject> object = FenceLookup(fence);
  if (object == nullptr)
    return KSXSRV_ERROR_INVALID_HANDLE;
  *dupFence = FenceInstall(std::move(object));
  return KSXSRV_OK;
}

extern "C" KSXSRV_ERROR KSXSRVFenceMergeI(KSXSRV_FENCE fence1, KSXSRV_FENCE fence2, const char *name,
                                          KSXSRV_FENCE *mergedFence)
{
  (void)name;
  DEVSVC_INJECT("KSXSRVFenceMergeI");
  if (mergedFence == nullptr)
    return KSXSRV_ERROR_INVALID_PARAMS;
  std::shared_ptr<FenceObject> first = fence1 == KSXSRV_NO_FENCE ? nullptr : FenceLookup(fence1);
  std::shared_ptr<FenceObject> second = fence2 == KSXSRV_NO_FENCE ? nullptr : FenceLookup(fence2);
  // Both inputs are checked before anything is installed, so a bad handle leaves the output
  // untouched.
  if ((fence1 != KSXSRV_NO_FENCE && first == nullptr) || (fence2 != KSXSRV_NO_FENCE && second == nullptr))
    return KSXSRV_ERROR_INVALID_HANDLE;
  if (first == nullptr && second == nullptr) {
    *mergedFence = KSXSRV_NO_FENCE;
    return KSXSRV_OK;
  }
  // With one real fence the result is simply another handle to that same object, as a duplicate
  // would be.
  if (first == nullptr || second == nullptr) {
    *mergedFence = FenceInstall(first != nullptr ? first : second);
    return KSXSRV_OK;
  }
  std::vector<std::shared_ptr<FenceObject>> parts{first, second};
  *mergedFence = FenceInstall(std::make_shared<FenceObject>(std::move(parts)));
  return KSXSRV_OK;
}

extern "C" KSXSRV_ERROR KSXSRVFenceAccumulateI(KSXSRV_FENCE fence1, KSXSRV_FENCE fence2, const char *name,
                                               KSXSRV_FENCE *accumulatedFence)
{
  DEVSVC_INJECT("KSXSRVFenceAccumulateI");
  return KSXSRVFenceMergeI(fence1, fence2, name, accumulatedFence);
}

extern "C" KSXSRV_ERROR KSXSRVFenceDestroyI(KSXSRV_FENCE fence)
{
  DEVSVC_INJECT("KSXSRVFenceDestroyI");
  FenceTable &table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  return table.live.erase(fence) != 0 ? KSXSRV_OK : KSXSRV_ERROR_INVALID_HANDLE;
}

extern "C" int32_t KSXSRVIsFenceValid(KSXSRV_FENCE fence)
{
  return fence != KSXSRV_NO_FENCE && FenceLookup(fence) != nullptr ? 1 : 0;
}
