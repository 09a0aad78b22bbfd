// The present blit: the back buffer lands in its cell of the display surface, and of the
// fences only the previous blit fence and a fence the blit merged itself are destroyed.
#include <gtest/gtest.h>

#include <string>

#include <unistd.h>

#include "qtt_present.h"
#include "scoped_env.h"
#include "services_session.h"

namespace {

constexpr uint32_t kSurfaceWidth = 40, kSurfaceHeight = 24, kCellWidth = 12, kCellHeight = 8;

class PresentBlit : public ::testing::Test {
 protected:
  void SetUp() override
  {
    ASSERT_EQ(KSXSRVConnect(&connection_, 0), KSXSRV_OK);
    ASSERT_EQ(KSXSRVCreateDeviceMemContext(connection_, &memory_), KSXSRV_OK);
    ASSERT_EQ(KSXSRVFindHeapByName(memory_, "General", &general_), KSXSRV_OK);
    const QNT_TRANSFER_CONTEXT_CREATE create{memory_, 0};
    ASSERT_EQ(QNTCreateTransferContext(connection_, &create, &blit_.transferContext), KSXSRV_OK);
    ASSERT_EQ(KSXSRVCreateMutex(&blit_.lock), KSXSRV_OK);
    display_ = ramk_DisplayCreateContext(connection_, memory_, nullptr);
    ASSERT_NE(display_, nullptr);
    const RAMK_WINDOW_REQUEST request{0, 1, 0, 0};
    drawable_ = ramk_DisplayCreateWindowDrawable(display_, &request, nullptr);
    ASSERT_NE(drawable_, nullptr);
    buffer_ = ramk_DisplayWindowDrawableAcquire(display_, drawable_, &surface_);
    ASSERT_NE(buffer_, nullptr);
    std::memset(surface_.cpuAddr, 0x11, surface_.size);
    ASSERT_EQ(KSXSRVSubAllocDeviceMemMIW(1, general_, kCellWidth * kCellHeight * 4, 4096, 0x33, "QTTBackBuff", &back_),
              KSXSRV_OK);
    void *cpu = nullptr;
    ASSERT_EQ(KSXSRVAcquireCPUMapping(back_, &cpu), KSXSRV_OK);
    backCpu_ = static_cast<uint32_t *>(cpu);
    for (uint32_t i = 0; i < kCellWidth * kCellHeight; i++) backCpu_[i] = 0xFF000000u | i;

    blit_.displayContext = display_;
    blit_.surface = &surface_;
    blit_.surfaceBuffer = buffer_;
    blit_.backBuffer = back_;
    blit_.dstX = 24;
    blit_.dstY = 8;
    blit_.width = kCellWidth;
    blit_.height = kCellHeight;
  }
  void TearDown() override
  {
    EXPECT_EQ(KSXSRVReleaseCPUMapping(back_), KSXSRV_OK);
    EXPECT_EQ(KSXSRVFreeDeviceMemMIW(back_), KSXSRV_OK);
    EXPECT_EQ(ramk_DisplayWindowDrawableRelease(display_, drawable_, buffer_), KSXSRV_OK);
    EXPECT_EQ(ramk_DisplayDestroyWindowDrawable(display_, drawable_, 1), KSXSRV_OK);
    EXPECT_EQ(ramk_DisplayDestroyContext(display_), KSXSRV_OK);
    EXPECT_EQ(KSXSRVDestroyMutex(blit_.lock), KSXSRV_OK);
    EXPECT_EQ(QNTDestroyTransferContext(blit_.transferContext), KSXSRV_OK);
    EXPECT_EQ(KSXSRVDestroyDeviceMemContext(memory_), KSXSRV_OK);
    // Every fence was destroyed once by its owner: none is left at the last disconnect.
    ScopedEnv strict("KSX_DEVSVC_STRICT_DISCONNECT", "1");
    EXPECT_EQ(KSXSRVDisconnect(connection_), KSXSRV_OK);
  }

  // A signalled fence: the one of a finished fill of a scratch surface.
  KSXSRV_FENCE NewFence()
  {
    svctest::Surface scratch;
    scratch.width = scratch.height = scratch.pitch = 4;
    scratch.format = 89;
    EXPECT_EQ(KSXSRVSubAllocDeviceMemMIW(1, general_, 64, 64, 0, "scratch", &scratch.memory), KSXSRV_OK);
    std::vector<uint8_t> command = svctest::NewCommand(scratch, {0, 0, 4, 4});
    svctest::Put32(command.data(), QNT_TQ_FILL_MODE, QNT_TQ_FILL_MODE_FILL);
    KSXSRV_FENCE fence = KSXSRV_NO_FENCE;
    EXPECT_EQ(QNTQueueTransfer(blit_.transferContext, command.data(), &fence, 0), KSXSRV_OK);
    EXPECT_EQ(KSXSRVFenceWaitI(fence, 15000), KSXSRV_OK);
    EXPECT_EQ(KSXSRVFreeDeviceMemMIW(scratch.memory), KSXSRV_OK);
    return fence;
  }

  uint32_t SurfacePixel(uint32_t x, uint32_t y) const
  {
    uint32_t p;
    std::memcpy(&p, static_cast<const uint8_t *>(surface_.cpuAddr) + y * surface_.stride + x * 4, 4);
    return p;
  }

  // The cell holds the back buffer; everything else the old bytes.
  void ExpectPresented(bool copied) const
  {
    for (uint32_t y = 0; y < kSurfaceHeight; y++)
      for (uint32_t x = 0; x < kSurfaceWidth; x++) {
        const bool inCell = x >= 24 && x < 24 + kCellWidth && y >= 8 && y < 8 + kCellHeight;
        const uint32_t want = copied && inCell ? 0xFF000000u | ((y - 8) * kCellWidth + (x - 24)) : 0x11111111u;
        ASSERT_EQ(SurfacePixel(x, y), want) << x << "," << y;
      }
  }

