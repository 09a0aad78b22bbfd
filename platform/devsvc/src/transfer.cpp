// Transfer contexts and the transfer queue. A command is checked in full before anything
// is queued; its work then runs in host memory on the connection's job thread. Every
// route is the same host copy: the route is checked to be non-zero and otherwise not
// interpreted.
#include "internal.h"
#include "pixels.h"

#include <cstdio>
#include <cstring>
#include <string>

// The command layout: three source records fit before the destination (a fourth would
// overlap it), three clip pointers before the source count, and the fence word in the
// command.
static_assert(QNT_TQ_SOURCE(QNT_TQ_MAX_SOURCES) <= QNT_TQ_DESTINATION &&
                  QNT_TQ_SOURCE(QNT_TQ_MAX_SOURCES) + QNT_SURFACE_SIZE > QNT_TQ_DESTINATION,
              "source records");
// The array of clip record pointers must end before the source count.
static_assert(QNT_TQ_CLIP_RECORDS(QNT_TQ_MAX_SOURCES) <= QNT_TQ_NUM_SOURCES, "clip record pointers");
// The window counts end exactly where the record pointers begin.
static_assert(QNT_TQ_CLIP_COUNT(QNT_TQ_MAX_SOURCES) == QNT_TQ_CLIP_RECORDS(0), "clip window counts");
static_assert(QNT_TQ_DESTINATION + QNT_SURFACE_SIZE <= QNT_TQ_WAIT_FENCE &&
                  QNT_TQ_WAIT_FENCE + sizeof(KSXSRV_FENCE) <= QNT_TQ_COMMAND_SIZE,
              "destination and fence word");
static_assert(QNT_SURFACE_RECT_Y1 + 4 <= QNT_SURFACE_SIZE && QNT_SURFACE_MEMDESC % 8 == 0, "surface record");
// ReadCommand indexes the caller's records as an array, so this size is the stride between them.
static_assert(sizeof(QNT_TQ_CLIP_RECORD) == 32, "clip record: eight 32-bit words");

