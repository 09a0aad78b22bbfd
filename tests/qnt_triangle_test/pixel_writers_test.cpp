// The pixel-side writers: end-of-tile and pixel-event programs, surface image words, the
#include "pds_program.h"
// background shader through the compiler stand-in and the triangle's pixel programs.
#include <unistd.h>

#include <cstdlib>

#include "frame_buffers.h"
#include "pbe_state.h"

namespace {

// Runs the pixel-side writers on fresh FrameBuffers and checks the words they leave in the
// fragment code and PDS buffers and in the state structures. The tests move a buffer's writeOffset
// beforehand to show where each program is aligned, then compare addresses with Pds and f.Addr.
// This target, 40 x 24 in format 90 with a stride of 64, lies in the vertex data buffer, so its
// address is a real one. The two void helpers run only inside death tests.
QTT_TARGET Target(FrameBuffers &f)
{
  return QTT_TARGET{f.Addr(QTT_VERTEX_DATA), 64, 40, 24, 90, 0};
}

// PDS addresses in the state words are relative to the heap base, not full device addresses.
// Subtracting Pds(f, 0) from such an address gives back the offset in the buffer.
uint64_t Pds(FrameBuffers &f, uint32_t offset)
{
  const QTT_BUFFER &b = f[QTT_FRAGMENT_PDS];
  return b.memDesc->devVAddr + offset - b.heapBase;
}

// Called only inside EXPECT_DEATH, so the redirected stdout and the environment switch end with
// the child process. The redirect is needed because death tests match stderr.
void CompileBackgroundWithTheSwitchOn()
{
  dup2(2, 1);   // the error exit reports on stdout
  setenv("KSX_VBK_FAIL_COMPILE", "1", 1);
  FrameBuffers f;
  const QTT_TARGET target = Target(f);
  QTT_3D_STATE state{};
  const QTT_WRITER_FLAGS flags{0, 0};
  qtt_WriteBackgroundPixelShader(&f.set, &target, &state, &flags);
}

// Shade models 0 and 1 are the ones tested as valid, so 2 is the first value past them.
void WriteTriangleWithShadeModel2()
{
  dup2(2, 1);
  FrameBuffers f;
  uint32_t program[6];
  const QTT_WRITER_FLAGS flags{0, 0};
  qtt_WritePrimaryPixelCode(&f.set, 2, program, &flags);
}

}  // namespace

TEST(QttPixelWriters, SurfaceImageWordsCarryPitchHeightAndAddress)
{
  uint64_t w[3];
  qtt_PackSurfaceImageWords(300, 200, 90, 0x1234567890ull, w);
  EXPECT_EQ(w[0], 0x2240000000000ull);
  // Sizes are stored minus one: height 200 as 199 and pitch 300 as 299.
  EXPECT_EQ((w[1] >> 48) & 0x3FFF, 199u);
  EXPECT_EQ((w[1] >> 34) & 0x3FFF, 299u);
  EXPECT_EQ(w[1] & 4, 4u);
  EXPECT_EQ(w[2] & 0x7FFF, 299u);
  // The address is stored in units of four bytes, so its two lowest bits are lost: 0x1234567890
  // becomes 0x48D159E24.
  EXPECT_EQ((w[2] >> 16) & 0x3FFFFFFFFFull, 0x1234567890ull >> 2);
  EXPECT_EQ(w[2] >> 60, 1u);
}

