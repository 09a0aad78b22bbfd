// The kick record: every value at its offset, every other byte 0, and its wait fence.
#include <cstring>
#include <map>
#include <vector>

#include "frame_buffers.h"
#include "services_session.h"

namespace {

// Checks the bytes that qtt_SetupTAKick writes into a zeroed kick record from a 3D state, a set of
// inputs and the writer flags. The sample functions supply recognisable values, which the tests
// adjust before calling the writer and reading fields back at fixed offsets. The last test uses a
// services session for a real fence, since merging fences needs a live one.
QTT_3D_STATE SampleState()
{
  QTT_3D_STATE s{};
  s.word0 = 0x1003F800000ull;
  s.word300000000 = 0x300000000ull;
  s.stateUpdatePDS = 0x1110;
  s.pixelEventCode = 0x2220;
  s.pixelEventData = 0x3330;
  s.pixelEventDataSize = 0x202;
  // The pattern fills the upper half and the index the lowest digit, so both a write of only four
  // bytes and two swapped words are noticed.
  for (int i = 0; i < 3; i++) s.pbeState[i] = 0xA0A0A0A000000000ull + i;
  for (int i = 0; i < 4; i++) s.background[i] = 0xB0B0B0B000000000ull + i;
  return s;
}

QTT_KICK_INPUTS SampleInputs()
{
  QTT_KICK_INPUTS in{};
  in.renderContext = 0xC0C0C0C0C0ull;
  in.renderTarget = 0xD0D0D0D0D0ull;
  in.perThreadRecord = 0xE0E0E0E0E0ull;
  in.vdmStart = 0x100004000ull;
  in.frameNumber = 7;
  // A frame of a single kick, which gives flags 35.
  in.firstKick = in.lastKick = 1;
  in.maxPending3D = 2;
  // Has to be set explicitly: "no fence" is -1, seen as 0xFFFFFFFF in the record, and not the 0
  // that the initialiser leaves.
  in.presentFence = KSXSRV_NO_FENCE;
  return in;
}

}  // namespace

TEST(QttKickSetup, ValuesAtTheirOffsetsAndEveryOtherByteZero)
{
  std::vector<uint8_t> record(QTT_KICK_RECORD_SIZE, 0);
  const QTT_3D_STATE state = SampleState();
  const QTT_KICK_INPUTS in = SampleInputs();
  const QTT_WRITER_FLAGS flags{0, 0};
  EXPECT_EQ(qtt_SetupTAKick(record.data(), &in, &state, &flags), KSXSRV_NO_FENCE);

  // Maps each offset to its width in bytes and its value. word0 shows up as two halves:
  // 0x1003F800000 gives 0x3F800000 at 644 and 0x100 at 648. The 3 at 640 is the upper half of
  // 0x300000000.
  std::map<uint32_t, std::pair<int, uint64_t>> expect = {
      {0, {4, 7}}, {4, {4, 35}}, {12, {4, 7}}, {16, {8, 0x100004000ull}}, {24, {8, 0x1110}},
      {40, {8, 0x2220}}, {48, {8, 0x3330}}, {64, {4, 0x202}}, {472, {4, 128}},
      {640, {4, 3}}, {644, {4, 0x3F800000}}, {648, {4, 0x100}}, {656, {4, 0x20000}},
      {704, {4, 32}}, {728, {4, 4}}, {2304, {8, 0xC0C0C0C0C0ull}}, {2312, {8, 0xD0D0D0D0D0ull}},
      {2320, {8, 0xE0E0E0E0E0ull}}, {2360, {4, 2}}, {2364, {4, 0xFFFFFFFFu}}};
  for (int i = 0; i < 3; i++) expect[72 + 8 * i] = {8, state.pbeState[i]};
  for (int i = 0; i < 4; i++) expect[528 + 8 * i] = {8, state.background[i]};
  std::vector<bool> covered(record.size(), false);
  for (const auto &[offset, field] : expect) {
    // Cleared first, because a four-byte field fills only the low half on a little-endian host.
    uint64_t value = 0;
    std::memcpy(&value, record.data() + offset, field.first);
    EXPECT_EQ(value, field.second) << "offset " << offset;
    for (int b = 0; b < field.first; b++) covered[offset + b] = true;
  }
  // Bytes outside the table must have kept the zero they started with, so a new field in the
  // record needs a new row above.
  for (size_t i = 0; i < record.size(); i++)
    if (!covered[i]) {
      EXPECT_EQ(record[i], 0) << "byte " << i;
    }
}

