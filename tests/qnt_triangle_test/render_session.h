// A render session: one set of frame buffers with a render context, a global parameter
// buffer, a render target, a timeline, a static index buffer and a target surface. Frames
// are written by the writers in the render thread's order and kicked through QNTKickTA.
#pragma once

#include <cmath>
#include <vector>

#include "frame_buffers.h"
#include "pixel_reference.h"
#include "render_objects.h"

struct TriangleSpec {
  float xy[3][2];
  float rgba[3][4];
};

// The triangle the render thread draws first: it covers a width x height target in one colour.
inline TriangleSpec BackgroundTriangle(uint32_t width, uint32_t height, const float colour[3])
{
  return {{{0, 0}, {2.0f * width, 0}, {0, 2.0f * height}},
          {{colour[0], colour[1], colour[2], 1}, {colour[0], colour[1], colour[2], 1}, {colour[0], colour[1], colour[2], 1}}};
}

struct FrameOptions {
  bool kickPerTriangle = false;   // "-mtk": one kick per triangle, the first also drawing the background
  uint32_t shadeModel = 0;        // 0 flat, 1 Gouraud
  uint32_t drawsPerKick = 1;      // "-mdc"
  uint32_t hwrDue = 0;            // QTT_HWR_* on the kick `hwrKick`
  uint32_t hwrKick = 0;
  uint32_t frame = 7;
};

class RenderSession {
 public:
  static constexpr uint32_t kSentinel = 0x5A;   // every byte of the surface before a frame

  // A target of width x height pixels, rows `pitch` pixels apart, inside a surface that
  // has `extraRows` rows more than the target (fewer when negative).
  RenderSession(uint32_t width, uint32_t height, uint32_t pitch, uint32_t format, int extraRows = 2)
      : objects(buffers.Connection(), buffers.Memory()), width(width), height(height), pitch(pitch), format(format),
        rows(uint32_t(int(height) + extraRows))
  {
    KSXSRV_CONNECTION c = buffers.Connection();
    QNT_RENDER_CONTEXT_CREATE create{};
    create.devMemContext = buffers.Memory();
    create.one = 1;
    EXPECT_EQ(QNTCreateRenderContext(c, &create, &context), KSXSRV_OK);
    const QNT_RENDER_TARGET_DESC desc = objects.Desc(width, height);
    EXPECT_EQ(QNTAddRenderTarget(c, &desc, &target), KSXSRV_OK);
    EXPECT_EQ(KSXSRVTimelineCreateI(&timeline, "qtt_Kick3D_Timeline"), KSXSRV_OK);
    KSXSRV_HEAP general;
    EXPECT_EQ(KSXSRVFindHeapByName(buffers.Memory(), "General", &general), KSXSRV_OK);
    surface = Map(general, SurfaceBytes(), &surfaceCpu);
    std::memset(surfaceCpu, kSentinel, SurfaceBytes());
    uint8_t *indexCpu = nullptr;
    indices = Map(general, 2 * kMaxIndices, &indexCpu);
    for (uint16_t i = 0; i < kMaxIndices; i++)
      std::memcpy(indexCpu + 2 * i, &i, 2);
  }
  ~RenderSession()
  {
    for (KSXSRV_MEMDESC m : {surface, indices}) {
      KSXSRVReleaseCPUMapping(m);
      KSXSRVFreeDeviceMemMIW(m);
    }
    KSXSRV_CONNECTION c = buffers.Connection();
    EXPECT_EQ(KSXSRVTimelineDestroyI(timeline), KSXSRV_OK);
    EXPECT_EQ(QNTRemoveRenderTarget(c, target), KSXSRV_OK);
    EXPECT_EQ(QNTDestroyRenderContext(c, context), KSXSRV_OK);
  }

  size_t SurfaceBytes() const { return size_t(pitch) * rows * pixref::LayoutOf(format).bytes; }
  uint32_t Pixel(uint32_t x, uint32_t y) const
  {
    return pixref::Load(surfaceCpu + (size_t(y) * pitch + x) * pixref::LayoutOf(format).bytes, format);
  }
  // Every byte of the surface still holds the sentinel; else the first that does not.
  testing::AssertionResult SurfaceUntouched() const
  {
    for (size_t i = 0; i < SurfaceBytes(); i++)
      if (surfaceCpu[i] != kSentinel) return testing::AssertionFailure() << "byte " << i << " was written";
    return testing::AssertionSuccess();
  }

