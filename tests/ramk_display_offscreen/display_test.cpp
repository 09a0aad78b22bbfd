// The off-screen display stand-in: drawables and their switches, acquire and present,
// the present's wait for pending work, the dump, and the helpers for GPU work.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ramk_display.h"
#include "scoped_env.h"

namespace {

class Display : public testing::Test {
protected:
  // Each step needs the handle from the one before, so a failed ASSERT stops the set-up at that
  // point.
  void SetUp() override
  {
    ASSERT_EQ(KSXSRVConnect(&connection_, 0), KSXSRV_OK);
    ASSERT_EQ(KSXSRVCreateDeviceMemContext(connection_, &memory_), KSXSRV_OK);
    const uint32_t depth = 0;
    context_ = ramk_DisplayCreateContext(connection_, memory_, &depth);
    ASSERT_NE(context_, nullptr);
  }
  void TearDown() override
  {
    // Handles go in the reverse order of their creation, since the display context was made from
    // the memory context and the connection.
    EXPECT_EQ(ramk_DisplayDestroyContext(context_), KSXSRV_OK);
    KSXSRVDestroyDeviceMemContext(memory_);
    // The switch makes the disconnect fail when objects are still alive, so every test in this
    // fixture also checks for leaks. It has to be set before the disconnect call.
    ScopedEnv strict("KSX_DEVSVC_STRICT_DISCONNECT", "1");
    EXPECT_EQ(KSXSRVDisconnect(connection_), KSXSRV_OK) << "the display left objects behind";
  }

  // A count of 0 leaves the number of buffers to the display's default or its switch. `desc` may
  // be null when a test does not need the description, and `fbc` fills both compression fields of
  // the request.
  RAMK_WINDOW_DRAWABLE Create(RAMK_DRAWABLE_DESC *desc, uint32_t buffers = 0, uint32_t fbc = 0)
  {
    const RAMK_WINDOW_REQUEST request{1, buffers, fbc, fbc};
    return ramk_DisplayCreateWindowDrawable(context_, &request, desc);
  }

