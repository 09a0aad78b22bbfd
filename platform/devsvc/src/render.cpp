// Render contexts, the global parameter buffer, render targets and the reset reason.
// The parameter buffer is a record only: the render model draws each kick directly.
#include "render.h"

#include <cstdio>

namespace devsvc {
namespace {

// Looks the handle up and unregisters it in one hold of the state lock, so two threads cannot both
// destroy the same object. A handle of another kind or another connection is refused like a dead
// one. The function takes the lock itself and the lock is not recursive, so a caller must have let
// go of it first.
template <class T, class Handle>
KSXSRV_ERROR Destroy(KSXSRV_CONNECTION connectionHandle, Handle handle, Kind kind)
{
  std::lock_guard<std::mutex> guard(StateLock());
  Connection *connection = LiveConnection(connectionHandle);
  // The connection is tested by itself because Owned just compares pointers: a null connection
  // would match an object that has none.
  if (connection == nullptr || Owned<T>(handle, kind, connection) == nullptr)
    return KSXSRV_ERROR_INVALID_HANDLE;
  Unregister(handle);
  return KSXSRV_OK;
}

}  // namespace
}  // namespace devsvc

using namespace devsvc;

extern "C" KSXSRV_ERROR QNTCreateRenderContext(KSXSRV_CONNECTION connectionHandle, const QNT_RENDER_CONTEXT_CREATE *create,
                                               QNT_RENDER_CONTEXT *context)
{
  DEVSVC_INJECT("QNTCreateRenderContext");
  // The null tests stand first because the later terms read through create.
  if (create == nullptr || context == nullptr || create->reserved0[0] != 0 || create->reserved0[1] != 0 ||
      create->one != 1 || create->reserved1 != 0)
    return KSXSRV_ERROR_INVALID_PARAMS;
  std::lock_guard<std::mutex> guard(StateLock());
  Connection *connection = LiveConnection(connectionHandle);
  std::shared_ptr<DevMemContext> memory =
      Owned<DevMemContext>(create->devMemContext, Kind::DevMemContext, connection);
  // Both lookups have run by now, which is harmless with a dead connection: Owned compares the
  // pointer and does not follow it.
  if (connection == nullptr || memory == nullptr)
    return KSXSRV_ERROR_INVALID_HANDLE;
  // The record shares ownership of the memory context, so that object stays alive for the render
  // context even after its own handle is destroyed.
  auto created = std::make_shared<RenderContext>(connection, memory, create->priority);
  *context = reinterpret_cast<QNT_RENDER_CONTEXT>(created.get());
  // The handle is the object's address and also its registry key. It is handed out and registered
  // under one lock, so no other thread can look it up half made.
  RegisterLocked(created.get(), created);
  return KSXSRV_OK;
}

extern "C" KSXSRV_ERROR QNTDestroyRenderContext(KSXSRV_CONNECTION connection, QNT_RENDER_CONTEXT context)
{
  DEVSVC_INJECT("QNTDestroyRenderContext");
  {
    // This block ends before Destroy, which takes the same lock. The count may change in between,
    // so it feeds the message and does not decide the result.
    std::lock_guard<std::mutex> guard(StateLock());
    std::shared_ptr<RenderContext> live = LookupAs<RenderContext>(context, Kind::RenderContext);
    if (live != nullptr && live->pendingKicks != 0)
      std::fprintf(stderr, "QNTDestroyRenderContext: the context is destroyed with %u kicks pending; "
                           "it lives until they end\n", live->pendingKicks);
  }
  return Destroy<RenderContext>(connection, context, Kind::RenderContext);
}

extern "C" KSXSRV_ERROR QNTCreateGlobalPB(KSXSRV_CONNECTION connectionHandle, KSXSRV_DEVMEM_CONTEXT devMemContext,
                                          uint64_t initialBytes, uint64_t maxBytes, KSXSRV_EVENT event,
                                          KSXSRV_SYNCPRIM_CONTEXT syncPrimContext, QNT_GLOBAL_PB *globalPB)
{
  DEVSVC_INJECT("QNTCreateGlobalPB");
  // Equal sizes are allowed: 4096 initial and 4096 maximum bytes pass, 8192 and 4096 do not.
  if (globalPB == nullptr || initialBytes == 0 || initialBytes > maxBytes)
    return KSXSRV_ERROR_INVALID_PARAMS;
  std::lock_guard<std::mutex> guard(StateLock());
  Connection *connection = LiveConnection(connectionHandle);
  std::shared_ptr<DevMemContext> memory = Owned<DevMemContext>(devMemContext, Kind::DevMemContext, connection);
  // Events and sync primitive contexts are plain records, so they are looked up as Object: kind,
  // liveness and owner are all that is checked.
  if (connection == nullptr || memory == nullptr || Owned<Object>(event, Kind::Event, connection) == nullptr ||
      Owned<Object>(syncPrimContext, Kind::SyncPrimContext, connection) == nullptr)
    return KSXSRV_ERROR_INVALID_HANDLE;
  // The event is stored as a bare handle, to be compared when the buffer is destroyed. The sync
  // primitive context is checked above but not stored.
  auto created = std::make_shared<GlobalPB>(connection, memory, initialBytes, maxBytes, event);
  *globalPB = reinterpret_cast<QNT_GLOBAL_PB>(created.get());
  RegisterLocked(created.get(), created);
  return KSXSRV_OK;
}

