// The objects a render target is described with, on one connection: a sync primitive
// context, the global event object and a global parameter buffer.
#pragma once

#include <gtest/gtest.h>

#include "devsvc.h"

struct RenderObjects {
  RenderObjects(KSXSRV_CONNECTION c, KSXSRV_DEVMEM_CONTEXT m) : connection(c), memory(m)
  {
    EXPECT_EQ(KSXSRVSyncPrimContextCreate(connection, &syncContext), KSXSRV_OK);
    EXPECT_EQ(KSXSRVAcquireGlobalEventHandle(connection, &event), KSXSRV_OK);
    EXPECT_EQ(QNTCreateGlobalPB(connection, memory, 0x200000, 0x1000000, event, syncContext, &pb), KSXSRV_OK);
  }
  ~RenderObjects()
  {
    EXPECT_EQ(QNTDestroyGlobalPB(connection, pb, event), KSXSRV_OK);
    EXPECT_EQ(KSXSRVReleaseGlobalEventHandle(connection, event), KSXSRV_OK);
    EXPECT_EQ(KSXSRVSyncPrimContextDestroy(syncContext), KSXSRV_OK);
  }
  RenderObjects(const RenderObjects &) = delete;
  RenderObjects &operator=(const RenderObjects &) = delete;

  // A valid description of a target of that size.
  QNT_RENDER_TARGET_DESC Desc(uint32_t width, uint32_t height) const
  {
    QNT_RENDER_TARGET_DESC d{};
    d.globalPB = pb;
    d.syncPrimContext = syncContext;
    d.devMemContext = memory;
    d.event = event;
    d.width = width;
    d.height = height;
    d.layersAndSamples = QNT_RENDER_TARGET_LAYERS_AND_SAMPLES;
    d.viewCount = 1;
    return d;
  }

  KSXSRV_CONNECTION connection;
  KSXSRV_DEVMEM_CONTEXT memory;
  KSXSRV_SYNCPRIM_CONTEXT syncContext = nullptr;
  KSXSRV_EVENT event = nullptr;
  QNT_GLOBAL_PB pb = nullptr;
};
