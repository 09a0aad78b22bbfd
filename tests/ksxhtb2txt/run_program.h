// Runs the built ksxhtb2txt with chosen standard streams and a time-out.
#pragma once

#include <string>
#include <vector>

namespace htbtest {

struct RunOptions {
  std::string stdinData;       // fed through a pipe when `stdinPipe` is set
  bool stdinPipe = false;
  std::string stdoutPath;      // a file to write standard output to instead of capturing it
  double timeoutSeconds = 20;
};

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;        // exit status, or -1 when killed
  bool timedOut = false;
};

RunResult RunProgram(const std::vector<std::string> &args, const RunOptions &options = {});

}  // namespace htbtest
