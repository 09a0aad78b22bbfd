// Runs a program, or a function in a child process, with chosen standard streams and a
// time-out, and collects its output and how it ended. Shared by the tests of several
// folders.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ksxtest {

struct RunOptions {
  std::string stdinData;          // fed through a pipe when `stdinPipe` is set
  bool stdinPipe = false;         // otherwise standard input is /dev/null
  std::string stdoutPath;         // a file to write standard output to instead of capturing it
  std::vector<std::string> env;   // NAME=VALUE entries set in the child
  std::string workingDirectory;   // empty: the caller's
  double timeoutSeconds = 20;
};

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;        // exit status, or -1 when it did not exit
  int signal = 0;         // the signal that ended it, or 0
  bool timedOut = false;
};

RunResult RunProgram(const std::string &program, const std::vector<std::string> &args,
                     const RunOptions &options = {});

// Runs `body` in a forked child whose exit status is its result.
RunResult RunFunction(const std::function<int()> &body, const RunOptions &options = {});

}  // namespace ksxtest
