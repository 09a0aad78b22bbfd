// Sync primitives, timelines, the global event object, mutexes and sleeps. Sync
// primitives, timelines and event objects are records only: nothing here signals them (a
// timeline keeps the order of its TA/3D kicks).
#include "internal.h"

#include <cerrno>
#include <time.h>

namespace devsvc {
namespace {

// Belongs to no connection, so no disconnect check applies to it. The std::mutex sits in a shared
// object so that a thread blocked on it can keep it alive.
struct MutexObject : Object {
  MutexObject() : Object(Kind::Mutex, nullptr, "mutex") {}
  std::mutex mutex;
};

// Registers a record and hands out its handle.
template <class Handle>
KSXSRV_ERROR Install(std::shared_ptr<Object> record, Handle *out)
{
  if (out == nullptr)
    return KSXSRV_ERROR_INVALID_PARAMS;
  std::lock_guard<std::mutex> guard(StateLock());
  // A record without a connection skips this test. For the others it has to happen here, under the
  // lock that also covers the registration, because callers pass a connection that was merely cast
  // or was read in an earlier hold of the lock.
  if (record->connection != nullptr && LiveConnections().count(record->connection) == 0)
    return KSXSRV_ERROR_INVALID_HANDLE;
  *out = reinterpret_cast<Handle>(record.get());
  RegisterLocked(record.get(), record);
  return KSXSRV_OK;
}

// Creates a plain record of a kind and hands out its handle.
template <class Handle>
KSXSRV_ERROR CreateRecord(Kind kind, Connection *connection, const char *name, Handle *out)
{
  // A null name becomes an empty one.
  return Install(std::make_shared<Object>(kind, connection, name ? name : ""), out);
}

// Checks kind and liveness but not the owner; a caller that cares about the connection compares it
// beforehand.
KSXSRV_ERROR DestroyRecord(const void *handle, Kind kind)
{
  std::lock_guard<std::mutex> guard(StateLock());
  if (Lookup(handle, kind) == nullptr)
    return KSXSRV_ERROR_INVALID_HANDLE;
  Unregister(handle);
  return KSXSRV_OK;
}

// Locks or unlocks a live mutex (outside the state lock: a lock may block).
KSXSRV_ERROR OnMutex(KSXSRV_MUTEX handle, void (std::mutex::*operation)())
{
  // Declared outside the block so that this reference outlasts the lock: the mutex object then
  // survives a destroy of its handle while a thread is blocked in it.
  std::shared_ptr<MutexObject> object;
  {
    // Covers the lookup alone. If a thread blocked on the mutex with the state lock held, the
    // owner could not look up the handle to unlock it.
    std::lock_guard<std::mutex> guard(StateLock());
    object = LookupAs<MutexObject>(handle, Kind::Mutex);
  }
  if (object == nullptr)
    return KSXSRV_ERROR_INVALID_HANDLE;
  (object->mutex.*operation)();
  return KSXSRV_OK;
}

// A bare cast that proves nothing about the handle. The result is compared or searched for among
// the live connections, not followed.
Connection *AsConnection(KSXSRV_CONNECTION handle) { return reinterpret_cast<Connection *>(handle); }

}  // namespace
}  // namespace devsvc

using namespace devsvc;

extern "C" KSXSRV_ERROR KSXSRVSyncPrimContextCreate(KSXSRV_CONNECTION connection, KSXSRV_SYNCPRIM_CONTEXT *context)
{
  DEVSVC_INJECT("KSXSRVSyncPrimContextCreate");
  // Null has to be refused here, since Install would take it for a record that needs no connection
  // and register it.
  if (connection == nullptr)
    return KSXSRV_ERROR_INVALID_HANDLE;
  return CreateRecord(Kind::SyncPrimContext, AsConnection(connection), "sync primitive context", context);
}

extern "C" KSXSRV_ERROR KSXSRVSyncPrimContextDestroy(KSXSRV_SYNCPRIM_CONTEXT context)
{
  DEVSVC_INJECT("KSXSRVSyncPrimContextDestroy");
  return DestroyRecord(context, Kind::SyncPrimContext);
}

extern "C" KSXSRV_ERROR KSXSRVSyncPrimAlloc(KSXSRV_SYNCPRIM_CONTEXT context, KSXSRV_SYNCPRIM *prim, const char *name)
{
  DEVSVC_INJECT("KSXSRVSyncPrimAlloc");
  Connection *owner = nullptr;
  {
    std::lock_guard<std::mutex> guard(StateLock());
    std::shared_ptr<Object> parent = Lookup(context, Kind::SyncPrimContext);
    if (parent == nullptr)
      return KSXSRV_ERROR_INVALID_HANDLE;
    // The primitive takes over the connection of its context but keeps no reference to the context
    // itself. The block then ends, because Install takes the lock again.
    owner = parent->connection;
  }
  return CreateRecord(Kind::SyncPrim, owner, name, prim);
}