namespace devsvc {
namespace {

// More clip windows per source than anyone draws: a larger count is a corrupt command.
constexpr uint32_t kMaxClipWindows = 4096;

struct TransferContext : Object {
  TransferContext(Connection *c, std::shared_ptr<DevMemContext> m, uint32_t p)
      : Object(Kind::TransferContext, c, "transfer context"), memory(std::move(m)), priority(p) {}
  std::shared_ptr<DevMemContext> memory;
  uint32_t priority;
  // Raised when a transfer is queued and lowered by its job. Destroying the context reports the
  // count but does not wait for it.
  uint32_t pendingJobs = 0;  // under the state lock
};

// Half open: x1 and y1 lie just outside. From (2, 3) to (10, 5) is 8 wide and 2 high. The unsigned
// differences need x0 <= x1 and y0 <= y1, which InSurface checks.
struct Rect {
  uint32_t x0, y0, x1, y1;
  uint32_t Width() const { return x1 - x0; }
  uint32_t Height() const { return y1 - y0; }
};

struct Surface {
  std::shared_ptr<Allocation> memory;
  // The pitch counts pixels, not bytes.
  uint32_t width, height, pitch, format, bytesPerPixel;
  Rect rect;
  bool faulting;
  uint8_t *At(uint32_t x, uint32_t y) const
  {
    // With a pitch of 64 and 4 bytes per pixel, (3, 2) lies at (2 * 64 + 3) * 4 = 524 bytes. The
    // cast makes the whole sum 64 bits wide, so large surfaces do not wrap at 32 bits.
    return static_cast<uint8_t *>(memory->host) + (uint64_t(y) * pitch + x) * bytesPerPixel;
  }
};

struct ClipWindow {
  // Index into TransferWork::sources.
  uint32_t source;
  Rect from, to;
};

// Everything a transfer job needs, copied out of the caller's command.
struct TransferWork {
  uint32_t fillMode = 0;
  bool clip = false;
  // Has an effect in the raster operation mode alone; Execute ignores it for a plain copy.
  uint8_t ropCode = 0;
  uint32_t fillColour = 0;
  std::vector<Surface> sources;
  std::vector<ClipWindow> windows;
  Surface destination{};
};

// Copies the bytes because a command comes as an untyped pointer, with no promise of alignment.
uint32_t Word(const uint8_t *command, uint32_t offset)
{
  uint32_t v;
  std::memcpy(&v, command + offset, 4);
  return v;
}

// Bounding x1 and y1 bounds x0 and y0 too. On a surface 100 wide, 90 to 100 passes and 90 to 101
// does not. An empty rectangle passes, and the loops then do nothing.
bool InSurface(const Rect &r, const Surface &s)
{
  return r.x0 <= r.x1 && r.y0 <= r.y1 && r.x1 <= s.width && r.y1 <= s.height;
}

// Reads and checks one surface record. Needs the state lock.
bool ReadSurface(const uint8_t *record, DevMemContext &memory, const char *what, Surface &out, std::string &why)
{
  KSXSRV_MEMDESC handle;
  std::memcpy(&handle, record + QNT_SURFACE_MEMDESC, sizeof handle);
  out.memory = LookupAs<Allocation>(handle, Kind::Allocation);
  if (out.memory == nullptr)
    return why = std::string(what) + ": memory descriptor is not a live allocation", false;
  // Being live is not enough: looking up the allocation's address and full size in this context's
  // device memory must lead back to the same object. One mapped in another context is refused.
  if (out.memory->heap == nullptr ||
      ResolveDeviceRange(&memory, out.memory->pub.devVAddr, out.memory->pub.size) != out.memory)
    return why = std::string(what) + ": memory is not mapped in the transfer context's device memory", false;
  out.width = Word(record, QNT_SURFACE_WIDTH);
  out.height = Word(record, QNT_SURFACE_HEIGHT);
  out.pitch = Word(record, QNT_SURFACE_PITCH);
  out.format = Word(record, QNT_SURFACE_FORMAT);
  out.rect = {Word(record, QNT_SURFACE_RECT_X0), Word(record, QNT_SURFACE_RECT_Y0),
              Word(record, QNT_SURFACE_RECT_X1), Word(record, QNT_SURFACE_RECT_Y1)};
  // Recorded, not refused: the command is still accepted, and the job acts on the flag when it
  // runs.
  out.faulting = Word(record, QNT_SURFACE_FAULT_WORD) != 0;
  const PixelFormat *format = FindPixelFormat(out.format);
  if (format == nullptr)
    return why = std::string(what) + ": pixel format " + std::to_string(out.format) + " is not supported", false;
  out.bytesPerPixel = format->bytesPerPixel;
  // A pitch below the width would make neighbouring rows overlap.
  if (out.width == 0 || out.height == 0 || out.pitch < out.width)
    return why = std::string(what) + ": width, height or row pitch is not valid", false;
  // The last row counts with its full pitch: 100 rows of pitch 256 at 4 bytes need 102400 bytes,
  // even if the width is just 200.
  if (uint64_t(out.pitch) * out.height * out.bytesPerPixel > out.memory->pub.size)
    return why = std::string(what) + ": pitch x height does not fit in its allocation", false;
  if (!InSurface(out.rect, out))
    return why = std::string(what) + ": rectangle lies outside the surface", false;
  return true;
}

// Checks a command and copies out its work. Needs the state lock.
bool ReadCommand(const uint8_t *command, DevMemContext &memory, TransferWork &work, std::string &why)
{
  if (Word(command, QNT_TQ_ROUTE) == 0)
    return why = "route is 0", false;
  const uint32_t clipMode = Word(command, QNT_TQ_CLIP_MODE);
  work.fillMode = Word(command, QNT_TQ_FILL_MODE);
  if (clipMode != 0 && clipMode != QNT_TQ_CLIP_MODE_CLIP)
    return why = "unknown clip mode " + std::to_string(clipMode), false;
  if (work.fillMode > QNT_TQ_FILL_MODE_ROP)
    return why = "unknown fill mode " + std::to_string(work.fillMode), false;
  work.clip = clipMode == QNT_TQ_CLIP_MODE_CLIP;
  if (work.clip && work.fillMode != 0)
    return why = "clipping cannot be combined with a fill or a raster operation", false;
  const uint32_t count = Word(command, QNT_TQ_NUM_SOURCES);
  // Has to come before the loops that index source records and clip pointers: a fourth source
  // record would run into the destination.
  if (count > QNT_TQ_MAX_SOURCES)
    return why = std::to_string(count) + " sources, at most 3 fit in a command", false;

  // Read in every mode, so a fill also needs a valid destination.
  if (!ReadSurface(command + QNT_TQ_DESTINATION, memory, "destination", work.destination, why))
    return false;
  for (uint32_t j = 0; j < count; ++j) {
    Surface source{};
    const std::string what = "source " + std::to_string(j);
    if (!ReadSurface(command + QNT_TQ_SOURCE(j), memory, what.c_str(), source, why))
      return false;
    // The stored copy shares ownership of the Allocation object, which therefore exists until the
    // job lets go of its work.
    work.sources.push_back(source);
  }

  const Rect &to = work.destination.rect;
  if (work.fillMode == QNT_TQ_FILL_MODE_FILL) {
    if (count != 0)
      return why = "a fill takes no sources", false;
    work.fillColour = Word(command, QNT_TQ_FILL_COLOUR);
  } else if (work.clip) {
    // Without sources there are no windows: the command is accepted, and its job writes nothing
    // but still signals its fence.
    for (uint32_t j = 0; j < count; ++j) {
      const uint32_t windows = Word(command, QNT_TQ_CLIP_COUNT(j));
      if (windows > kMaxClipWindows)
        return why = "source " + std::to_string(j) + " has more than " + std::to_string(kMaxClipWindows) +
                     " clip windows", false;
      const QNT_TQ_CLIP_RECORD *records;
      std::memcpy(&records, command + QNT_TQ_CLIP_RECORDS(j), sizeof records);
      // A null pointer is fine for a source with no windows, as the loop below does not read it.
      if (windows != 0 && records == nullptr)
        return why = "source " + std::to_string(j) + " has clip windows but no clip records", false;
      for (uint32_t k = 0; k < windows; ++k) {
        const QNT_TQ_CLIP_RECORD &r = records[k];
        ClipWindow window{j, {r.srcX0, r.srcY0, r.srcX1, r.srcY1}, {r.dstX0, r.dstY0, r.dstX1, r.dstY1}};
        // Windows are checked against the whole surfaces; the surfaces' own rectangles play no
        // part in clipping.
        if (!InSurface(window.from, work.sources[j]) || !InSurface(window.to, work.destination))
          return why = "a clip window of source " + std::to_string(j) + " lies outside its surface", false;
        // There is no scaling, and CopyRect takes the size of both rectangles from the source one.
        if (window.from.Width() != window.to.Width() || window.from.Height() != window.to.Height())
          return why = "a clip window of source " + std::to_string(j) + " differs in size from its place", false;
        // The records lie in the caller's memory, so they are copied here; the job runs after the
        // call may have returned.
        work.windows.push_back(window);
      }
    }
  } else {
    // No source at all is allowed in the plain copy mode and yields a job that writes nothing.
    if (count > 1)
      return why = "more than one source needs clipping", false;
    if (work.fillMode == QNT_TQ_FILL_MODE_ROP && count != 1)
      return why = "a raster operation needs one source", false;
    if (count == 1) {
      const Rect &from = work.sources[0].rect;
      if (from.Width() != to.Width() || from.Height() != to.Height())
        return why = "source and destination rectangles differ in size", false;
    }
    // Keeps the low 8 bits: 0x1CC becomes 0xCC.
    work.ropCode = static_cast<uint8_t>(Word(command, QNT_TQ_ROP_CODE));
  }
  return true;
}

// Copies one pixel at a time between rectangles of equal size. A negative ropCode means a plain
// copy; 0 to 255 is a raster code that combines the source with what the destination already
// holds.
void CopyRect(const Surface &from, const Rect &src, const Surface &to, const Rect &dst, int ropCode)
{
  const uint32_t bits = to.bytesPerPixel * 8;
  for (uint32_t y = 0; y < src.Height(); ++y) {
    for (uint32_t x = 0; x < src.Width(); ++x) {
      // Converted before the raster operation, so both operands are in the destination's format.
      const uint32_t s = ConvertPixel(from.format, to.format,
                                      LoadPixel(from.At(src.x0 + x, src.y0 + y), from.bytesPerPixel));
      uint8_t *d = to.At(dst.x0 + x, dst.y0 + y);
      StorePixel(d, to.bytesPerPixel,
                 ropCode < 0 ? s : ApplyRasterCode(uint8_t(ropCode), s, LoadPixel(d, to.bytesPerPixel), bits));
    }
  }
}

// Runs on the job thread without the state lock and checks nothing again, so it relies on
// ReadCommand having accepted the work.
void Execute(const TransferWork &work)
{
  const Surface &to = work.destination;
  if (work.fillMode == QNT_TQ_FILL_MODE_FILL) {
    // The fill colour is taken as pixel format 32, whatever the destination's format, and
    // converted once ahead of the loops.
    const uint32_t colour = ConvertPixel(32, to.format, work.fillColour);
    for (uint32_t y = to.rect.y0; y < to.rect.y1; ++y)
      for (uint32_t x = to.rect.x0; x < to.rect.x1; ++x)
        StorePixel(to.At(x, y), to.bytesPerPixel, colour);
  } else if (work.clip) {
    // Windows are drawn in command order, source 0 first, so where places overlap the later window
    // wins.
    for (const ClipWindow &w : work.windows)
      CopyRect(work.sources[w.source], w.from, to, w.to, -1);
  } else if (!work.sources.empty()) {
    CopyRect(work.sources[0], work.sources[0].rect, to, to.rect,
             work.fillMode == QNT_TQ_FILL_MODE_ROP ? work.ropCode : -1);
  }
}

// Looks at the sources alone; a fault word in the destination record has no effect.
bool Faulting(const TransferWork &work)
{
  for (const Surface &s : work.sources)
    if (s.faulting)
      return true;
  return false;
}

// Queues the work on the context's connection. Needs the state lock.
KSXSRV_ERROR Submit(std::shared_ptr<TransferContext> context, std::shared_ptr<TransferWork> work, uint64_t writeTicket,
                    std::vector<std::shared_ptr<FenceObject>> waits, KSXSRV_FENCE *fence)
{
  // The new fence replaces the caller's value in *fence, which is why QNTQueueTransfer looks up an
  // incoming fence before it gets here.
  auto done = std::make_shared<FenceObject>();
  *fence = FenceInstall(done);
  // Read at submission, so changing the switch later does not affect jobs already queued.
  const uint32_t delayMs = JobDelayMs();
  // Captures by value: the copied shared pointers keep the context, the work and the fences alive
  // until the job is done, even if their handles are destroyed meanwhile.
  context->connection->queue.Push([=] {
    // The waits happen on the connection's job thread with no state lock held. An unsignalled
    // fence therefore holds up the later jobs of this connection but not calls from other threads.
    for (const auto &wait : waits)
      wait->Wait();
    if (delayMs != 0)
      KSXSRVWaitus(delayMs * 1000u);
    // A faulted transfer skips the writing and nothing else: the counts below still fall and the
    // fence still signals, so waiters do not hang.
    if (Faulting(*work))
      std::fprintf(stderr, "QNTQueueTransfer: the transfer faulted (a source record's first word is not 0); "
                           "nothing was written\n");
    else
      Execute(*work);
    {
      // One step for whoever waits on the state: once nothing is pending, the fence has
      // signalled too.
      std::lock_guard<std::mutex> guard(StateLock());
      // Mirrors the increments in QNTQueueTransfer one for one; a change to either side needs the
      // same change in the other.
      for (Surface &s : work->sources)
        s.memory->pendingUses--;
      work->destination.memory->pendingUses--;
      // Closes the write that BeginWrite opened, named by its ticket.
      work->destination.memory->EndWrite(writeTicket);
      context->pendingJobs--;
      done->Signal();
    }
    // Called after the lock is released, so a woken thread can take it without waiting for this
    // one.
    WorkEnded().notify_all();
  });
  return KSXSRV_OK;
}

}  // namespace
}  // namespace devsvc