  KSXSRV_CONNECTION connection_ = nullptr;
  KSXSRV_DEVMEM_CONTEXT memory_ = nullptr;
  RAMK_DISPLAY_CONTEXT context_ = nullptr;
};

TEST_F(Display, DefaultsAndTypeName)
{
  EXPECT_STREQ(ramk_DisplayGetTypeName(), "offscreen");
  RAMK_DRAWABLE_DESC desc{};
  RAMK_WINDOW_DRAWABLE drawable = Create(&desc);
  ASSERT_NE(drawable, nullptr);
  EXPECT_EQ(desc.width, 800u);
  EXPECT_EQ(desc.height, 600u);
  EXPECT_EQ(desc.pixelFormat, 89u);
  EXPECT_EQ(desc.bufferCount, 2u);
  // 800 pixels of 4 bytes each, with no padding by default.
  EXPECT_EQ(desc.stride, 3200u);
  RAMK_DISPLAY_CAPS caps{};
  ASSERT_EQ(ramk_DisplayQueryCapabilities(context_, &caps), KSXSRV_OK);
  EXPECT_EQ(caps.minSwapInterval, 0u);
  EXPECT_EQ(ramk_DisplayDestroyWindowDrawable(context_, drawable, 1), KSXSRV_OK);
}

TEST_F(Display, SwitchesSetSizeFormatBuffersPaddingAndMinimumSwapInterval)
{
  // These stay set until the test ends, so they govern both drawables and the capability calls
  // below.
  ScopedEnv w("KSX_RAMK_WIDTH", "33"), h("KSX_RAMK_HEIGHT", "5"), f("KSX_RAMK_FORMAT", "85"),
      b("KSX_RAMK_BUFFERS", "3"), p("KSX_RAMK_STRIDE_PAD", "6"), s("KSX_RAMK_MIN_SWAP_INTERVAL", "2");
  RAMK_DRAWABLE_DESC desc{};
  RAMK_WINDOW_DRAWABLE drawable = Create(&desc);
  ASSERT_NE(drawable, nullptr);
  EXPECT_EQ(desc.width, 33u);
  EXPECT_EQ(desc.height, 5u);
  EXPECT_EQ(desc.pixelFormat, 85u);
  EXPECT_EQ(desc.bufferCount, 3u);
  // Format 85 takes 2 bytes a pixel, and the padding is counted in bytes: 66 + 6 = 72.
  EXPECT_EQ(desc.stride, 33u * 2 + 6);
  RAMK_DRAWABLE_DESC four{};
  RAMK_WINDOW_DRAWABLE other = Create(&four, 4);  // an explicit count wins
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(four.bufferCount, 4u);

  RAMK_DISPLAY_CAPS caps{};
  ASSERT_EQ(ramk_DisplayQueryCapabilities(context_, &caps), KSXSRV_OK);
  EXPECT_EQ(caps.minSwapInterval, 2u);
  // An interval of 1 lies below the minimum of 2, so the check must report a failure and also
  // raise the caller's value to 2.
  uint32_t interval = 1, depth = 0;
  EXPECT_NE(ramk_DisplayCheckCapabilities(context_, &interval, &depth, 1), KSXSRV_OK);
  EXPECT_EQ(interval, 2u);
  EXPECT_EQ(ramk_DisplayDestroyWindowDrawable(context_, drawable, 1), KSXSRV_OK);
  EXPECT_EQ(ramk_DisplayDestroyWindowDrawable(context_, other, 1), KSXSRV_OK);
}

// Each refusal must return null and leave nothing allocated; the strict disconnect in TearDown
// would report any remains.
TEST_F(Display, UnofferedSettingsAndCompressionGetNoDrawable)
{
  {
    ScopedEnv f("KSX_RAMK_FORMAT", "32");
    testing::internal::CaptureStderr();
    EXPECT_EQ(Create(nullptr), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("pixel format 32"), std::string::npos);
  }
  {
    ScopedEnv p("KSX_RAMK_STRIDE_PAD", "3");  // not a whole pixel of format 89
    // The text is captured only to keep the expected message out of the test output; its wording
    // is not checked here.
    testing::internal::CaptureStderr();
    EXPECT_EQ(Create(nullptr), nullptr);
    testing::internal::GetCapturedStderr();
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(Create(nullptr, 0, 1), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("compression"), std::string::npos);
}

TEST_F(Display, AcquireGivesTheSameBufferUntilItIsPresented)
{
  RAMK_DRAWABLE_DESC desc{};
  RAMK_WINDOW_DRAWABLE drawable = Create(&desc);
  ASSERT_NE(drawable, nullptr);
  RAMK_SURFACE_DESC first{}, again{}, next{};
  // Acquiring twice without a present must not move on to another buffer, so both calls return the
  // same handle.
  RAMK_DISPLAY_BUFFER a = ramk_DisplayWindowDrawableAcquire(context_, drawable, &first);
  RAMK_DISPLAY_BUFFER b = ramk_DisplayWindowDrawableAcquire(context_, drawable, &again);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(first.layout, 0u);
  EXPECT_EQ(first.pixelFormat, 89u);
  EXPECT_EQ(first.stride, 3200u);
  EXPECT_EQ(first.size, 3200u * 600);
  // The allocation may be larger than the surface, for instance through rounding, but never
  // smaller.
  EXPECT_GE(first.memDesc->size, first.size);
  EXPECT_NE(first.cpuAddr, nullptr);
  uint32_t presents = 0;
  ASSERT_EQ(ramk_DisplayWindowDrawablePresent(context_, drawable, a, &presents), KSXSRV_OK);
  EXPECT_EQ(presents, 1u);
  // The present has moved the drawable on, and with the default of two buffers the next acquire
  // has to give the other one, with its own memory.
  RAMK_DISPLAY_BUFFER c = ramk_DisplayWindowDrawableAcquire(context_, drawable, &next);
  EXPECT_NE(c, a);
  EXPECT_NE(next.memDesc, first.memDesc);
  EXPECT_EQ(ramk_DisplayWindowDrawableRelease(context_, drawable, c), KSXSRV_OK);

  // The helpers name the buffer.
  uint64_t address = 0;
  // 9 is no valid index here, so the check for 1, the second of the two buffers, shows that the
  // helper wrote it.
  uint32_t index = 9;
  ASSERT_EQ(ramk_DisplayHelperKickTA(context_, c, &address, &index), KSXSRV_OK);
  EXPECT_EQ(address, next.memDesc->devVAddr);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(ramk_DisplayDestroyWindowDrawable(context_, drawable, 1), KSXSRV_OK);
  // Destroying the drawable ends the life of its handle and its buffers, so a late release must
  // come back as an error.
  EXPECT_EQ(ramk_DisplayWindowDrawableRelease(context_, drawable, c), KSXSRV_ERROR_INVALID_HANDLE);
}

TEST_F(Display, TransferHelperWritesTheDestinationRecordAndNoFence)
{
  RAMK_WINDOW_DRAWABLE drawable = Create(nullptr);
  ASSERT_NE(drawable, nullptr);
  RAMK_SURFACE_DESC surface{};
  RAMK_DISPLAY_BUFFER buffer = ramk_DisplayWindowDrawableAcquire(context_, drawable, &surface);
  // The command is filled with 0x11 and the record with 1, 2, 3 and so on, so a misplaced, shifted
  // or overlong copy shows up in the comparisons below.
  std::vector<uint8_t> command(QNT_TQ_COMMAND_SIZE, 0x11), record(QNT_SURFACE_SIZE);
  for (size_t i = 0; i < record.size(); ++i)
    record[i] = uint8_t(i + 1);
  // Fence and count start with junk that must be overwritten: the helper has to store null and 0
  // itself, not just leave them alone.
  KSXSRV_FENCE *fence = reinterpret_cast<KSXSRV_FENCE *>(&command);
  uint32_t syncCount = 7;
  ASSERT_EQ(ramk_DisplayHelperTQCommand(context_, command.data(), &surface, buffer, record.data(), &fence, &syncCount),
            KSXSRV_OK);
  EXPECT_EQ(fence, nullptr);
  EXPECT_EQ(syncCount, 0u);
  // The record belongs in bytes 512 to 639. The bytes on either side, 511 and 640, must keep their
  // filler.
  EXPECT_EQ(std::vector<uint8_t>(command.begin() + 512, command.begin() + 640), record);
  EXPECT_EQ(command[511], 0x11);
  EXPECT_EQ(command[640], 0x11);
  EXPECT_EQ(ramk_DisplayDestroyWindowDrawable(context_, drawable, 1), KSXSRV_OK);
}

// Binary mode keeps the stored bytes as they are. A file that cannot be opened yields an empty
// string, which then fails the caller's comparison.
std::string ReadFile(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A fill of the whole buffer as its transfer command; the transfer helper adds the
// destination record.
struct FillCommand {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(QNT_TQ_COMMAND_SIZE, 0);
  // Takes the surface from an acquire, so the buffer must be acquired first. The record only has
  // to live through the helper call, which copies it into `bytes`.
  FillCommand(RAMK_DISPLAY_CONTEXT context, RAMK_SURFACE_DESC &surface, RAMK_DISPLAY_BUFFER buffer, uint32_t colour)
  {
    std::vector<uint8_t> record(QNT_SURFACE_SIZE, 0);
    auto put = [](uint8_t *at, uint32_t offset, uint32_t v) { std::memcpy(at + offset, &v, 4); };
    std::memcpy(record.data() + QNT_SURFACE_MEMDESC, &surface.memDesc, sizeof surface.memDesc);
    put(record.data(), QNT_SURFACE_WIDTH, surface.width);
    put(record.data(), QNT_SURFACE_HEIGHT, surface.height);
    // The pitch is in pixels and the stride in bytes; dividing by 4 holds for 4-byte formats only.
    // The 4-pixel-wide buffer below has a stride of 16 and so a pitch of 4.
    put(record.data(), QNT_SURFACE_PITCH, surface.stride / 4);
    put(record.data(), QNT_SURFACE_FORMAT, surface.pixelFormat);
    // Only the far corner is set: the zeroed record already puts the near corner at 0, 0, so the
    // rectangle covers the whole buffer.
    put(record.data(), QNT_SURFACE_RECT_X1, surface.width);
    put(record.data(), QNT_SURFACE_RECT_Y1, surface.height);
    put(bytes.data(), QNT_TQ_ROUTE, 1);
    put(bytes.data(), QNT_TQ_FILL_MODE, QNT_TQ_FILL_MODE_FILL);
    put(bytes.data(), QNT_TQ_FILL_COLOUR, colour);
    // Zero is not used to mean no fence, so the zeroed command needs this value written
    // explicitly.
    put(bytes.data(), QNT_TQ_WAIT_FENCE, uint32_t(KSXSRV_NO_FENCE));
    KSXSRV_FENCE *unused = nullptr;
    uint32_t syncCount = 0;
    EXPECT_EQ(ramk_DisplayHelperTQCommand(context, bytes.data(), &surface, buffer, record.data(), &unused, &syncCount),
              KSXSRV_OK);
  }
};

// A present waits for the work submitted before it, as a wait on that work's fences would,
// not until the buffer falls idle: work that other threads keep submitting meanwhile must
// not hold it back (a render thread presenting a buffer that others keep drawing into
// would never get on).
TEST_F(Display, PresentWaitsOnlyForTheWorkSubmittedBeforeIt)
{
  // A tiny buffer makes the fill itself quick, so the delays below decide the timing.
  ScopedEnv w("KSX_RAMK_WIDTH", "4"), h("KSX_RAMK_HEIGHT", "4");
  RAMK_WINDOW_DRAWABLE drawable = Create(nullptr);
  ASSERT_NE(drawable, nullptr);
  RAMK_SURFACE_DESC surface{};
  RAMK_DISPLAY_BUFFER buffer = ramk_DisplayWindowDrawableAcquire(context_, drawable, &surface);
  QNT_TRANSFER_CONTEXT transfer = nullptr;
  const QNT_TRANSFER_CONTEXT_CREATE create{memory_, 0};
  ASSERT_EQ(QNTCreateTransferContext(connection_, &create, &transfer), KSXSRV_OK);
  FillCommand before(context_, surface, buffer, 0x11), after(context_, surface, buffer, 0x22);

  KSXSRV_FENCE beforeFence = KSXSRV_NO_FENCE, afterFence = KSXSRV_NO_FENCE;
  {
    // The scope closes right after the queue call, so the delay applies to this job alone and the
    // later fill can have its own.
    ScopedEnv delay("KSX_DEVSVC_JOB_DELAY_MS", "800");
    ASSERT_EQ(QNTQueueTransfer(transfer, before.bytes.data(), &beforeFence, 0), KSXSRV_OK);
  }
  // Starts as an error, so the check after the join passes only if the present really returned
  // KSXSRV_OK.
  KSXSRV_ERROR presented = KSXSRV_ERROR_TIMEOUT;
  std::thread presenter([&] { presented = ramk_DisplayWindowDrawablePresent(context_, drawable, buffer, nullptr); });
  // Queued while the present waits (it queues behind the first fill, on the same worker).
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  {
    // The first fill ends at about 800 ms and this one is queued at about 200 ms. On the same
    // worker it then runs for another 2500 ms, to about 3300 ms. A correct present returns near
    // 800 ms, which leaves a wide margin for a slow machine.
    ScopedEnv delay("KSX_DEVSVC_JOB_DELAY_MS", "2500");
    ASSERT_EQ(QNTQueueTransfer(transfer, after.bytes.data(), &afterFence, 0), KSXSRV_OK);
  }
  // The thread writes `presented` by reference, so it may be read only after the join.
  presenter.join();
  EXPECT_EQ(presented, KSXSRV_OK);
  // A timeout of 0 polls without waiting, so these two checks record the state at the moment the
  // present returned. Any blocking call before them would blur the result.
  EXPECT_EQ(KSXSRVFenceWaitI(beforeFence, 0), KSXSRV_OK) << "the present did not wait for the earlier fill";
  EXPECT_EQ(KSXSRVFenceWaitI(afterFence, 0), KSXSRV_ERROR_TIMEOUT) << "the present waited for the later fill";

  // The later fill still writes to the buffer, so it has to finish before its fence, the transfer
  // context and the drawable are destroyed.
  EXPECT_EQ(KSXSRVFenceWaitI(afterFence, 60000), KSXSRV_OK);
  EXPECT_EQ(KSXSRVFenceDestroyI(beforeFence), KSXSRV_OK);
  EXPECT_EQ(KSXSRVFenceDestroyI(afterFence), KSXSRV_OK);
  EXPECT_EQ(QNTDestroyTransferContext(transfer), KSXSRV_OK);
  EXPECT_EQ(ramk_DisplayDestroyWindowDrawable(context_, drawable, 1), KSXSRV_OK);
}

// A fill of the whole buffer queued with the delay switch: the present must wait for it,
// and the dump must show it, row padding as stored.
TEST_F(Display, PresentWaitsForPendingWorkAndDumpsTheRowsAsStored)
{
  const std::string path = testing::TempDir() + "ramk_present_dump.bin";
  // Three pixels of 4 bytes plus 4 bytes of padding give a stride of 16, which is a whole number
  // of pixels.
  ScopedEnv w("KSX_RAMK_WIDTH", "3"), h("KSX_RAMK_HEIGHT", "2"), p("KSX_RAMK_STRIDE_PAD", "4"),
      dump("KSX_RAMK_DUMP", path.c_str());
  RAMK_DRAWABLE_DESC desc{};
  RAMK_WINDOW_DRAWABLE drawable = Create(&desc);
  ASSERT_NE(drawable, nullptr);
  RAMK_SURFACE_DESC surface{};
  RAMK_DISPLAY_BUFFER buffer = ramk_DisplayWindowDrawableAcquire(context_, drawable, &surface);
  // Marks every byte, padding included. Whatever the fill does not reach still reads 0xF0 in the
  // dump.
  std::memset(surface.cpuAddr, 0xF0, surface.size);

  QNT_TRANSFER_CONTEXT transfer = nullptr;
  const QNT_TRANSFER_CONTEXT_CREATE create{memory_, 0};
  ASSERT_EQ(QNTCreateTransferContext(connection_, &create, &transfer), KSXSRV_OK);
  std::vector<uint8_t> command(QNT_TQ_COMMAND_SIZE, 0), record(QNT_SURFACE_SIZE, 0);
  auto put = [](uint8_t *at, uint32_t offset, uint32_t v) { std::memcpy(at + offset, &v, 4); };
  std::memcpy(record.data() + QNT_SURFACE_MEMDESC, &surface.memDesc, sizeof surface.memDesc);
  put(record.data(), QNT_SURFACE_WIDTH, 3);
  put(record.data(), QNT_SURFACE_HEIGHT, 2);
  // One more than the width: the 16-byte stride is 4 pixels. The rectangle below stops at 3, so
  // the fill leaves the padding alone.
  put(record.data(), QNT_SURFACE_PITCH, 4);
  put(record.data(), QNT_SURFACE_FORMAT, 89);
  put(record.data(), QNT_SURFACE_RECT_X1, 3);
  put(record.data(), QNT_SURFACE_RECT_Y1, 2);
  put(command.data(), QNT_TQ_ROUTE, 1);
  put(command.data(), QNT_TQ_FILL_MODE, QNT_TQ_FILL_MODE_FILL);
  put(command.data(), QNT_TQ_FILL_COLOUR, 0x80332211);
  put(command.data(), QNT_TQ_WAIT_FENCE, uint32_t(KSXSRV_NO_FENCE));
  KSXSRV_FENCE *unused = nullptr;
  uint32_t syncCount = 0;
  ASSERT_EQ(ramk_DisplayHelperTQCommand(context_, command.data(), &surface, buffer, record.data(), &unused, &syncCount),
            KSXSRV_OK);
  KSXSRV_FENCE fence = KSXSRV_NO_FENCE;
  {
    // Long enough that a present which did not wait would dump the 0xF0 bytes instead of the fill.
    ScopedEnv delay("KSX_DEVSVC_JOB_DELAY_MS", "300");
    ASSERT_EQ(QNTQueueTransfer(transfer, command.data(), &fence, syncCount), KSXSRV_OK);
  }
  ASSERT_EQ(ramk_DisplayWindowDrawablePresent(context_, drawable, buffer, nullptr), KSXSRV_OK);
  EXPECT_EQ(KSXSRVFenceWaitI(fence, 0), KSXSRV_OK) << "the present did not wait for the transfer";

  // 0x80332211 read as format 32 (red 0x11 ... alpha 0x80) is 0x80112233 in format 89.
  const std::string pixel("\x33\x22\x11\x80", 4), pad(4, '\xF0');
  // Stored with the low byte first, 0x80112233 becomes 33 22 11 80. Three such pixels and the
  // padding make up the 16 bytes of a row.
  const std::string row = pixel + pixel + pixel + pad;
  // The text header gives width, height, format and stride, and the raw rows follow straight after
  // its newline.
  EXPECT_EQ(ReadFile(path), "RAMK 3 2 89 16\n" + row + row);
  std::remove(path.c_str());
  EXPECT_EQ(KSXSRVFenceDestroyI(fence), KSXSRV_OK);
  EXPECT_EQ(QNTDestroyTransferContext(transfer), KSXSRV_OK);
  EXPECT_EQ(ramk_DisplayDestroyWindowDrawable(context_, drawable, 1), KSXSRV_OK);
}

}  // namespace
