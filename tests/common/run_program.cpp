/*
 * Forks a child, points its three standard streams at a pipe or files, runs a callable in it and
 * polls until it ends or the time-out kills it. Run does this work; RunProgram hands it a callable
 * that calls execv, RunFunction one that calls the given body and exits with its result. Output
 * goes to files rather than pipes, so a child that writes much does not block on a parent that is
 * only polling.
 */
#include "run_program.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ksxtest {
namespace {

std::string ReadWhole(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Files for the child's streams, removed afterwards.
class StreamFiles {
public:
  StreamFiles()
  {
    char pattern[] = "/tmp/ksx_run_XXXXXX";
    if (mkdtemp(pattern) == nullptr)
      throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
  }
  ~StreamFiles()
  {
    std::remove(Out().c_str());
    std::remove(Err().c_str());
    rmdir(dir_.c_str());
  }
  std::string Out() const { return dir_ + "/out"; }
  std::string Err() const { return dir_ + "/err"; }

private:
  std::string dir_;
};

RunResult Run(const std::function<void()> &child, const RunOptions &options)
{
  StreamFiles streams;
  const std::string outPath = options.stdoutPath.empty() ? streams.Out() : options.stdoutPath;
  const std::string errPath = streams.Err();

  // The payload is in the pipe before the child starts, so it never polls an empty
  // pipe by chance; a small payload fits the pipe's buffer.
  int pipeFds[2] = {-1, -1};
  if (options.stdinPipe) {
    if (pipe(pipeFds) != 0)
      throw std::runtime_error("pipe failed");
    if (!options.stdinData.empty() &&
        write(pipeFds[1], options.stdinData.data(), options.stdinData.size()) < 0)
      throw std::runtime_error("write to pipe failed");
    close(pipeFds[1]);
  }

  // Text still buffered here would be copied by the fork and written a second time when the child
  // flushes.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0)
    throw std::runtime_error("fork failed");
  if (pid == 0) {
    int in = options.stdinPipe ? pipeFds[0] : open("/dev/null", O_RDONLY);
    // Opened before the chdir below, so a relative stdoutPath is taken from the caller's
    // directory.
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
      _exit(127);
    // putenv keeps the pointer instead of copying, which works because options outlives child().
    for (const std::string &entry : options.env)
      putenv(const_cast<char *>(entry.c_str()));
    if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0)
      _exit(127);
    child();
    // Reached when execv fails. _exit skips destructors, so the child does not delete the stream
    // files the parent is about to read.
    _exit(127);
  }

  if (options.stdinPipe)
    close(pipeFds[0]);

  RunResult result;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration<double>(options.timeoutSeconds);
  int wstatus = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &wstatus, WNOHANG);
    if (done == pid)
      break;
    if (done < 0 && errno != EINTR)
      throw std::runtime_error("waitpid failed");
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Reaps the killed child, so no zombie stays behind. Status and signal keep -1 and 0, as the
      // checks below skip a timed-out run.
      waitpid(pid, &wstatus, 0);
      result.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!result.timedOut && WIFEXITED(wstatus))
    result.status = WEXITSTATUS(wstatus);
  if (!result.timedOut && WIFSIGNALED(wstatus))
    result.signal = WTERMSIG(wstatus);
  if (options.stdoutPath.empty())
    result.out = ReadWhole(outPath);
  result.err = ReadWhole(errPath);
  return result;
}

}  // namespace

RunResult RunProgram(const std::string &program, const std::vector<std::string> &args,
                     const RunOptions &options)
{
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  return Run(
      [&] {
        std::vector<char *> argv;
        for (std::string &w : words)
          argv.push_back(const_cast<char *>(w.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
      },
      options);
}

RunResult RunFunction(const std::function<int()> &body, const RunOptions &options)
{
  return Run(
      [&] {
        const int status = body();
        // _exit does not flush stdio, so pending output would be lost without this. Only the low 8
        // bits of the status reach the parent: 256 arrives as 0.
        std::fflush(nullptr);
        _exit(status);
      },
      options);
}

}  // namespace ksxtest
