// The key poll with standard input a pipe, /dev/null and a pseudo-terminal, each in a
// child process whose exit status carries the results.
#include <gtest/gtest.h>

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "run_program.h"
#include "srv_unittest_utils.h"

using ksxtest::RunFunction;
using ksxtest::RunOptions;
using ksxtest::RunResult;

namespace {

RunResult PollPipe(const std::string &typed, uint32_t (*poll)())
{
  RunOptions options;
  options.stdinPipe = true;
  options.stdinData = typed;
  return RunFunction([poll] { return int(poll()); }, options);
}

TEST(KeyPoll, APipedMatchingKeyIsSeen)
{
  EXPECT_EQ(PollPipe("x", [] { return ramk_key_pressed('x'); }).status, 1);
}

TEST(KeyPoll, OnlyTheLowByteOfTheKeyCounts)
{
  EXPECT_EQ(PollPipe("x", [] { return ramk_key_pressed(0x100 | 'x'); }).status, 1);
}

TEST(KeyPoll, ADifferentKeyIsConsumedAndGivesZero)
{
  // First poll reads 'y' (0), second reads 'x' (1), third finds nothing (0).
  const RunResult r = PollPipe("yx", [] {
    return ramk_key_pressed('x') | ramk_key_pressed('x') << 1 | ramk_key_pressed('x') << 2;
  });
  EXPECT_EQ(r.status, 2);
}

TEST(KeyPoll, NothingTypedGivesZeroAtOnce)
{
  EXPECT_EQ(PollPipe("", [] { return ramk_key_pressed('x') + 10; }).status, 10);
  // /dev/null: no terminal and no byte count.
  EXPECT_EQ(RunFunction([] { return int(ramk_key_pressed('x')) + 10; }).status, 10);
}

TEST(KeyPoll, OnATerminalReadsTheKeyAndRestoresTheSettings)
{
  const RunResult r = RunFunction([] {
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0 || dup2(slave, 0) < 0)
      return 100;
    struct termios before;
    tcgetattr(0, &before);
    int result = int(ramk_key_pressed('q'));  // nothing typed yet
    if (write(master, "zq", 2) != 2)
      return 101;
    // The terminal echoes what its input queue took: once both bytes come back, they wait.
    char echo[2];
    for (size_t got = 0; got < sizeof echo;) {
      const ssize_t n = read(master, echo + got, sizeof echo - got);
      if (n <= 0)
        return 103;
      got += size_t(n);
    }
    result |= int(ramk_key_pressed('q')) << 1;  // 'z' is consumed
    result |= int(ramk_key_pressed('q')) << 2;
    struct termios after;
    tcgetattr(0, &after);
    if ((after.c_lflag & (ECHO | ICANON)) != (before.c_lflag & (ECHO | ICANON)))
      return 102;
    return result;
  });
  EXPECT_EQ(r.status, 4);
}

}  // namespace