TEST(QttKickSetup, FlagsByPositionAndTheVdmLockup)
{
  // The flags are not a sum of parts: first alone gives 3 and last alone 48, but both together
  // give 35, not 51.
  const struct { uint32_t first, last, flags; } cases[] = {{1, 1, 35}, {1, 0, 3}, {0, 1, 48}, {0, 0, 2}};
  for (const auto &c : cases) {
    std::vector<uint8_t> record(QTT_KICK_RECORD_SIZE, 0);
    const QTT_3D_STATE state = SampleState();
    QTT_KICK_INPUTS in = SampleInputs();
    in.firstKick = c.first;
    in.lastKick = c.last;
    const QTT_WRITER_FLAGS flags{0, QTT_HWR_VDM};
    qtt_SetupTAKick(record.data(), &in, &state, &flags);
    uint32_t word;
    std::memcpy(&word, record.data() + 4, 4);
    EXPECT_EQ(word, c.flags) << c.first << c.last;
    uint64_t vdm;
    std::memcpy(&vdm, record.data() + 16, 8);
    // A due VDM lockup replaces the start address with the dummy one at every position in the
    // frame, while the flags stay as they are.
    EXPECT_EQ(vdm, QTT_DUMMY_DEV_ADDR);
  }
}

TEST(QttKickSetup, PresentFenceIsMergedOnlyWithSync)
{
  svctest::Session session;   // a fill gives a real fence to present with
  const svctest::Surface target = session.NewSurface(4, 4, 90, 1);
  std::vector<uint8_t> command = svctest::NewCommand(target, {0, 0, 4, 4});
  svctest::Put32(command.data(), QNT_TQ_FILL_MODE, QNT_TQ_FILL_MODE_FILL);
  KSXSRV_FENCE present = KSXSRV_NO_FENCE;
  ASSERT_EQ(QNTQueueTransfer(session.transfer, command.data(), &present, 0), KSXSRV_OK);
  ASSERT_NE(present, KSXSRV_NO_FENCE);
  const QTT_3D_STATE state = SampleState();
  const QTT_WRITER_FLAGS flags{0, 0};
  for (uint32_t useSync : {0u, 1u}) {
    std::vector<uint8_t> record(QTT_KICK_RECORD_SIZE, 0);
    QTT_KICK_INPUTS in = SampleInputs();
    in.presentFence = present;
    in.useSync = useSync;
    // With sync on, the returned fence is a new one that the caller must destroy. With sync off,
    // the present fence is ignored even though it is set.
    const KSXSRV_FENCE wait = qtt_SetupTAKick(record.data(), &in, &state, &flags);
    int32_t word;
    std::memcpy(&word, record.data() + 2364, 4);
    EXPECT_EQ(word, wait);
    if (useSync) {
      EXPECT_NE(wait, KSXSRV_NO_FENCE);
      EXPECT_NE(wait, present);
      EXPECT_EQ(KSXSRVFenceDestroyI(wait), KSXSRV_OK);
    } else {
      EXPECT_EQ(wait, KSXSRV_NO_FENCE);
    }
  }
  // Still valid after both rounds, so the merge has not consumed the caller's fence.
  EXPECT_EQ(KSXSRVFenceDestroyI(present), KSXSRV_OK);
}
