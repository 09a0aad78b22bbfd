// qnt_triangle_test_offscreen on four render threads sharing one display buffer: each
// thread's cell holds the reference frame, and nothing is left alive. The threads write the
// words they share: the last acquired surface every frame, the no-wait flag on their last
// frame ("-ser 3") and the error flag on a reset. Under ThreadSanitizer a race among them
// ends the program with a report and a non-zero status.
#include "triangle_program.h"

TEST(QttThreads, FourCellsOfOneBufferEachHoldTheReferenceFrame)
{
  const qtt::ScratchDirectory scratch(qtt::ScratchPath("threads"));
  const std::string &dir = scratch.path;
  // The second kick of the run, a first or second frame of some thread, is reset.
  const ksxtest::RunResult r = qtt::Run({"-mt", "2", "2", "-nb", "1", "-f", "3", "-fpr", "4", "-dmp", "-opr", "-ser", "3"},
                                        {"KSX_DEVSVC_RESET_REASON=3:2"}, dir, 300);
  ASSERT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(qtt::CountLines(r.out, "qtt_DrawTriangles: Render Context has been reset on frame "), 1u) << r.out;
  EXPECT_EQ(r.err.find("ThreadSanitizer"), std::string::npos) << r.err;
  for (const char *cell : {"(0, 0) Total time", "(0, 1) Total time", "(1, 0) Total time", "(1, 1) Total time"})
    EXPECT_NE(r.out.find(cell), std::string::npos) << cell;
  qtt::Image image;
  ASSERT_TRUE(qtt::ReadPPM(dir + "/qnt_triangle_test.ppm", image));
  qtt::Frame f;
  f.width = 384;  // 800 / 2, in whole multiples of 32
  f.height = 300;
  f.fpr = 4;
  f.counter = 2;
  for (uint32_t cy = 0; cy < 2; ++cy)
    for (uint32_t cx = 0; cx < 2; ++cx) {
      SCOPED_TRACE("cell " + std::to_string(cx) + ", " + std::to_string(cy));
      qtt::ExpectCell(image, cx * 384, cy * 300, f);
    }
}
