// QNTKickTA: checks a kick record, reads what the kick draws, and queues the drawing on
// the connection's job thread after the kick's wait fence.
//
// The streams are read when the kick is submitted (the GPU's reading is modelled as done
// then), so a page fault is known, and its reset recorded, before QNTKickTA returns; the
// drawing waits for the wait fence like any other GPU work.
#include "render.h"

#include <cstdio>
#include <cstring>

namespace devsvc {
namespace {

// Takes a kick from checks to a queued job. CheckWords runs without a lock; the handle, sync and
// order checks run under the state lock, and the timeline changes only after they pass. The
// streams are then read, the pending counters raised and a new fence installed, all before the
// lock is released. The job waits, draws, lowers the same counters and signals that fence. The
// Check functions leave their reason in a string, which QNTKickTA prints when it refuses the kick.
const void *GetHandle(const uint8_t *kick, uint32_t offset)
{
  const void *v;
  std::memcpy(&v, kick + offset, sizeof v);
  return v;
}

struct FixedWord {
  uint32_t offset, value;
};

// The record's fields that carry one value in this library.
constexpr FixedWord kFixedWords[] = {
    {QNT_KICK_CONST_128, 128},         {QNT_KICK_CONST_3, 3},   {QNT_KICK_CONST_3F800000, 0x3F800000u},
    {QNT_KICK_CONST_100, 0x100},       {QNT_KICK_CONST_20000, 0x20000}, {QNT_KICK_CONST_32, 32},
    {QNT_KICK_CONST_4, 4},
};

// Returns false so that a check can store its reason and fail in one statement.
bool Refuse(std::string &why, std::string text)
{
  why = std::move(text);
  return false;
}

// The checks that need no handle.
bool CheckWords(const uint8_t *kick, std::string &why)
{
  const uint32_t flags = KickWord(kick, QNT_KICK_FLAGS);
  // CheckOrder relies on this: it takes whatever is not a first kick for a middle or last one.
  if (flags != QNT_KICK_FLAGS_FIRST_AND_LAST && flags != QNT_KICK_FLAGS_FIRST && flags != QNT_KICK_FLAGS_LAST &&
      flags != QNT_KICK_FLAGS_MIDDLE)
    return Refuse(why, "unknown kick flags " + std::to_string(flags));
  if (KickWord(kick, QNT_KICK_FRAME) != KickWord(kick, QNT_KICK_FRAME_AGAIN))
    return Refuse(why, "the two frame words differ");
  // The message prints the expected value in decimal, so 0x3F800000 appears as 1065353216.
  for (const FixedWord &fixed : kFixedWords)
    if (KickWord(kick, fixed.offset) != fixed.value)
      return Refuse(why, "the word at byte " + std::to_string(fixed.offset) + " is not " + std::to_string(fixed.value));
  // These limits must hold before CheckSyncs runs, because its loops use the counts to step
  // through the record.
  if (KickWord(kick, QNT_KICK_TA_SYNC_COUNT) > QNT_KICK_MAX_TA_SYNCS ||
      KickWord(kick, QNT_KICK_3D_SYNC_COUNT) > QNT_KICK_MAX_3D_SYNCS)
    return Refuse(why, "more client syncs than the kick has room for");
  if (KickWord(kick, QNT_KICK_UPDATE_COUNT) > QNT_KICK_MAX_UPDATES)
    return Refuse(why, "more sync updates than the kick has room for");
  return true;
}

// The client syncs and sync updates name live sync primitives of the connection. Needs the
// state lock.
bool CheckSyncs(const uint8_t *kick, Connection *connection, std::string &why)
{
  auto live = [&](const void *handle) { return Owned<Object>(handle, Kind::SyncPrim, connection) != nullptr; };
  // The lambdas capture nothing and so convert to plain function pointers, which lets one loop
  // walk both lists although their records lie at different offsets.
  const struct {
    uint32_t countOffset;
    uint32_t (*record)(uint32_t);
  } lists[] = {{QNT_KICK_TA_SYNC_COUNT, [](uint32_t i) { return QNT_KICK_TA_SYNC(i); }},
               {QNT_KICK_3D_SYNC_COUNT, [](uint32_t i) { return QNT_KICK_3D_SYNC(i); }}};
  for (const auto &list : lists) {
    for (uint32_t i = 0; i < KickWord(kick, list.countOffset); ++i) {
      const uint32_t at = list.record(i);
      const uint32_t flags = KickWord(kick, at + QNT_KICK_SYNC_FLAGS);
      if ((flags != 1 && flags != 2) || !live(GetHandle(kick, at + QNT_KICK_SYNC_PRIM)))
        return Refuse(why, "the client sync at byte " + std::to_string(at) + " is not a live sync primitive");
    }
  }
  for (uint32_t i = 0; i < KickWord(kick, QNT_KICK_UPDATE_COUNT); ++i)
    if (!live(GetHandle(kick, QNT_KICK_UPDATE_HANDLE(i))))
      return Refuse(why, "sync update " + std::to_string(i) + " is not a live sync primitive");
  return true;
}

// The render's order on its timeline: first (or first and last), middle kicks, last; one
// frame throughout.
bool CheckOrder(const Timeline &timeline, uint32_t flags, uint32_t frame, std::string &why)
{
  // Only reads the timeline; the caller updates it. For example, a first kick of frame 7 opens the
  // render, a middle kick of frame 7 passes, and a last kick of frame 8 is refused. A first kick
  // may carry any frame number.
  const bool first = flags == QNT_KICK_FLAGS_FIRST || flags == QNT_KICK_FLAGS_FIRST_AND_LAST;
  if (first && timeline.renderOpen)
    return Refuse(why, "a first kick while the timeline's render of frame " + std::to_string(timeline.renderFrame) +
                           " has had no last kick");
  if (!first && !timeline.renderOpen)
    return Refuse(why, "a kick after the last, without a first");
  if (!first && frame != timeline.renderFrame)
    return Refuse(why, "frame " + std::to_string(frame) + " differs from its render's first kick");
  return true;
}

void Trace(uint32_t frame, uint32_t flags, const KickDrawing &drawing)
{
  std::fprintf(stderr, "QNTKickTA: frame %u flags %u draws %u triangles %zu\n", frame, flags, drawing.draws,
               drawing.triangles.size());
}

}  // namespace
}  // namespace devsvc

