// The transfer queue against a host reference: every mode and format pair, refused
// commands, faulting jobs, pending work across frees, and submissions from many threads.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "pixel_reference.h"
#include "scoped_env.h"
#include "services_session.h"

using namespace svctest;

namespace {

using pixref::Convert;
using pixref::Load;
using pixref::Store;

// Codes 32, 89 and 90 are four-byte pixels and 85 packs 5-6-5 bits into two. Format 32 keeps red
// in its lowest byte, 89 and 90 keep blue there, and the top byte of 90 carries no alpha.
const uint32_t kFormats[] = {32, 85, 89, 90};

enum class Mode { Blit, Rop, Clip, Fill };

struct ModeCase {
  Mode mode;
  uint32_t sourceFormat, destinationFormat;
};

// The array is indexed by the enumerator's value, so its order must follow Mode. GoogleTest needs
// unique names made of letters, digits and underscores; Rop from 32 to 85 becomes Rop_32_to_85.
std::string Name(const testing::TestParamInfo<ModeCase> &info)
{
  const char *names[] = {"Blit", "Rop", "Clip", "Fill"};
  return std::string(names[int(info.param.mode)]) + "_" + std::to_string(info.param.sourceFormat) + "_to_" +
         std::to_string(info.param.destinationFormat);
}

// Each of the 4 destinations gets 4 sources times 3 modes plus one fill, 52 cases in all. A fill
// reads no source; it carries 32 because the fill colour is given in that format.
std::vector<ModeCase> AllModeCases()
{
  std::vector<ModeCase> cases;
  for (uint32_t d : kFormats) {
    for (uint32_t s : kFormats)
      for (Mode m : {Mode::Blit, Mode::Rop, Mode::Clip})
        cases.push_back({m, s, d});
    cases.push_back({Mode::Fill, 32, d});
  }
  return cases;
}

class TransferModes : public testing::TestWithParam<ModeCase> {};

TEST_P(TransferModes, MatchesTheHostReference)
{
  const ModeCase c = GetParam();
  Session session;
  // A destination with row padding, so rows are addressed by pitch, not width.
  const Surface destination = session.NewSurface(17, 11, c.destinationFormat, 1, 3);
  const Surface source = session.NewSurface(13, 9, c.sourceFormat, 2);
  const Surface source2 = session.NewSurface(9, 9, c.sourceFormat, 3);
  // Starting from what the destination already holds means pixels outside the written area, row
  // padding included, must come back unchanged.
  std::vector<uint8_t> expected = destination.Contents();
  // The pitch counts pixels, not bytes, so it is scaled by the pixel size together with x. At a
  // pitch of 20, pixel (4, 2) of a four-byte format lies at (2 * 20 + 4) * 4 = 176.
  auto expectAt = [&](uint32_t x, uint32_t y) {
    return expected.data() + (size_t(y) * destination.pitch + x) * BytesPerPixel(destination.format);
  };

  // Rectangles exclude their x1 and y1 edges, so both of these are 8 by 6 pixels. The source one
  // ends exactly on the bottom edge of the 9-row surface.
  const Rect to{4, 2, 12, 8}, from{1, 3, 9, 9};
  std::vector<uint8_t> command = NewCommand(destination, to);
  // Declared outside the switch because a clip command stores pointers into this vector, which
  // must stay valid until the transfer has run.
  std::vector<QNT_TQ_CLIP_RECORD> clips;
  switch (c.mode) {
  case Mode::Blit:
  case Mode::Rop:
    AddSource(command, 0, source, from);
    if (c.mode == Mode::Rop) {
      Put32(command.data(), QNT_TQ_FILL_MODE, QNT_TQ_FILL_MODE_ROP);
      // Each bit of the code is the result for one combination of pattern, source and destination
      // bits. 0xEE clears just bits 0 and 4, the two combinations where source and destination are
      // both 0.
      Put32(command.data(), QNT_TQ_ROP_CODE, 0xEE);  // source OR destination
    }
    for (uint32_t y = 0; y < 6; ++y)
      for (uint32_t x = 0; x < 8; ++x) {
        // The pixel is converted first, and the raster operation then combines bits in the
        // destination's encoding. Doing the OR before the conversion would give other values
        // whenever the formats differ.
        const uint32_t s = Convert(source.format, destination.format, Load(source.At(1 + x, 3 + y), source.format));
        uint8_t *d = expectAt(4 + x, 2 + y);
        Store(d, destination.format, c.mode == Mode::Rop ? s | Load(d, destination.format) : s);
      }
    break;
  case Mode::Clip: {
    // The expectation places clip windows by surface coordinates, neither shifted by nor cut to
    // the command's destination rectangle: the first window starts at (0, 0) although that
    // rectangle starts at (4, 2).
    AddSource(command, 0, source, {0, 0, 13, 9});
    AddSource(command, 1, source2, {0, 0, 9, 9});
    Put32(command.data(), QNT_TQ_CLIP_MODE, QNT_TQ_CLIP_MODE_CLIP);
    // Source 0 has two windows, source 1 one; the later ones overlap the earlier.
    clips = {{0, 0, 5, 4, 0, 0, 5, 4}, {8, 5, 13, 9, 12, 7, 17, 11}, {2, 2, 8, 8, 3, 3, 9, 9}};
    const QNT_TQ_CLIP_RECORD *first = &clips[0], *second = &clips[2];
    Put32(command.data(), QNT_TQ_CLIP_COUNT(0), 2);
    Put32(command.data(), QNT_TQ_CLIP_COUNT(1), 1);
    // The command field receives the address of the records, not the records themselves, so the
    // pointer variable's own bytes are copied.
    std::memcpy(command.data() + QNT_TQ_CLIP_RECORDS(0), &first, sizeof first);
    std::memcpy(command.data() + QNT_TQ_CLIP_RECORDS(1), &second, sizeof second);
    const Surface *owners[] = {&source, &source, &source2};
    // Windows are applied in list order because a later one wins where they overlap. The first
    // covers columns 0 to 4 and rows 0 to 3, the third starts at (3, 3), so pixels (3, 3) and (4,
    // 3) must come from source2.
    for (size_t k = 0; k < clips.size(); ++k) {
      const QNT_TQ_CLIP_RECORD &r = clips[k];
      for (uint32_t y = 0; y < r.srcY1 - r.srcY0; ++y)
        for (uint32_t x = 0; x < r.srcX1 - r.srcX0; ++x)
          Store(expectAt(r.dstX0 + x, r.dstY0 + y), destination.format,
                Convert(owners[k]->format, destination.format,
                        Load(owners[k]->At(r.srcX0 + x, r.srcY0 + y), owners[k]->format)));
    }
    break;
  }
  case Mode::Fill:
    Put32(command.data(), QNT_TQ_FILL_MODE, QNT_TQ_FILL_MODE_FILL);
    Put32(command.data(), QNT_TQ_FILL_COLOUR, 0xFF996633);
    for (uint32_t y = to.y0; y < to.y1; ++y)
      for (uint32_t x = to.x0; x < to.x1; ++x)
        Store(expectAt(x, y), destination.format, Convert(32, destination.format, 0xFF996633));
    break;
  }

  ASSERT_EQ(RunTransfer(session.transfer, command), KSXSRV_OK);
  EXPECT_EQ(destination.Contents(), expected);
}

INSTANTIATE_TEST_SUITE_P(Transfer, TransferModes, testing::ValuesIn(AllModeCases()), Name);

// Hand-worked conversions, so the reference itself is pinned down.
TEST(TransferConversion, HandWorkedPixels)
{
  EXPECT_EQ(Convert(32, 89, 0xFF996633), 0xFF336699u);
  EXPECT_EQ(Convert(32, 90, 0x00996633), 0xFF336699u);  // spare byte written as 0xFF
  EXPECT_EQ(Convert(90, 32, 0x12336699), 0xFF996633u);  // no alpha reads as full
  EXPECT_EQ(Convert(32, 85, 0xFFFFFFFF), 0xFFFFu);
  EXPECT_EQ(Convert(32, 85, 0xFF0000FF), 0xF800u);       // red
  // A channel is scaled to the target's maximum and rounded to nearest: 2 * 63 / 255 is 0.49 and 3
  // * 63 / 255 is 0.74. Truncation would turn both into 0.
  EXPECT_EQ(Convert(32, 85, 0xFF000200), 0x0000u);       // green 2 of 255 rounds down to 0 of 63
  EXPECT_EQ(Convert(32, 85, 0xFF000300), 0x0020u);       // green 3 rounds up to 1 of 63
  // 251 * 31 / 255 is 30.51 and 250 * 31 / 255 is 30.39, so the rounding step lies between these
  // two inputs.
  EXPECT_EQ(Convert(32, 85, 0xFF0000FB), 0xF800u);       // red 251 rounds up to 31 of 31
  EXPECT_EQ(Convert(32, 85, 0xFF0000FA), 0xF000u);       // red 250 rounds down to 30
  // Widening must map full scale to full scale: green 63 of 63 becomes 255, where a plain shift
  // left by two would stop at 252.
  EXPECT_EQ(Convert(85, 89, 0x07E0), 0xFF00FF00u);
}

// Each case starts from the same accepted 4 by 4 copy, and `spoil` damages it in place. The
// lambdas capture nothing, which lets them convert to a plain function pointer.
struct RefusedCase {
  const char *name;
  void (*spoil)(std::vector<uint8_t> &, Session &, const Surface &source);
};

const RefusedCase kRefused[] = {
  {"FourSources", [](std::vector<uint8_t> &c, Session &, const Surface &s) {
     // All three source slots are filled with valid surfaces and the count is overwritten last,
     // leaving the count as the thing to refuse.
     for (uint32_t j = 0; j < 3; ++j)
       AddSource(c, j, s, {0, 0, 4, 4});
     Put32(c.data(), QNT_TQ_NUM_SOURCES, 4);
   }},
  {"RectangleOutsideDestination", [](std::vector<uint8_t> &c, Session &, const Surface &) {
     Put32(c.data(), QNT_TQ_DESTINATION + QNT_SURFACE_RECT_X1, 17);
   }},
  {"RectangleOutsideSource", [](std::vector<uint8_t> &c, Session &, const Surface &) {
     Put32(c.data(), QNT_TQ_SOURCE(0) + QNT_SURFACE_RECT_Y1, 99);
   }},
  {"ClipWithFill", [](std::vector<uint8_t> &c, Session &, const Surface &) {
     Put32(c.data(), QNT_TQ_CLIP_MODE, QNT_TQ_CLIP_MODE_CLIP);
     Put32(c.data(), QNT_TQ_FILL_MODE, QNT_TQ_FILL_MODE_FILL);
   }},
  {"ClipWithRaster", [](std::vector<uint8_t> &c, Session &, const Surface &) {
     Put32(c.data(), QNT_TQ_CLIP_MODE, QNT_TQ_CLIP_MODE_CLIP);
     Put32(c.data(), QNT_TQ_FILL_MODE, QNT_TQ_FILL_MODE_ROP);
   }},
  {"RouteZero", [](std::vector<uint8_t> &c, Session &, const Surface &) { Put32(c.data(), QNT_TQ_ROUTE, 0); }},
  {"UnknownFillMode", [](std::vector<uint8_t> &c, Session &, const Surface &) {
     Put32(c.data(), QNT_TQ_FILL_MODE, 3);
   }},
  {"UnknownClipMode", [](std::vector<uint8_t> &c, Session &, const Surface &) {
     Put32(c.data(), QNT_TQ_CLIP_MODE, 1);
   }},
  {"PitchTimesHeightBeyondAllocation", [](std::vector<uint8_t> &c, Session &, const Surface &) {
     // 64 pixels times 8 rows times 4 bytes is 2048 bytes, while the 16 by 8 surface fills 512.
     Put32(c.data(), QNT_TQ_DESTINATION + QNT_SURFACE_PITCH, 64);
   }},
  {"UnknownFormat", [](std::vector<uint8_t> &c, Session &, const Surface &) {
     Put32(c.data(), QNT_TQ_SOURCE(0) + QNT_SURFACE_FORMAT, 33);
   }},
  {"DescriptorNotAnAllocation", [](std::vector<uint8_t> &c, Session &, const Surface &) {
     const uint64_t bogus = 0xFFBABABAB0;
     std::memcpy(c.data() + QNT_TQ_SOURCE(0) + QNT_SURFACE_MEMDESC, &bogus, sizeof bogus);
   }},
  {"FreedDescriptor", [](std::vector<uint8_t> &c, Session &session, const Surface &) {
     // The descriptor was valid once, unlike the bogus one above. A failing ASSERT leaves this
     // lambda only, not the test that called it.
     KSXSRV_MEMDESC freed = nullptr;
     ASSERT_EQ(KSXSRVSubAllocDeviceMemMIW(1, session.general, 4096, 4096, 0, "freed", &freed), KSXSRV_OK);
     ASSERT_EQ(KSXSRVFreeDeviceMemMIW(freed), KSXSRV_OK);
     std::memcpy(c.data() + QNT_TQ_SOURCE(0) + QNT_SURFACE_MEMDESC, &freed, sizeof freed);
   }},
  {"SourceSizeDiffers", [](std::vector<uint8_t> &c, Session &, const Surface &) {
     // A 5 by 4 source still lies inside its surface, but the destination is 4 by 4 and a transfer
     // does not scale.
     Put32(c.data(), QNT_TQ_SOURCE(0) + QNT_SURFACE_RECT_X1, 5);
   }},
  {"CorruptClipWindowCount", [](std::vector<uint8_t> &c, Session &, const Surface &) {
     Put32(c.data(), QNT_TQ_CLIP_MODE, QNT_TQ_CLIP_MODE_CLIP);
     // No clip records are supplied here, so the count has to be refused before anything walks the
     // list.
     Put32(c.data(), QNT_TQ_CLIP_COUNT(0), 0xFFFFFFFF);
   }},
  {"WaitFenceNotLive", [](std::vector<uint8_t> &c, Session &, const Surface &) {
     Put32(c.data(), QNT_TQ_WAIT_FENCE, 0x7FFFFFF0);
   }},
};

class RefusedCommands : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedCommands, ReturnAnErrorWithATextAndWriteNothing)
{
  Session session;
  const Surface destination = session.NewSurface(16, 8, 89, 1);
  const Surface source = session.NewSurface(16, 8, 32, 2);
  std::vector<uint8_t> command = NewCommand(destination, {0, 0, 4, 4});
  AddSource(command, 0, source, {0, 0, 4, 4});
  GetParam().spoil(command, session, source);
  const std::vector<uint8_t> before = destination.Contents();