TEST(QttPixelWriters, EndOfTileAndPixelEventPrograms)
{
  const struct { const char *name; uint32_t due; } cases[] = {
      {"plain", 0}, {"pbe", QTT_HWR_PBE}, {"ps", QTT_HWR_PS}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    FrameBuffers f;
    // An offset off the boundary forces the writer to align: from 4 the code must move up to 16.
    f[QTT_FRAGMENT_PDS].writeOffset = 4;
    const QTT_TARGET target = Target(f);
    QTT_PIXEL_EVENT event{};
    QTT_3D_STATE state{};
    const QTT_WRITER_FLAGS flags{0, c.due};
    // The order matters: event carries the results of this call into the next, which places the
    // DOUTU word in its data segment.
    qtt_WriteEOTProgram(&f.set, &target, &event, &state, &flags);
    qtt_WritePixelEventProgram(&f.set, &event, &state, &flags);

    // The PBE words are those of the target, or of the dummy surface when "pbe" is due.
    PBESurfaceDesc s{};
    s.pixelFormat = 90;
    s.narrowChannelFlag = 1;
    s.address = c.due == QTT_HWR_PBE ? QTT_DUMMY_DEV_ADDR : target.address;
    s.stride = 64;
    s.width = 40;
    s.height = 24;
    PBERenderDesc r{};
    // The limits are inclusive, so width 40 and height 24 give 39 and 23.
    r.xMax = 39;
    r.yMax = 23;
    uint32_t emit[2];
    uint64_t words[3];
    PackPBEState(&s, &r, emit, words);
    for (int i = 0; i < 3; i++)
      EXPECT_EQ(state.pbeState[i], words[i]) << i;
    EXPECT_EQ(event.emitWord, uint64_t(emit[1]) << 32 | emit[0]);
    EXPECT_EQ(f.Word(QTT_FRAGMENT_CODE, 0), 0xc280a046u);
    // A due "ps" lockup swaps the code address for the dummy one. Only the low 32 bits are
    // compared, without the two lowest, which are not part of the address.
    const uint32_t eot = c.due == QTT_HWR_PS ? uint32_t(QTT_DUMMY_DEV_ADDR) : uint32_t(f.Addr(QTT_FRAGMENT_CODE));
    EXPECT_EQ(uint32_t(event.doutuWord) & ~3u, eot & ~3u);

    // Code from the next boundary, data from the one after it, the DOUTU word in the data.
    EXPECT_EQ(state.pixelEventCode, Pds(f, 16));
    EXPECT_EQ(state.pixelEventData % 16, Pds(f, 0) % 16);
    EXPECT_GT(state.pixelEventData, state.pixelEventCode);
    const uint32_t data = uint32_t(state.pixelEventData - Pds(f, 0));
    EXPECT_EQ(f.Word(QTT_FRAGMENT_PDS, data), uint32_t(event.doutuWord));
    // Seven words rounded up to units of four: (5 + 2 + 3) / 4 = 2, and with the flag 0x202.
    EXPECT_EQ(state.pixelEventDataSize, ((5u + 2 + 3) / 4) | 0x200u);
  }
}

TEST(QttPixelWriters, BackgroundShaderCompilesAndFillsTheBackgroundWords)
{
  FrameBuffers f;
  // Both offsets are off a 16-byte boundary, 8 and 12, so both programs have to start at 16.
  f[QTT_FRAGMENT_PDS].writeOffset = 8;
  f[QTT_FRAGMENT_CODE].writeOffset = 12;
  const QTT_TARGET target = Target(f);
  QTT_3D_STATE state{};
  const QTT_WRITER_FLAGS flags{0, 0};
  qtt_WriteBackgroundPixelShader(&f.set, &target, &state, &flags);

  // The compiled code sits at the code buffer's next boundary, in the compiler's format.
  EXPECT_EQ(std::memcmp(f[QTT_FRAGMENT_CODE].cpuAddr + 16, "QLC1", 4), 0);
  const uint64_t shader = Pds(f, 16);
  EXPECT_EQ(state.background[0] & 0xFFFFFFFFu, uint32_t(shader));
  // The upper bits, from bit 36, hold an address in units of 16 bytes, hence the shift and the
  // multiplication.
  const uint64_t loadCode = (state.background[0] >> 36) * 16;
  const uint64_t loadData = (state.background[1] >> 36) * 16;
  EXPECT_EQ(loadCode, shader + 48) << "the 36-byte shader start, then the next boundary";
  EXPECT_GT(loadData, loadCode);
  EXPECT_EQ(state.background[2], 0u);
  EXPECT_EQ(state.background[3] >> 48, 0x80u);
  // The constant load reads the state block: image words 0, zero, 1 and 2.
  uint64_t image[3];
  // The first argument is the stride, 64, not the width of 40.
  qtt_PackSurfaceImageWords(64, 24, 90, target.address, image);
  const uint32_t dataOffset = uint32_t(loadData - Pds(f, 0));
  bool found = false;
  // The place of the state block is not fixed, so the code buffer is searched at each 16-byte step
  // from 16. The bound keeps the 32-byte read within what was written.
  for (uint32_t o = 16; o + 32 <= qtt_BufferGetOffset(&f[QTT_FRAGMENT_CODE]); o += 16) {
    uint64_t block[4];
    std::memcpy(block, f[QTT_FRAGMENT_CODE].cpuAddr + o, 32);
    if (block[0] == image[0] && block[1] == 0 && block[2] == image[1] && block[3] == image[2]) {
      found = true;
      // The first data word of the constant load must be the low half of the address where the
      // block was found.
      EXPECT_EQ(f.Word(QTT_FRAGMENT_PDS, dataOffset), uint32_t(f.Addr(QTT_FRAGMENT_CODE, o)));
    }
  }
  // Without this, a block that was never found would skip the address check and the test would
  // pass.
  EXPECT_TRUE(found);
  EXPECT_EQ(state.word0, 0x1003F800000ull);
  EXPECT_EQ(state.word300000000, 0x300000000ull);
}

