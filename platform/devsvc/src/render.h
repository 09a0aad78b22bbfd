// Render records of the services stand-in and what a TA/3D kick draws.
#pragma once

#include "internal.h"

#include <cstring>
#include <string>
#include <vector>

namespace devsvc {

// Fields of a kick record.
inline uint32_t KickWord(const uint8_t *kick, uint32_t offset)
{
  uint32_t v;
  std::memcpy(&v, kick + offset, 4);
  return v;
}

inline uint64_t KickDoubleWord(const uint8_t *kick, uint32_t offset)
{
  uint64_t v;
  std::memcpy(&v, kick + offset, 8);
  return v;
}

// The connection of a handle if it is live, or none. Needs the state lock.
inline Connection *LiveConnection(KSXSRV_CONNECTION handle)
{
  Connection *connection = reinterpret_cast<Connection *>(handle);
  return LiveConnections().count(connection) != 0 ? connection : nullptr;
}

// The live object of a kind that belongs to the connection, or none. Needs the state lock.
template <class T>
std::shared_ptr<T> Owned(const void *handle, Kind kind, Connection *connection)
{
  std::shared_ptr<T> object = LookupAs<T>(handle, kind);
  return object != nullptr && object->connection == connection ? object : nullptr;
}

struct RenderContext : Object {
  RenderContext(Connection *c, std::shared_ptr<DevMemContext> m, uint32_t p)
      : Object(Kind::RenderContext, c, "render context"), memory(std::move(m)), priority(p) {}
  std::shared_ptr<DevMemContext> memory;
  uint32_t priority;
  // Under the state lock:
  uint32_t pendingKicks = 0;
  uint32_t resetReason = 0;    // the last reset not yet reported, and its kick's frame
  uint32_t resetFrame = 0;
};

struct GlobalPB : Object {
  GlobalPB(Connection *c, std::shared_ptr<DevMemContext> m, uint64_t initial, uint64_t max, const void *e)
      : Object(Kind::GlobalPB, c, "global parameter buffer"), memory(std::move(m)), initialBytes(initial),
        maxBytes(max), event(e) {}
  std::shared_ptr<DevMemContext> memory;
  uint64_t initialBytes, maxBytes;
  const void *event;
};

struct RenderTarget : Object {
  RenderTarget(Connection *c, std::shared_ptr<GlobalPB> pb, std::shared_ptr<DevMemContext> m, uint32_t w, uint32_t h)
      : Object(Kind::RenderTarget, c, "render target"), globalPB(std::move(pb)), memory(std::move(m)), width(w),
        height(h) {}
  std::shared_ptr<GlobalPB> globalPB;
  std::shared_ptr<DevMemContext> memory;
  uint32_t width, height;
};

// ---- What a kick draws ---------------------------------------------------------------------

// A vertex as the vertex program passes it on: position in pixels, colour RGBA.
struct DrawVertex {
  float x, y;
  float colour[4];
};

struct DrawTriangle {
  DrawVertex v[3];
  bool gouraud;   // colours interpolated; otherwise flat in vertex 0's colour
};

// The surface the end-of-tile program writes: a rectangle of `width` x `height` pixels
// from `offset` in its allocation, rows `pitch` pixels apart, clipped to the render area.
struct DrawTarget {
  std::shared_ptr<Allocation> memory;
  uint64_t offset = 0;
  uint32_t pitch = 0;
  uint32_t format = 0;        // 85, 89 or 90
  uint32_t width = 0, height = 0;
};

struct KickDrawing {
  std::vector<DrawTriangle> triangles;   // in painter's order
  uint32_t draws = 0;
  DrawTarget target;
  bool faulted = false;
  std::string fault;                     // what faulted
};

// Reads a kick's programs and streams as the GPU would, into `out`; a page fault or an
// unknown word sets out.faulted and stops the reading. The kick record has passed its
// checks. Needs the state lock.
void ReadKickStreams(const uint8_t *kick, DevMemContext &memory, const RenderTarget &target, bool lastKick,
                     KickDrawing &out);

// Draws the triangles into the target.
void Rasterise(const KickDrawing &drawing);

}  // namespace devsvc
