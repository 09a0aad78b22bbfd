// Internal records of the services stand-in, shared by its source files.
#pragma once

#include "devsvc.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace devsvc {

// ---- Switches (environment) ------------------------------------------------------------

// Milliseconds every GPU job sleeps before it works (KSX_DEVSVC_JOB_DELAY_MS).
uint32_t JobDelayMs();
// Threads that draw one kick's triangles (KSX_DEVSVC_RASTER_THREADS; unset or 0: every
// processor).
uint32_t RasterThreads();
// Live objects at disconnect make KSXSRVDisconnect fail (KSX_DEVSVC_STRICT_DISCONNECT).
bool StrictDisconnect();
// Fault injection (KSX_DEVSVC_FAIL): the code the current call of `call` must fail
// with, or 0.
KSXSRV_ERROR InjectedFailure(const char *call);
// KSX_DEVSVC_FAIL=connect-no-connection: KSXSRVConnect succeeds without a connection.
bool ConnectWithoutConnection();
// A line per TA/3D kick on stderr (KSX_DEVSVC_TRACE_KICKS).
bool TraceKicks();
// Reset injection (KSX_DEVSVC_RESET_REASON=REASON:COUNT): the reason (2 to 4) the
// current kick is reset with, or 0.
uint32_t InjectedResetReason();

// ---- Objects -----------------------------------------------------------------------------

enum class Kind {
  DevMemContext, Allocation, SyncPrimContext, SyncPrim, Timeline, Event, Mutex, TransferContext,
  RenderContext, GlobalPB, RenderTarget
};
const char *KindName(Kind kind);

struct Connection;

struct Object {
  Object(Kind k, Connection *c, std::string n) : kind(k), connection(c), name(std::move(n)) {}
  virtual ~Object() = default;
  // Called under the state lock when the handle is removed from the registry.
  virtual void OnDrop() {}
  Kind kind;
  Connection *connection;  // none for objects that belong to the process
  std::string name;
};

// Runs GPU jobs of one connection on one worker thread, in submission order.
class JobQueue {
public:
  JobQueue();
  ~JobQueue();  // runs what is queued, then stops
  void Push(std::function<void()> job);

private:
  void Run();
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread worker_;
};

struct Connection {
  JobQueue queue;
};

struct DevMemContext;

struct Heap {
  const char *name;
  uint64_t base;
  uint64_t size;
  uint32_t log2PageSize;
  DevMemContext *context;
  std::map<uint64_t, struct Allocation *> used;  // mapped ranges by start, under the state lock
};

struct DevMemContext : Object {
  explicit DevMemContext(Connection *c);
  void OnDrop() override;
  Heap heaps[4];
};

struct Allocation : Object {
  Allocation(Connection *c, std::string n) : Object(Kind::Allocation, c, std::move(n)) {}
  ~Allocation() override;
  void OnDrop() override;  // gives the device range back
  KSXSRV_MEMDESC_T pub{};         // the handle points here
  std::shared_ptr<DevMemContext> context;
  Heap *heap = nullptr;            // where it is mapped, or none
  uint64_t alignment = 1;
  uint64_t flags = 0;
  bool mapImmediately = false;     // a MIW allocation
  void *host = nullptr;
  uint32_t cpuMappings = 0;
  uint32_t pendingUses = 0;        // pending jobs that read or write it
  // Pending jobs that write it, by ticket: tickets count up in submission order, so a wait
  // for the writes submitted so far waits for the tickets up to the last one handed out.
  uint64_t writesSubmitted = 0;
  std::set<uint64_t> pendingWrites;
  // Takes a ticket for a job that writes the allocation (under the state lock).
  uint64_t BeginWrite()
  {
    pendingWrites.insert(++writesSubmitted);
    return writesSubmitted;
  }
  void EndWrite(uint64_t ticket) { pendingWrites.erase(ticket); }
  // True when every write submitted up to `ticket` has ended (under the state lock).
  bool WritesEndedUpTo(uint64_t ticket) const { return pendingWrites.empty() || *pendingWrites.begin() > ticket; }
  bool freed = false;
};

// A timeline orders the TA/3D kicks of one submitter: a render opens with a first kick
// and closes with a last one (fields under the state lock).
struct Timeline : Object {
  explicit Timeline(std::string n) : Object(Kind::Timeline, nullptr, std::move(n)) {}
  bool renderOpen = false;
  uint32_t renderFrame = 0;    // the frame of the open render
};

// The one lock over all object tables and heap ranges, and the condition that pending
// work ended.
std::mutex &StateLock();
std::condition_variable &WorkEnded();

// Registers an object under its handle value; the registry owns it. Needs the state lock.
void RegisterLocked(const void *handle, std::shared_ptr<Object> object);
// The live object of that kind behind a handle, or none. Needs the state lock.
std::shared_ptr<Object> Lookup(const void *handle, Kind kind);
// Removes a handle; the object lives on while others hold it. Needs the state lock.
void Unregister(const void *handle);
// Lists (and drops) every live object of a connection; returns how many there were.
size_t DropConnectionObjects(Connection *connection, const char *caller);
// The heaps of live device memory contexts. Needs the state lock.
std::set<const Heap *> &LiveHeaps();
// The live connections. Needs the state lock.
std::set<Connection *> &LiveConnections();

template <class T>
std::shared_ptr<T> LookupAs(const void *handle, Kind kind)
{
  return std::static_pointer_cast<T>(Lookup(handle, kind));
}

// The mapped allocation that holds [address, address + size) in a context, or none.
// Needs the state lock.
std::shared_ptr<Allocation> ResolveDeviceRange(DevMemContext *context, uint64_t address, uint64_t size);

// ---- Fences --------------------------------------------------------------------------------

class FenceObject {
public:
  FenceObject() = default;
  explicit FenceObject(std::vector<std::shared_ptr<FenceObject>> parts) : parts_(std::move(parts)) {}
  void Signal();
  // True once signalled (every part, for a merged fence) before the deadline.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline);
  void Wait();

private:
  std::mutex lock_;
  std::condition_variable signalled_;
  bool done_ = false;
  std::vector<std::shared_ptr<FenceObject>> parts_;
};

// The object behind a live fence handle, or none (also for KSXSRV_NO_FENCE).
std::shared_ptr<FenceObject> FenceLookup(KSXSRV_FENCE fence);
// Gives an object a new handle.
KSXSRV_FENCE FenceInstall(std::shared_ptr<FenceObject> object);
// Lists live fence handles on stderr; returns how many there were.
size_t ReportLiveFences(const char *caller);

}  // namespace devsvc

// Fails the call with an injected error when the fault-injection switch names it.
#define DEVSVC_INJECT(call)                                            \
  do {                                                                 \
    if (KSXSRV_ERROR injected_ = devsvc::InjectedFailure(call))        \
      return injected_;                                                \
  } while (0)