using namespace devsvc;

extern "C" KSXSRV_ERROR QNTCreateTransferContext(KSXSRV_CONNECTION connection, const QNT_TRANSFER_CONTEXT_CREATE *create,
                                                 QNT_TRANSFER_CONTEXT *context)
{
  DEVSVC_INJECT("QNTCreateTransferContext");
  if (create == nullptr || context == nullptr)
    return KSXSRV_ERROR_INVALID_PARAMS;
  std::lock_guard<std::mutex> guard(StateLock());
  // An unchecked cast until the pointer is found among the live connections; it is compared before
  // that, not followed.
  Connection *owner = reinterpret_cast<Connection *>(connection);
  std::shared_ptr<DevMemContext> memory = LookupAs<DevMemContext>(create->devMemContext, Kind::DevMemContext);
  // The memory context must belong to the same connection as the new transfer context.
  if (LiveConnections().count(owner) == 0 || memory == nullptr || memory->connection != owner)
    return KSXSRV_ERROR_INVALID_HANDLE;
  auto created = std::make_shared<TransferContext>(owner, memory, create->priority);
  *context = reinterpret_cast<QNT_TRANSFER_CONTEXT>(created.get());
  RegisterLocked(created.get(), created);
  return KSXSRV_OK;
}

extern "C" KSXSRV_ERROR QNTDestroyTransferContext(QNT_TRANSFER_CONTEXT handle)
{
  DEVSVC_INJECT("QNTDestroyTransferContext");
  std::lock_guard<std::mutex> guard(StateLock());
  std::shared_ptr<TransferContext> context = LookupAs<TransferContext>(handle, Kind::TransferContext);
  if (context == nullptr)
    return KSXSRV_ERROR_INVALID_HANDLE;
  if (context->pendingJobs != 0)
    std::fprintf(stderr, "QNTDestroyTransferContext: the context is destroyed with %u transfers pending; "
                         "it lives until they end\n", context->pendingJobs);
  // Drops the registration. Jobs still in the queue hold their own reference to the context and
  // finish normally.
  Unregister(handle);
  return KSXSRV_OK;
}

