// Write cursors: alignment, device addresses and bounds.
#include <unistd.h>

#include "frame_buffers.h"

// SkipTo must always advance, so 32 by 16 gives 48, while Align16 leaves an offset that is already
// a multiple of 16 where it is.
TEST(QttBuffer, SkipToMovesToTheNextBoundaryEvenFromOne)
{
  FrameBuffers f;
  QTT_BUFFER &b = f[QTT_PPP_STATE];
  const struct { uint32_t from, alignment, to; } cases[] = {
      {32, 16, 48}, {33, 16, 48}, {0, 16, 16}, {4, 4, 8}, {5, 4, 8}};
  for (const auto &c : cases) {
    b.writeOffset = c.from;
    qtt_BufferSkipTo(&b, c.alignment);
    EXPECT_EQ(qtt_BufferGetOffset(&b), c.to) << c.from << " by " << c.alignment;
  }
  const struct { uint32_t from, to; } aligned[] = {{32, 32}, {33, 48}, {0, 0}, {47, 48}};
  for (const auto &c : aligned) {
    b.writeOffset = c.from;
    qtt_BufferAlign16(&b);
    EXPECT_EQ(qtt_BufferGetOffset(&b), c.to) << c.from;
  }
}

TEST(QttBuffer, DevAddrIsHeapRelativeForPDSBuffersOnly)
{
  FrameBuffers f;
  QTT_BUFFER &pds = f[QTT_FRAGMENT_PDS];
  QTT_BUFFER &vdm = f[QTT_VDM_CONTROL_STREAM];
  // Equal offsets leave the heap base as the only difference in how the two addresses are formed.
  pds.writeOffset = vdm.writeOffset = 20;
  uint64_t a, b;
  qtt_BufferDevAddr(&pds, &a);
  qtt_BufferDevAddr(&vdm, &b);
  // With a base of 0 the relative and the full address would be equal, and the test would prove
  // nothing.
  ASSERT_NE(pds.heapBase, 0u);
  EXPECT_EQ(a, pds.memDesc->devVAddr + 20 - pds.heapBase);
  EXPECT_LT(a, pds.memDesc->devVAddr);
  EXPECT_EQ(b, vdm.memDesc->devVAddr + 20);
}

TEST(QttBuffer, WritesCommitsMarksAndResets)
{
  FrameBuffers f;
  QTT_BUFFER &b = f[QTT_VERTEX_DATA];
  qtt_BufferWriteU32(&b, 0xA1B2C3D4u);
  qtt_BufferWriteFloat(&b, 1.5f);
  EXPECT_EQ(f.Word(QTT_VERTEX_DATA, 0), 0xA1B2C3D4u);
  float v;
  std::memcpy(&v, b.cpuAddr + 4, 4);
  EXPECT_EQ(v, 1.5f);
  // Two four-byte writes have moved the cursor to 8, and the mark makes that the new start.
  qtt_BufferMark(&b);
  EXPECT_EQ(qtt_BufferGetStart(&b), 8u);
  uint8_t *p = static_cast<uint8_t *>(qtt_BufferCPUPointer(&b, 12));
  EXPECT_EQ(p, b.cpuAddr + 8);
  // The commit advances by the distance between its two pointers, so 8 plus 12 gives 20.
  qtt_BufferCommit(&b, p + 12, p);
  EXPECT_EQ(qtt_BufferGetOffset(&b), 20u);
  qtt_BufferReset(&b);
  EXPECT_EQ(qtt_BufferGetStart(&b), 0u);
  EXPECT_EQ(qtt_BufferGetOffset(&b), 0u);
}

TEST(QttBufferDeathTest, WritePastTheAllocationNamesTheBuffer)
{
  // Starting at byte 1022, the word would end at 1026 and the other two at 1030, and the pattern
  // below accepts both.
  const struct { const char *name; void (*write)(QTT_BUFFER *); } cases[] = {
      {"word", [](QTT_BUFFER *b) { qtt_BufferWriteU32(b, 1); }},
      {"bytes", [](QTT_BUFFER *b) { uint8_t x[8] = {}; qtt_BufferWriteBytes(b, x, 8, 8); }},
      {"pointer", [](QTT_BUFFER *b) { qtt_BufferCPUPointer(b, 8); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The statement runs in a child process whose standard error alone is matched, so standard
    // output is sent there first. "QTT buf 1" and 1024 come from FrameBuffers: the vertex PDS
    // buffer's index and its default size.
    EXPECT_DEATH(
        {
          dup2(2, 1);   // the error exit reports on stdout
          FrameBuffers f;
          QTT_BUFFER &b = f[QTT_VERTEX_PDS];
          b.writeOffset = 1024 - 4;
          qtt_BufferWriteU32(&b, 7);   // the last word fits
          b.writeOffset = 1024 - 2;
          c.write(&b);
        },
        "QTT buf 1: writing up to byte 10[0-9]+ of a 1024-byte buffer\n"
        "qtt_BufferOverflow: unittests/services/external/qnt_triangle_test/qtt_buffer.c:[0-9]+ ERROR EXIT");
  }
}