  ScopedEnv width_{"KSX_RAMK_WIDTH", "40"};
  ScopedEnv height_{"KSX_RAMK_HEIGHT", "24"};
  ScopedEnv pad_{"KSX_RAMK_STRIDE_PAD", "12"};   // rows three pixels longer than the width
  KSXSRV_CONNECTION connection_ = nullptr;
  KSXSRV_DEVMEM_CONTEXT memory_ = nullptr;
  KSXSRV_HEAP general_ = nullptr;
  RAMK_DISPLAY_CONTEXT display_ = nullptr;
  RAMK_WINDOW_DRAWABLE drawable_ = nullptr;
  RAMK_DISPLAY_BUFFER buffer_ = nullptr;
  RAMK_SURFACE_DESC surface_{};
  KSXSRV_MEMDESC back_ = nullptr;
  uint32_t *backCpu_ = nullptr;
  QTT_PRESENT_BLIT blit_{};
};

// Each combination of a render fence and a previous blit fence: the cell is copied, the
// render fence stays the caller's, the previous blit fence is gone, and the merged one too
// (TearDown's strict disconnect finds no fence left).
TEST_F(PresentBlit, FenceCases)
{
  for (bool haveRender : {false, true}) {
    for (bool havePrevious : {false, true}) {
      SCOPED_TRACE(std::string(haveRender ? "render fence" : "no render fence") +
                   (havePrevious ? ", previous blit fence" : ", no previous blit fence"));
      std::memset(surface_.cpuAddr, 0x11, surface_.size);
      const KSXSRV_FENCE render = haveRender ? NewFence() : KSXSRV_NO_FENCE;
      const KSXSRV_FENCE previous = havePrevious ? NewFence() : KSXSRV_NO_FENCE;
      KSXSRV_FENCE blitFence = 12345;
      qtt_PresentBlit(&blit_, render, previous, &blitFence);
      ASSERT_EQ(KSXSRVIsFenceValid(blitFence), 1);
      ASSERT_EQ(KSXSRVFenceWaitI(blitFence, 15000), KSXSRV_OK);
      ExpectPresented(true);
      EXPECT_EQ(KSXSRVIsFenceValid(previous), 0);
      if (haveRender) {
        EXPECT_EQ(KSXSRVIsFenceValid(render), 1);
        EXPECT_EQ(KSXSRVFenceDestroyI(render), KSXSRV_OK);
      }
      EXPECT_EQ(KSXSRVFenceDestroyI(blitFence), KSXSRV_OK);
    }
  }
}

// The previous blit fence passed back in as the next blit's: a chain of presents.
TEST_F(PresentBlit, ChainOfPresentsOwnsOneBlitFence)
{
  KSXSRV_FENCE blitFence = KSXSRV_NO_FENCE;
  for (int frame = 0; frame < 3; frame++) {
    const KSXSRV_FENCE render = NewFence();
    qtt_PresentBlit(&blit_, render, blitFence, &blitFence);
    EXPECT_EQ(KSXSRVFenceDestroyI(render), KSXSRV_OK);
  }
  ASSERT_EQ(KSXSRVFenceWaitI(blitFence, 15000), KSXSRV_OK);
  ExpectPresented(true);
  EXPECT_EQ(KSXSRVFenceDestroyI(blitFence), KSXSRV_OK);
}

TEST_F(PresentBlit, NoTransferQueuesNothing)
{
  blit_.noTransfer = 1;
  const KSXSRV_FENCE previous = NewFence();
  KSXSRV_FENCE blitFence = 12345;
  qtt_PresentBlit(&blit_, KSXSRV_NO_FENCE, previous, &blitFence);
  EXPECT_EQ(blitFence, KSXSRV_NO_FENCE);
  EXPECT_EQ(KSXSRVIsFenceValid(previous), 0);
  ExpectPresented(false);
}

// A due blit lockup makes the transfer fault: nothing is written, its fence still signals.
TEST_F(PresentBlit, DueLockupWritesNothing)
{
  blit_.hwrBlitDue = 1;
  KSXSRV_FENCE blitFence = KSXSRV_NO_FENCE;
  testing::internal::CaptureStderr();
  qtt_PresentBlit(&blit_, KSXSRV_NO_FENCE, KSXSRV_NO_FENCE, &blitFence);
  ASSERT_EQ(KSXSRVFenceWaitI(blitFence, 15000), KSXSRV_OK);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("faulted"), std::string::npos);
  ExpectPresented(false);
  EXPECT_EQ(KSXSRVFenceDestroyI(blitFence), KSXSRV_OK);
}

using PresentBlitDeathTest = PresentBlit;

TEST_F(PresentBlitDeathTest, OnlyThePlainLayoutIsBlitted)
{
  RAMK_SURFACE_DESC tiled = surface_;
  tiled.layout = 1;
  blit_.surface = &tiled;
  KSXSRV_FENCE blitFence = KSXSRV_NO_FENCE;
  EXPECT_DEATH(
      {
        dup2(2, 1);  // the error exit reports on stdout
        qtt_PresentBlit(&blit_, KSXSRV_NO_FENCE, KSXSRV_NO_FENCE, &blitFence);
      },
      "_KSXSRVSurfaceMemLayoutToTSLMemLayout: Failed to convert mem layout \\(eInMemLayout = 1\\)\n"
      "_KSXSRVSurfaceMemLayoutToTSLMemLayout: unittests/services/external/qnt_triangle_test/qtt_present.c:[0-9]+ ERROR EXIT");
}

}  // namespace
