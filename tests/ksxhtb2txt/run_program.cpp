/*
 * Runs the program under test as a child process and collects its exit status and output. Both
 * output streams go to files, not pipes, so a child that prints a lot cannot block on a full pipe
 * while the parent only waits. The parent polls for the child's end until a deadline and reads the
 * files once the child has been reaped.
 */
#include "run_program.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "trace_words.h"

namespace htbtest {

RunResult RunProgram(const std::vector<std::string> &args, const RunOptions &options)
{
  TempDir streams;
  const std::string outPath = options.stdoutPath.empty() ? streams.File("out") : options.stdoutPath;
  const std::string errPath = streams.File("err");

  int pipeFds[2] = {-1, -1};
  if (options.stdinPipe && pipe(pipeFds) != 0)
    throw std::runtime_error("pipe failed");

  std::vector<char *> argv;
  const std::string program = KSXHTB2TXT_PATH;
  argv.push_back(const_cast<char *>(program.c_str()));
  for (const std::string &a : args)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0)
    throw std::runtime_error("fork failed");
  if (pid == 0) {
    int in = options.stdinPipe ? pipeFds[0] : open("/dev/null", O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
      _exit(127);
    // Without this the child would hold a write end of its own stdin and could never see end of
    // file there.
    if (options.stdinPipe)
      close(pipeFds[1]);
    execv(argv[0], argv.data());
    // Reached only if execv fails. _exit keeps the child from running the parent's exit handlers
    // and flushing its copied stdio buffers.
    _exit(127);
  }

  if (options.stdinPipe) {
    close(pipeFds[0]);
    // The program never reads the pipe; a small payload fits its buffer.
    if (!options.stdinData.empty() &&
        write(pipeFds[1], options.stdinData.data(), options.stdinData.size()) < 0)
      throw std::runtime_error("write to pipe failed");
    close(pipeFds[1]);
  }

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
      // SIGKILL cannot be caught, so this blocking wait ends soon and leaves no zombie behind.
      waitpid(pid, &wstatus, 0);
      result.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // After a timeout or a death by signal `status` keeps its initial value.
  if (!result.timedOut && WIFEXITED(wstatus))
    result.status = WEXITSTATUS(wstatus);
  if (options.stdoutPath.empty())
    result.out = ReadFile(outPath);
  result.err = ReadFile(errPath);
  return result;
}

}  // namespace htbtest