using namespace devsvc;

extern "C" KSXSRV_ERROR QNTKickTA(KSXSRV_CONNECTION connectionHandle, const void *kickRecord,
                                  QNT_KICK_TA_RESULT *result, KSXSRV_TIMELINE timelineHandle,
                                  uint64_t displayDevVAddr, uint32_t displayBufferIndex)
{
  (void)displayDevVAddr;
  (void)displayBufferIndex;
  DEVSVC_INJECT("QNTKickTA");
  if (kickRecord == nullptr || result == nullptr)
    return KSXSRV_ERROR_INVALID_PARAMS;
  const uint8_t *kick = static_cast<const uint8_t *>(kickRecord);
  auto refused = [](const std::string &why, KSXSRV_ERROR error) {
    std::fprintf(stderr, "QNTKickTA: refused: %s\n", why.c_str());
    return error;
  };
  std::string why;
  if (!CheckWords(kick, why))
    return refused(why, KSXSRV_ERROR_INVALID_COMMAND);

  // Taken now: the caller may destroy its fence at once.
  const KSXSRV_FENCE waitFence = static_cast<KSXSRV_FENCE>(KickWord(kick, QNT_KICK_WAIT_FENCE));
  std::shared_ptr<FenceObject> wait;
  if (waitFence != KSXSRV_NO_FENCE && (wait = FenceLookup(waitFence)) == nullptr)
    return refused("wait fence " + std::to_string(waitFence) + " is not a live fence", KSXSRV_ERROR_INVALID_HANDLE);

  std::unique_lock<std::mutex> guard(StateLock());
  Connection *connection = LiveConnection(connectionHandle);
  if (connection == nullptr)
    return KSXSRV_ERROR_INVALID_HANDLE;
  std::shared_ptr<RenderContext> context =
      Owned<RenderContext>(GetHandle(kick, QNT_KICK_RENDER_CONTEXT), Kind::RenderContext, connection);
  if (context == nullptr)
    return refused("the render context is not live", KSXSRV_ERROR_INVALID_HANDLE);
  // At most "maximum pending 3D" kicks of the context wait or run.
  const uint32_t maxPending = KickWord(kick, QNT_KICK_MAX_PENDING_3D);
  // Zero means no limit. With a limit of 2 and two kicks pending, the call sleeps until one ends.
  // The wait releases the state lock, so other calls can change the registry meanwhile; that is
  // why the target and timeline are looked up only afterwards.
  if (maxPending != 0)
    WorkEnded().wait(guard, [&] { return context->pendingKicks < maxPending; });

  std::shared_ptr<RenderTarget> target =
      Owned<RenderTarget>(GetHandle(kick, QNT_KICK_RENDER_TARGET), Kind::RenderTarget, connection);
  std::shared_ptr<Timeline> timeline = LookupAs<Timeline>(timelineHandle, Kind::Timeline);
  // The shared pointer keeps the context's memory but not its registration. As the object is still
  // held, its address cannot have passed to another one, so finding it again proves it is the same
  // live context.
  if (LookupAs<RenderContext>(context.get(), Kind::RenderContext) == nullptr)
    return refused("the render context was destroyed", KSXSRV_ERROR_INVALID_HANDLE);
  if (target == nullptr || target->memory != context->memory)
    return refused("the render target is not live in the context's device memory", KSXSRV_ERROR_INVALID_HANDLE);
  if (timeline == nullptr)
    return refused("the timeline is not live", KSXSRV_ERROR_INVALID_HANDLE);
  if (!CheckSyncs(kick, connection, why))
    return refused(why, KSXSRV_ERROR_INVALID_HANDLE);
  const uint32_t flags = KickWord(kick, QNT_KICK_FLAGS), frame = KickWord(kick, QNT_KICK_FRAME);
  if (!CheckOrder(*timeline, flags, frame, why))
    return refused(why, KSXSRV_ERROR_INVALID_COMMAND);
  const bool last = flags == QNT_KICK_FLAGS_LAST || flags == QNT_KICK_FLAGS_FIRST_AND_LAST;
  // Set before the streams are read, so a kick that faults or is reset still opens or closes its
  // render.
  timeline->renderOpen = !last;
  timeline->renderFrame = frame;

  auto drawing = std::make_shared<KickDrawing>();
  ReadKickStreams(kick, *context->memory, *target, last, *drawing);
  // Asked for on faulting kicks too, but a page fault takes precedence over the injected reason.
  const uint32_t injected = InjectedResetReason();
  const uint32_t reset = drawing->faulted ? QNT_RESET_REASON_GUILTY_LOCKUP : injected;
  // After a fault the counts cover only what was read before it.
  if (TraceKicks())
    Trace(frame, flags, *drawing);
  if (drawing->faulted)
    std::fprintf(stderr, "QNTKickTA: page fault in frame %u: %s; nothing of the kick is drawn\n", frame,
                 drawing->fault.c_str());
  else if (reset != 0)
    std::fprintf(stderr, "QNTKickTA: reset (reason %u) injected in frame %u; nothing of the kick is drawn\n", reset,
                 frame);
  if (reset != 0) {
    context->resetReason = reset;
    context->resetFrame = frame;
  }
  // A reset kick skips the drawing but still queues a job, so its fence signals and its pending
  // count falls. The call itself returns success.
  const bool draws = reset == 0;
  uint64_t writeTicket = 0;
  // A fault may come before the target's memory was found, so the memory is touched only when the
  // kick draws. The ticket is taken at submission: with tickets 5 and 6 pending, a wait up to 5
  // ends once 5 is erased, whatever 6 does.
  if (draws) {
    drawing->target.memory->pendingUses++;
    writeTicket = drawing->target.memory->BeginWrite();
  }
  context->pendingKicks++;

  auto done = std::make_shared<FenceObject>();
  // Takes the fence table's lock inside the state lock. Keep that order: the fence code does not
  // take the state lock while holding its own.
  result->fence = FenceInstall(done);
  const uint32_t delayMs = JobDelayMs();
  // The captures are copies, and the shared pointers among them keep the context, drawing and
  // fences alive. The job uses neither the caller's record nor its result.
  connection->queue.Push([=] {
    // Waits without the state lock, which other jobs need in order to finish. It does hold up the
    // connection's single worker, and so the jobs queued behind this one.
    if (wait != nullptr)
      wait->Wait();
    if (delayMs != 0)
      KSXSRVWaitus(delayMs * 1000u);
    if (draws)
      Rasterise(*drawing);
    {
      // With the state lock, as the transfers do: once nothing is pending, the fence has
      // signalled too.
      std::lock_guard<std::mutex> lock(StateLock());
      if (draws) {
        drawing->target.memory->pendingUses--;
        drawing->target.memory->EndWrite(writeTicket);
      }
      context->pendingKicks--;
      done->Signal();
    }
    // All waiters are woken because kicks of different contexts sleep on this one condition, each
    // with its own test; waking a single one could pick a thread that still cannot proceed.
    WorkEnded().notify_all();
  });
  return KSXSRV_OK;
}