  testing::internal::CaptureStderr();
  // Preset so that the check below shows a refused call handing out no fence a caller might wait
  // on.
  KSXSRV_FENCE fence = KSXSRV_NO_FENCE;
  const KSXSRV_ERROR error = QNTQueueTransfer(session.transfer, command.data(), &fence, 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(error, KSXSRV_OK);
  EXPECT_EQ(fence, KSXSRV_NO_FENCE);
  EXPECT_NE(err.find("QNTQueueTransfer: refused: "), std::string::npos) << err;
  // With no fence to wait for, this pause gives a job queued by mistake time to write before the
  // contents are compared.
  KSXSRVWaitus(20000);
  EXPECT_EQ(destination.Contents(), before);
}

INSTANTIATE_TEST_SUITE_P(Transfer, RefusedCommands, testing::ValuesIn(kRefused),
                         [](const testing::TestParamInfo<RefusedCase> &info) { return info.param.name; });

TEST(TransferJobs, AFaultingSourceWritesNothingButSignalsItsFence)
{
  Session session;
  const Surface destination = session.NewSurface(8, 8, 89, 1);
  const Surface source = session.NewSurface(8, 8, 32, 2);
  std::vector<uint8_t> command = NewCommand(destination, {0, 0, 8, 8});
  AddSource(command, 0, source, {0, 0, 8, 8});
  // The fault word does not make the submission fail: the call still returns KSXSRV_OK, and the
  // fault shows in the error text and the untouched destination.
  Put32(command.data(), QNT_TQ_SOURCE(0) + QNT_SURFACE_FAULT_WORD, 1);
  const std::vector<uint8_t> before = destination.Contents();

  testing::internal::CaptureStderr();
  EXPECT_EQ(RunTransfer(session.transfer, command), KSXSRV_OK);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("the transfer faulted"), std::string::npos) << err;
  EXPECT_EQ(destination.Contents(), before);
}