  // Writes the frame's kick records as the render thread does (the background triangle
  // first) and returns them, unkicked.
  std::vector<std::vector<uint8_t>> WriteFrame(const std::vector<TriangleSpec> &triangles, const float background[3],
                                               const FrameOptions &options)
  {
    QTT_BUFFER_SET &set = buffers.set;
    for (QTT_BUFFER &b : set.buffers) qtt_BufferReset(&b);
    QTT_3D_STATE state{};
    QTT_PIXEL_EVENT event{};
    uint32_t program[6];
    const QTT_TARGET t{surface->devVAddr, pitch, width, height, format, 0};
    auto flagsFor = [&](uint32_t kick) {
      return QTT_WRITER_FLAGS{0, kick == options.hwrKick ? options.hwrDue : 0u};
    };
    const QTT_WRITER_FLAGS pixelFlags = flagsFor(0);
    qtt_BufferAlign16(&buffers[QTT_FRAGMENT_CODE]);
    qtt_BufferAlign16(&buffers[QTT_FRAGMENT_PDS]);
    qtt_WriteEOTProgram(&set, &t, &event, &state, &pixelFlags);
    qtt_WritePixelEventProgram(&set, &event, &state, &pixelFlags);
    // The shader compiler has no pack code for 5-bit channels: a 5:6:5 frame takes the
    // background program of the 8-bit format (its surface words differ only in the format).
    QTT_TARGET backgroundTarget = t;
    if (format == 85) backgroundTarget.pixelFormat = 89;
    qtt_WriteBackgroundPixelShader(&set, &backgroundTarget, &state, &pixelFlags);
    qtt_WritePrimaryPixelCode(&set, options.shadeModel, program, &pixelFlags);

    const uint32_t kicks = options.kickPerTriangle ? uint32_t(triangles.size()) : 1;
    uint64_t vertices;
    qtt_BufferDevAddr(&buffers[QTT_VERTEX_DATA], &vertices);
    uint32_t indexOffset = 0, next = 0;
    std::vector<std::vector<uint8_t>> records;
    for (uint32_t k = 0; k < kicks; k++) {
      const QTT_WRITER_FLAGS flags = flagsFor(k);
      const uint32_t vdmStart = qtt_BufferGetOffset(&buffers[QTT_VDM_CONTROL_STREAM]);
      qtt_WritePPPStateWords(&set, program);
      if (k == 0) WriteTriangle(BackgroundTriangle(width, height, background));
      const uint32_t count = options.kickPerTriangle ? 1 : uint32_t(triangles.size());
      for (uint32_t i = 0; i < count; i++) WriteTriangle(triangles[next + i]);
      qtt_WriteVertexShaderProgram(&set, vertices, &flags);
      if (k == 0) {
        qtt_WriteIndexedDraw(&set, indices->devVAddr, 1);
        indexOffset += 3;
      }
      indexOffset = qtt_WriteIndexedDraws(&set, indices->devVAddr, indexOffset, count, options.drawsPerKick);
      next += count;
      qtt_WriteVDMControlStream(&set, width, height, k + 1 < kicks);
      qtt_WriteStateUpdateProgram(&set, &state);
      QTT_KICK_INPUTS in{};
      in.renderContext = uint64_t(uintptr_t(context));
      in.renderTarget = uint64_t(uintptr_t(target));
      in.vdmStart = buffers.Addr(QTT_VDM_CONTROL_STREAM, vdmStart);
      in.frameNumber = options.frame;
      in.firstKick = k == 0;
      in.lastKick = k + 1 == kicks;
      in.maxPending3D = 4;
      in.presentFence = KSXSRV_NO_FENCE;
      std::vector<uint8_t> record(QTT_KICK_RECORD_SIZE, 0);
      qtt_SetupTAKick(record.data(), &in, &state, &flags);
      records.push_back(std::move(record));
    }
    return records;
  }

  // Kicks one record; waits for its fence and destroys it when the kick is accepted.
  KSXSRV_ERROR Kick(const std::vector<uint8_t> &record)
  {
    QNT_KICK_TA_RESULT result{KSXSRV_NO_FENCE};
    const KSXSRV_ERROR error = QNTKickTA(buffers.Connection(), record.data(), &result, timeline, 0, 0);
    if (error != KSXSRV_OK) {
      EXPECT_EQ(result.fence, KSXSRV_NO_FENCE);
      return error;
    }
    EXPECT_EQ(KSXSRVFenceWaitI(result.fence, 15000), KSXSRV_OK);
    EXPECT_EQ(KSXSRVFenceDestroyI(result.fence), KSXSRV_OK);
    return error;
  }

  void DrawFrame(const std::vector<TriangleSpec> &triangles, const float background[3], const FrameOptions &options)
  {
    for (const std::vector<uint8_t> &record : WriteFrame(triangles, background, options))
      EXPECT_EQ(Kick(record), KSXSRV_OK);
  }

  // The context's pending reset, reported once.
  std::pair<uint32_t, uint32_t> ResetReason()
  {
    uint32_t reason = 99, frame = 99;
    EXPECT_EQ(QNTGetLastRenderContextResetReason(buffers.Connection(), context, &reason, &frame), KSXSRV_OK);
    return {reason, frame};
  }

  static constexpr uint16_t kMaxIndices = 96;
  FrameBuffers buffers;
  RenderObjects objects;
  const uint32_t width, height, pitch, format, rows;
  QNT_RENDER_CONTEXT context = nullptr;
  QNT_RENDER_TARGET target = nullptr;
  KSXSRV_TIMELINE timeline = nullptr;
  KSXSRV_MEMDESC surface = nullptr, indices = nullptr;
  uint8_t *surfaceCpu = nullptr;

 private:
  KSXSRV_MEMDESC Map(KSXSRV_HEAP heap, size_t bytes, uint8_t **cpu)
  {
    KSXSRV_MEMDESC m = nullptr;
    EXPECT_EQ(KSXSRVSubAllocDeviceMemMIW(1, heap, bytes, 4096, 0, "test", &m), KSXSRV_OK);
    void *p = nullptr;
    EXPECT_EQ(KSXSRVAcquireCPUMapping(m, &p), KSXSRV_OK);
    *cpu = static_cast<uint8_t *>(p);
    return m;
  }

  void WriteTriangle(const TriangleSpec &t)
  {
    for (int v = 0; v < 3; v++) {
      const float vertex[8] = {t.xy[v][0], t.xy[v][1], 1, 1, t.rgba[v][0], t.rgba[v][1], t.rgba[v][2], t.rgba[v][3]};
      for (float f : vertex) qtt_BufferWriteFloat(&buffers[QTT_VERTEX_DATA], f);
    }
  }
};