TEST(QttPixelWritersDeathTest, FailedBackgroundCompileTakesTheErrorExit)
{
  // The exit line names write_background_shader, the function that stopped, rather than the one
  // called here. Compile failure is forced by the switch set in the helper.
  EXPECT_DEATH(CompileBackgroundWithTheSwitchOn(),
      "Failed to compile the background pixel shader \\(pixel format [0-9]+\\)\n"
      "write_background_shader: unittests/services/external/qnt_triangle_test/qtt_pixel_writers.c:[0-9]+ ERROR EXIT");
}

TEST(QttPixelWriters, TrianglePixelProgramsByShadeModel)
{
  const struct { uint32_t shade, iterator; } cases[] = {{0, 0xC0000u}, {1, 0x30C0000u}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.shade);
    FrameBuffers f;
    // 16 is already a multiple of 16, yet the program is expected at 32, so this writer aligns
    // more coarsely than the ones above.
    f[QTT_FRAGMENT_PDS].writeOffset = 16;
    uint32_t program[6];
    const QTT_WRITER_FLAGS flags{0, 0};
    qtt_WritePrimaryPixelCode(&f.set, c.shade, program, &flags);
    EXPECT_EQ(program[0], uint32_t(Pds(f, 32)));
    EXPECT_EQ(program[2], 0x410u);
    // program[0] points at the shader start and program[4] at the iterator words 48 bytes further
    // on, at offset 80. The shade model changes only the first of those words.
    EXPECT_EQ(program[4], uint32_t(Pds(f, 32 + 48)));
    EXPECT_EQ(f.Word(QTT_FRAGMENT_PDS, 32 + 48), c.iterator);
    EXPECT_EQ(f.Word(QTT_FRAGMENT_PDS, 32 + 48 + 4), 0x80000000u);
    EXPECT_EQ(qtt_BufferGetOffset(&f[QTT_FRAGMENT_CODE]), 72u);
    EXPECT_EQ(f.Word(QTT_FRAGMENT_CODE, 0), 0x00788004u);
    // The shader start's DOUTU word carries the code address and 5 temporaries.
    uint64_t doutu;
    // The expected 64-bit word is built with the same encoder and compared in halves, the low one
    // at offset 32 and the high one at 36.
    PDSEncodeDOUTU(&doutu, f.Addr(QTT_FRAGMENT_CODE), 5, 0, 0);
    EXPECT_EQ(f.Word(QTT_FRAGMENT_PDS, 32), uint32_t(doutu));
    EXPECT_EQ(f.Word(QTT_FRAGMENT_PDS, 36), uint32_t(doutu >> 32));
  }
  EXPECT_DEATH(WriteTriangleWithShadeModel2(),
      "Invalid shade model specified: 2\n"
      "qtt_WritePrimaryPixelCode: unittests/services/external/qnt_triangle_test/qtt_pixel_writers.c:[0-9]+ ERROR EXIT");
}
