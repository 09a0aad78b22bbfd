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

// A grid of render threads drawing into one display buffer runs to the end, and each cell
// of the dumped surface holds its thread's last frame.
struct GridRun {
  const char *name;
  uint32_t columns, rows, frames;
  std::vector<std::string> extraArgs, env;
};

void ExpectGridRunsToTheEnd(const GridRun &run)
{
  const qtt::ScratchDirectory scratch(qtt::ScratchPath(run.name));
  std::vector<std::string> args = {"-nb", "1", "-mt", std::to_string(run.columns), std::to_string(run.rows), "-f",
                                   std::to_string(run.frames), "-dmp"};
  args.insert(args.end(), run.extraArgs.begin(), run.extraArgs.end());
  const ksxtest::RunResult r = qtt::Run(args, run.env, scratch.path, 300);
  ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0) << r.err;
  EXPECT_EQ(r.err.find("ThreadSanitizer"), std::string::npos) << r.err;
  qtt::Image image;
  ASSERT_TRUE(qtt::ReadPPM(scratch.path + "/qnt_triangle_test.ppm", image));
  qtt::Frame f;
  f.width = 800 / run.columns / 32 * 32;
  f.height = 600 / run.rows;
  f.counter = run.frames - 1;
  // Each thread's closing lines come with the output preamble only.
  const bool preamble = std::find(args.begin(), args.end(), "-opr") != args.end();
  for (uint32_t cy = 0; cy < run.rows; ++cy)
    for (uint32_t cx = 0; cx < run.columns; ++cx) {
      SCOPED_TRACE("cell " + std::to_string(cx) + ", " + std::to_string(cy));
      if (preamble) {
        EXPECT_NE(r.out.find("(" + std::to_string(cx) + ", " + std::to_string(cy) + ") Total time"), std::string::npos);
      }
      qtt::ExpectCell(image, cx * f.width, cy * f.height, f);
    }
}

// Thread (0, 0) presents the buffer that the other thread keeps drawing into: each present
// waits for the work queued before it, not for a moment when nobody draws, which with every
// job delayed never comes while the other thread runs (over 10 s here).
TEST(QttThreads, PresentingThreadIsNotStarvedByAnotherThreadsDrawing)
{
  ExpectGridRunsToTheEnd({"starve", 2, 1, 600, {"-opr"}, {"KSX_DEVSVC_JOB_DELAY_MS=20"}});
}

// Twenty-four threads keep drawing into the buffer that thread (0, 0) presents; under
// ThreadSanitizer's pace 60 frames kept it from its first present for over 10 s.
TEST(QttThreads, TwentyFiveThreadsOnOneBufferRunToTheEnd)
{
  ExpectGridRunsToTheEnd({"grid5x5", 5, 5, 60, {}, {}});
}