extern "C" KSXSRV_ERROR QNTQueueTransfer(QNT_TRANSFER_CONTEXT handle, const void *command, KSXSRV_FENCE *fence,
                                         uint32_t syncCount)
{
  DEVSVC_INJECT("QNTQueueTransfer");
  if (command == nullptr || fence == nullptr)
    return KSXSRV_ERROR_INVALID_PARAMS;
  const uint8_t *bytes = static_cast<const uint8_t *>(command);

  // The fences the work waits for are captured now: callers may destroy theirs at once.
  std::vector<std::shared_ptr<FenceObject>> waits;
  // Up to two fences: one from the command and, if syncCount is not 0, the one the caller left in
  // *fence. Any non-zero count adds that single fence. With a count of 0, *fence is not read and
  // may be uninitialised.
  for (KSXSRV_FENCE wait : {static_cast<KSXSRV_FENCE>(Word(bytes, QNT_TQ_WAIT_FENCE)),
                            syncCount != 0 ? *fence : KSXSRV_NO_FENCE}) {
    if (wait == KSXSRV_NO_FENCE)
      continue;
    std::shared_ptr<FenceObject> object = FenceLookup(wait);
    // Nothing has been queued or counted yet, so a refusal here leaves no state to undo.
    if (object == nullptr) {
      std::fprintf(stderr, "QNTQueueTransfer: refused: wait fence %d is not a live fence\n", wait);
      return KSXSRV_ERROR_INVALID_HANDLE;
    }
    waits.push_back(std::move(object));
  }

  auto work = std::make_shared<TransferWork>();
  std::shared_ptr<TransferContext> context;
  {
    // Held until the job is queued, so the connection cannot go away in between.
    std::lock_guard<std::mutex> guard(StateLock());
    context = LookupAs<TransferContext>(handle, Kind::TransferContext);
    if (context == nullptr)
      return KSXSRV_ERROR_INVALID_HANDLE;
    std::string why;
    // The counters below are raised after this check, so a refused command leaves them and *fence
    // untouched.
    if (!ReadCommand(bytes, *context->memory, *work, why)) {
      std::fprintf(stderr, "QNTQueueTransfer: refused: %s\n", why.c_str());
      return KSXSRV_ERROR_INVALID_COMMAND;
    }
    // Counts uses, not distinct allocations: one that serves as source 0, source 1 and destination
    // goes up by 3, and the job takes 3 off again.
    for (Surface &s : work->sources)
      s.memory->pendingUses++;
    work->destination.memory->pendingUses++;
    // Opened at queueing time, not when the job starts; the ticket travels with the job to close
    // this same write.
    const uint64_t writeTicket = work->destination.memory->BeginWrite();
    context->pendingJobs++;
    return Submit(context, work, writeTicket, std::move(waits), fence);
  }
}