extern "C" KSXSRV_ERROR KSXSRVSyncPrimFree(KSXSRV_SYNCPRIM prim)
{
  DEVSVC_INJECT("KSXSRVSyncPrimFree");
  return DestroyRecord(prim, Kind::SyncPrim);
}

extern "C" KSXSRV_ERROR KSXSRVTimelineCreateI(KSXSRV_TIMELINE *timeline, const char *name)
{
  DEVSVC_INJECT("KSXSRVTimelineCreateI");
  return Install(std::make_shared<Timeline>(name ? name : ""), timeline);
}

extern "C" KSXSRV_ERROR KSXSRVTimelineDestroyI(KSXSRV_TIMELINE timeline)
{
  DEVSVC_INJECT("KSXSRVTimelineDestroyI");
  return DestroyRecord(timeline, Kind::Timeline);
}

extern "C" KSXSRV_ERROR KSXSRVAcquireGlobalEventHandle(KSXSRV_CONNECTION connection, KSXSRV_EVENT *event)
{
  DEVSVC_INJECT("KSXSRVAcquireGlobalEventHandle");
  if (connection == nullptr)
    return KSXSRV_ERROR_INVALID_HANDLE;
  // Each call registers a new record, so each acquired handle needs its own release.
  return CreateRecord(Kind::Event, AsConnection(connection), "global event object", event);
}

extern "C" KSXSRV_ERROR KSXSRVReleaseGlobalEventHandle(KSXSRV_CONNECTION connection, KSXSRV_EVENT event)
{
  DEVSVC_INJECT("KSXSRVReleaseGlobalEventHandle");
  {
    std::lock_guard<std::mutex> guard(StateLock());
    std::shared_ptr<Object> record = Lookup(event, Kind::Event);
    // Only the connection that acquired the event may release it. The lock is dropped after this,
    // but DestroyRecord looks the handle up again, so a release that lost a race is refused.
    if (record == nullptr || record->connection != AsConnection(connection))
      return KSXSRV_ERROR_INVALID_HANDLE;
  }
  return DestroyRecord(event, Kind::Event);
}

extern "C" KSXSRV_ERROR KSXSRVCreateMutex(KSXSRV_MUTEX *mutex)
{
  DEVSVC_INJECT("KSXSRVCreateMutex");
  if (mutex == nullptr)
    return KSXSRV_ERROR_INVALID_PARAMS;
  auto created = std::make_shared<MutexObject>();
  std::lock_guard<std::mutex> guard(StateLock());
  *mutex = reinterpret_cast<KSXSRV_MUTEX>(created.get());
  RegisterLocked(created.get(), created);
  return KSXSRV_OK;
}

extern "C" KSXSRV_ERROR KSXSRVLockMutex(KSXSRV_MUTEX mutex)
{
  DEVSVC_INJECT("KSXSRVLockMutex");
  // May block for as long as another thread holds the mutex. As with std::mutex, a thread must not
  // lock it twice.
  return OnMutex(mutex, &std::mutex::lock);
}

extern "C" KSXSRV_ERROR KSXSRVUnlockMutex(KSXSRV_MUTEX mutex)
{
  DEVSVC_INJECT("KSXSRVUnlockMutex");
  // Must be called by the thread that holds the lock, as std::mutex demands.
  return OnMutex(mutex, &std::mutex::unlock);
}

extern "C" KSXSRV_ERROR KSXSRVDestroyMutex(KSXSRV_MUTEX mutex)
{
  DEVSVC_INJECT("KSXSRVDestroyMutex");
  // The mutex should be unlocked by now: unlocking needs a live handle, and a std::mutex must not
  // be destroyed while held.
  return DestroyRecord(mutex, Kind::Mutex);
}

extern "C" KSXSRV_ERROR KSXSRVWaitus(uint32_t microseconds)
{
  // Splits the time so that the nanoseconds stay below one second: 2500000 microseconds become 2
  // seconds and 500000000 nanoseconds.
  struct timespec rest = {static_cast<time_t>(microseconds / 1000000u),
                          static_cast<long>(microseconds % 1000000u) * 1000L};
  // When a signal interrupts the sleep, nanosleep writes the time left into rest, so the loop
  // sleeps the remainder and does not start over. Another error ends the loop and is not reported.
  while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
  return KSXSRV_OK;
}