TEST(TransferJobs, MemoryFreedWhileAJobPendsLivesUntilTheJobEnds)
{
  Session session;
  const Surface destination = session.NewSurface(8, 4, 89, 1);
  // Set up by hand so that the test itself frees the memory midway and the allocation has a name
  // to find in the warning.
  Surface source;
  source.width = 8, source.height = 4, source.pitch = 8, source.format = 89;
  ASSERT_EQ(KSXSRVSubAllocDeviceMemMIW(1, session.general, source.Bytes(), 64, 0, "early", &source.memory),
            KSXSRV_OK);
  void *cpu = nullptr;
  ASSERT_EQ(KSXSRVAcquireCPUMapping(source.memory, &cpu), KSXSRV_OK);
  std::memset(cpu, 0x5A, source.Bytes());
  ASSERT_EQ(KSXSRVReleaseCPUMapping(source.memory), KSXSRV_OK);
  std::vector<uint8_t> command = NewCommand(destination, {0, 0, 8, 4});
  AddSource(command, 0, source, {0, 0, 8, 4});

  KSXSRV_FENCE fence = KSXSRV_NO_FENCE;
  {
    // The delay keeps the job pending while the source is freed below; without it the copy could
    // finish first and no warning would be due.
    ScopedEnv delay("KSX_DEVSVC_JOB_DELAY_MS", "1000");
    ASSERT_EQ(QNTQueueTransfer(session.transfer, command.data(), &fence, 0), KSXSRV_OK);
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(KSXSRVFreeDeviceMemMIW(source.memory), KSXSRV_OK);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("\"early\" is freed while GPU work still uses it"), std::string::npos) << err;
  EXPECT_EQ(KSXSRVFenceWaitI(fence, 10000), KSXSRV_OK);
  EXPECT_EQ(KSXSRVFenceDestroyI(fence), KSXSRV_OK);
  // Source and destination share format 89 and the rectangle covers the whole surface, so every
  // byte arrives as 0x5A.
  EXPECT_EQ(destination.Contents(), std::vector<uint8_t>(destination.Bytes(), 0x5A));
}

