// Object registry, connections and their job queues.
#include "internal.h"

#include <cstdio>
#include <unordered_map>

namespace devsvc {
namespace {

std::unordered_map<const void *, std::shared_ptr<Object>> &Registry()
{
  static std::unordered_map<const void *, std::shared_ptr<Object>> registry;
  return registry;
}

}  // namespace

const char *KindName(Kind kind)
{
  switch (kind) {
  case Kind::DevMemContext: return "device memory context";
  case Kind::Allocation: return "allocation";
  case Kind::SyncPrimContext: return "sync primitive context";
  case Kind::SyncPrim: return "sync primitive";
  case Kind::Timeline: return "timeline";
  case Kind::Event: return "global event object";
  case Kind::Mutex: return "mutex";
  case Kind::TransferContext: return "transfer context";
  case Kind::RenderContext: return "render context";
  case Kind::GlobalPB: return "global parameter buffer";
  case Kind::RenderTarget: return "render target";
  }
  return "object";
}

std::mutex &StateLock()
{
  static std::mutex lock;
  return lock;
}

std::condition_variable &WorkEnded()
{
  static std::condition_variable ended;
  return ended;
}

std::set<Connection *> &LiveConnections()
{
  static std::set<Connection *> live;
  return live;
}

void RegisterLocked(const void *handle, std::shared_ptr<Object> object)
{
  Registry()[handle] = std::move(object);
}

// A handle registered under another kind counts as absent. The returned pointer shares ownership,
// so the object outlives a later Unregister for as long as the caller holds it.
std::shared_ptr<Object> Lookup(const void *handle, Kind kind)
{
  auto it = Registry().find(handle);
  if (it == Registry().end() || it->second->kind != kind)
    return nullptr;
  return it->second;
}

void Unregister(const void *handle)
{
  auto it = Registry().find(handle);
  if (it == Registry().end())
    return;
  it->second->OnDrop();
  Registry().erase(it);
}

size_t DropConnectionObjects(Connection *connection, const char *caller)
{
  size_t count = 0;
  auto &registry = Registry();
  for (auto it = registry.begin(); it != registry.end();) {
    Object &object = *it->second;
    if (object.connection != connection) {
      ++it;
      continue;
    }
    std::fprintf(stderr, "%s: live %s \"%s\"\n", caller, KindName(object.kind), object.name.c_str());
    object.OnDrop();
    // erase returns the next valid iterator; the erased one can no longer be advanced.
    it = registry.erase(it);
    count++;
  }
  return count;
}

// The thread may enter Run before the constructor finishes, so the lock, condition and queue that
// Run uses must be initialised before worker_.
JobQueue::JobQueue() : worker_([this] { Run(); }) {}

JobQueue::~JobQueue()
{
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Set under lock_, so the worker cannot miss it between testing its wait condition and going
    // to sleep.
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

void JobQueue::Push(std::function<void()> job)
{
  {
    std::lock_guard<std::mutex> guard(lock_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_all();
}

void JobQueue::Run()
{
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> guard(lock_);
      wake_.wait(guard, [this] { return stopping_ || !jobs_.empty(); });
      // An empty queue after the wait means stopping_ is set. While jobs remain they still run in
      // push order, even during shutdown.
      if (jobs_.empty())
        return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Runs with lock_ released, so the job itself or other threads can push meanwhile.
    job();
  }
}

}  // namespace devsvc

using namespace devsvc;

extern "C" KSXSRV_ERROR KSXSRVConnect(KSXSRV_CONNECTION *connection, uint32_t flags)
{
  (void)flags;
  DEVSVC_INJECT("KSXSRVConnect");
  if (connection == nullptr)
    return KSXSRV_ERROR_INVALID_PARAMS;
  // Success with a null handle; KSXSRVDisconnect answers such a handle with
  // KSXSRV_ERROR_NO_CONNECTION.
  if (ConnectWithoutConnection()) {
    *connection = nullptr;
    return KSXSRV_OK;
  }
  Connection *created = new (std::nothrow) Connection;
  if (created == nullptr)
    return KSXSRV_ERROR_OUT_OF_MEMORY;
  {
    std::lock_guard<std::mutex> guard(StateLock());
    LiveConnections().insert(created);
  }
  *connection = reinterpret_cast<KSXSRV_CONNECTION>(created);
  return KSXSRV_OK;
}

extern "C" KSXSRV_ERROR KSXSRVDisconnect(KSXSRV_CONNECTION handle)
{
  DEVSVC_INJECT("KSXSRVDisconnect");
  if (handle == nullptr)
    return KSXSRV_ERROR_NO_CONNECTION;
  Connection *connection = reinterpret_cast<Connection *>(handle);
  size_t live = 0;
  {
    std::lock_guard<std::mutex> guard(StateLock());
    // Erasing doubles as the validity check: the pointer is only compared, so an unknown or
    // already disconnected handle is refused before it is dereferenced.
    if (LiveConnections().erase(connection) == 0)
      return KSXSRV_ERROR_INVALID_HANDLE;
    live = DropConnectionObjects(connection, "KSXSRVDisconnect");
    // Fences are counted only when the last connection has gone.
    if (LiveConnections().empty())
      live += ReportLiveFences("KSXSRVDisconnect");
  }
  // Done after the state lock is released, because waiting here for a job that needs that lock
  // would deadlock.
  delete connection;  // runs the pending jobs first
  // The connection's objects are dropped either way; strict mode only changes the reported result.
  return live != 0 && StrictDisconnect() ? KSXSRV_ERROR_OBJECTS_LIVE : KSXSRV_OK;
}