extern "C" KSXSRV_ERROR QNTDestroyGlobalPB(KSXSRV_CONNECTION connection, QNT_GLOBAL_PB globalPB, KSXSRV_EVENT event)
{
  DEVSVC_INJECT("QNTDestroyGlobalPB");
  {
    std::lock_guard<std::mutex> guard(StateLock());
    std::shared_ptr<GlobalPB> live = LookupAs<GlobalPB>(globalPB, Kind::GlobalPB);
    // The event must be the one given at creation. An unknown buffer handle passes this test and
    // is refused by Destroy below.
    if (live != nullptr && live->event != event)
      return KSXSRV_ERROR_INVALID_HANDLE;
  }
  return Destroy<GlobalPB>(connection, globalPB, Kind::GlobalPB);
}

extern "C" KSXSRV_ERROR QNTAddRenderTarget(KSXSRV_CONNECTION connectionHandle, const QNT_RENDER_TARGET_DESC *desc,
                                           QNT_RENDER_TARGET *target)
{
  DEVSVC_INJECT("QNTAddRenderTarget");
  // Width and height may each run from 1 up to and including QNT_RENDER_TARGET_MAX_SIZE.
  if (desc == nullptr || target == nullptr || desc->reserved0 != 0 || desc->reserved1 != 0 ||
      desc->reserved3 != 0 || desc->layersAndSamples != QNT_RENDER_TARGET_LAYERS_AND_SAMPLES ||
      desc->viewCount != 1 || desc->width == 0 || desc->width > QNT_RENDER_TARGET_MAX_SIZE ||
      desc->height == 0 || desc->height > QNT_RENDER_TARGET_MAX_SIZE)
    return KSXSRV_ERROR_INVALID_PARAMS;
  for (uint32_t word : desc->reserved2)
    if (word != 0)
      return KSXSRV_ERROR_INVALID_PARAMS;
  std::lock_guard<std::mutex> guard(StateLock());
  Connection *connection = LiveConnection(connectionHandle);
  std::shared_ptr<GlobalPB> pb = Owned<GlobalPB>(desc->globalPB, Kind::GlobalPB, connection);
  std::shared_ptr<DevMemContext> memory = Owned<DevMemContext>(desc->devMemContext, Kind::DevMemContext, connection);
  if (connection == nullptr || pb == nullptr || memory == nullptr ||
      Owned<Object>(desc->syncPrimContext, Kind::SyncPrimContext, connection) == nullptr ||
      Owned<Object>(desc->event, Kind::Event, connection) == nullptr)
    return KSXSRV_ERROR_INVALID_HANDLE;
  // The target shares ownership of its parameter buffer and memory context, so both objects
  // outlive their handles while the target exists. The event and sync primitive context are
  // checked and then forgotten.
  auto created = std::make_shared<RenderTarget>(connection, pb, memory, desc->width, desc->height);
  *target = reinterpret_cast<QNT_RENDER_TARGET>(created.get());
  RegisterLocked(created.get(), created);
  return KSXSRV_OK;
}

extern "C" KSXSRV_ERROR QNTRemoveRenderTarget(KSXSRV_CONNECTION connection, QNT_RENDER_TARGET target)
{
  DEVSVC_INJECT("QNTRemoveRenderTarget");
  return Destroy<RenderTarget>(connection, target, Kind::RenderTarget);
}

extern "C" KSXSRV_ERROR QNTGetLastRenderContextResetReason(KSXSRV_CONNECTION connectionHandle,
                                                           QNT_RENDER_CONTEXT context, uint32_t *reason,
                                                           uint32_t *frame)
{
  DEVSVC_INJECT("QNTGetLastRenderContextResetReason");
  if (reason == nullptr || frame == nullptr)
    return KSXSRV_ERROR_INVALID_PARAMS;
  std::lock_guard<std::mutex> guard(StateLock());
  Connection *connection = LiveConnection(connectionHandle);
  std::shared_ptr<RenderContext> live = Owned<RenderContext>(context, Kind::RenderContext, connection);
  // A refused call returns before the reset below, so the stored reason stays there for a later
  // valid call.
  if (connection == nullptr || live == nullptr)
    return KSXSRV_ERROR_INVALID_HANDLE;
  *reason = live->resetReason;
  *frame = live->resetFrame;
  // Reading clears the record under the same lock, so one reset is reported once: with reason 2
  // and frame 7 stored, the first call gives 2 and 7, and the next gives QNT_RESET_REASON_NONE and
  // 0.
  live->resetReason = QNT_RESET_REASON_NONE;
  live->resetFrame = 0;
  return KSXSRV_OK;
}