TEST(TransferJobs, ConcurrentSubmissionsOnOneConnectionAllLand)
{
  Session session;
  constexpr int kThreads = 6, kRounds = 20;
  std::vector<Surface> targets;
  for (int t = 0; t < kThreads; ++t)
    targets.push_back(session.NewSurface(16, 16, 89, 100 + t));
  QNT_TRANSFER_CONTEXT shared = session.transfer;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The loop variable is captured by value since it changes while threads run. The captured
    // references stay good because the threads are joined before those objects go away.
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        std::vector<uint8_t> command = NewCommand(targets[t], {0, 0, 16, uint32_t(r % 16 + 1)});
        Put32(command.data(), QNT_TQ_FILL_MODE, QNT_TQ_FILL_MODE_FILL);
        // Colours are distinct across threads and rounds: thread 0 uses 0 to 19, thread 1 uses 20
        // to 39. A fill landing on another thread's surface or out of order therefore shows.
        Put32(command.data(), QNT_TQ_FILL_COLOUR, 0xFF000000u | uint32_t(t * kRounds + r));
        EXPECT_EQ(RunTransfer(shared, command), KSXSRV_OK);
      }
    });
  }
  for (std::thread &thread : threads)
    thread.join();
  for (int t = 0; t < kThreads; ++t) {
    // The last fill covered rows 0 to 3 (round 19); rows below keep round 15's colour.
    const uint32_t last = Convert(32, 89, 0xFF000000u | uint32_t(t * kRounds + kRounds - 1));
    // Round 15 is the last to fill all 16 rows. For thread 2 its number is 55, or 0x37, which
    // conversion moves from the low byte to give 0xFF370000.
    const uint32_t earlier = Convert(32, 89, 0xFF000000u | uint32_t(t * kRounds + 15));
    for (uint32_t y = 0; y < 16; ++y)
      EXPECT_EQ(Load(targets[t].At(5, y), 89), y < 4 ? last : earlier) << "thread " << t << " row " << y;
  }
}

}  // namespace
