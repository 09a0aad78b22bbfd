/*
 * Starts child programs for the tests with fork and exec and makes sure they end. An X server
 * lives as long as the object that started it and reports its display number through a pipe. A
 * client runs to its end or its time limit within one call, its output going to unlinked temporary
 * files that are read back afterwards. Both kinds of child tie their life to the parent before
 * exec, and both are reaped by the same polling wait, which falls back to SIGKILL.
 */
#include "client_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace systrace_test {
namespace {

// The pointers lead into the caller's strings, which must stay alive and unchanged until exec. The
// closing null is what execv takes as the end of the list.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// In the child: die with the parent, so nothing outlives a crashed test.
void DieWithParent(pid_t parent) {
  // Signal first, check second: a parent that died before prctl sends no signal, but then getppid
  // already differs and the child leaves by itself.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(125);
}

// Waits up to `timeoutSeconds` for the child; kills it when the time is up.
int WaitFor(pid_t pid, int timeoutSeconds, bool* timedOut) {
  *timedOut = false;
  int status = 0;
  for (int waited = 0;; ++waited) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    // An interrupted wait is tried again. Other errors give -1, which RunClient tells from a real
    // status by its sign.
    if (done < 0 && errno != EINTR) return -1;
    // Ten checks a second: a limit of 10 allows 100 sleeps of a tenth before the kill, a limit of
    // 0 a single check.
    if (waited >= timeoutSeconds * 10) break;
    struct timespec tenth = {0, 100 * 1000 * 1000};
    nanosleep(&tenth, nullptr);
  }
  *timedOut = true;
  kill(pid, SIGKILL);
  // SIGKILL cannot be caught, so this wait may block; it also keeps the child from staying a
  // zombie.
  waitpid(pid, &status, 0);
  return status;
}

// An unnamed file for a child's output.
int TemporaryFile() {
  char path[] = "/tmp/systrace-client-XXXXXX";
  int fd = mkstemp(path);
  // The data lasts until the last descriptor closes, so no name needs cleaning up, even after a
  // crash.
  if (fd >= 0) unlink(path);
  return fd;
}

// Reads by explicit offset because the child wrote through a duplicate of this descriptor: the
// shared file position stands at the end of its output.
std::string ReadAll(int fd) {
  std::string text;
  char chunk[65536];
  ssize_t got;
  off_t offset = 0;
  while ((got = pread(fd, chunk, sizeof chunk, offset)) > 0) {
    text.append(chunk, static_cast<size_t>(got));
    offset += got;
  }
  return text;
}

}  // namespace

std::string PrivateXServer::Start(const std::string& xvfb) {
  int pipeFds[2];
  // Close-on-exec keeps these two ends out of the server; the duplicate made in the child lacks
  // the flag and survives exec.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return std::string("pipe: ") + strerror(errno);
  pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) return std::string("fork: ") + strerror(errno);
  if (pid_ == 0) {
    DieWithParent(parent);
    // The server writes the display number it chose to this descriptor once it listens.
    int fd = dup(pipeFds[1]);
    int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, STDOUT_FILENO);
    dup2(devNull, STDERR_FILENO);
    std::string fdText = std::to_string(fd);
    // No reset when the last client leaves: a client starting during one cannot connect.
    execl(xvfb.c_str(), xvfb.c_str(), "-displayfd", fdText.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
          "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  // With its own write end open, the parent would not see end of file when the server dies early,
  // and would sit out the poll timeout.
  close(pipeFds[1]);
  std::string number;
  struct pollfd ready = {pipeFds[0], POLLIN, 0};
  // Until the line is complete, the server exits, or 30 seconds pass.
  while (number.find('\n') == std::string::npos && poll(&ready, 1, 30000) > 0) {
    char chunk[16];
    ssize_t got = read(pipeFds[0], chunk, sizeof chunk);
    if (got <= 0) break;
    number.append(chunk, static_cast<size_t>(got));
  }
  close(pipeFds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
  if (number.empty()) return "Xvfb did not report a display number";
  // A report of "99\n" has become "99" by now and gives ":99".
  display_ = ":" + number;
  return "";
}

PrivateXServer::~PrivateXServer() {
  // Without a child pid_ is -1, and kill would take that as every process it may signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  bool timedOut;
  WaitFor(pid_, 10, &timedOut);
}

ClientRun RunClient(const std::vector<std::string>& argv, const std::vector<std::string>& setEnvironment,
                    const std::vector<std::string>& unsetEnvironment, int timeoutSeconds) {
  ClientRun run;
  int output = TemporaryFile();
  int errors = TemporaryFile();
  if (output < 0 || errors < 0) {
    if (output >= 0) close(output);
    if (errors >= 0) close(errors);
    return run;
  }
  std::vector<std::string> arguments = argv;
  std::vector<char*> argumentPointers = Pointers(arguments);
  pid_t parent = getpid();
  run.pid = fork();
  if (run.pid == 0) {
    DieWithParent(parent);
    // Removal comes before setting, so a name in both lists ends up set.
    for (const std::string& name : unsetEnvironment) unsetenv(name.c_str());
    for (const std::string& entry : setEnvironment) {
      // Splits at the first '=', so a value may hold more of them: "A=b=c" sets A to "b=c".
      size_t equals = entry.find('=');
      setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
    }
    int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, STDIN_FILENO);
    dup2(output, STDOUT_FILENO);
    dup2(errors, STDERR_FILENO);
    execv(argumentPointers[0], argumentPointers.data());
    _exit(127);
  }
  if (run.pid > 0) {
    bool timedOut;
    int status = WaitFor(run.pid, timeoutSeconds, &timedOut);
    // A child can still exit normally just before the kill; the timeout flag keeps exitStatus at
    // -1 then too.
    if (status >= 0 && WIFEXITED(status) && !timedOut) run.exitStatus = WEXITSTATUS(status);
    if (status >= 0 && WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  }
  run.output = ReadAll(output);
  run.errors = ReadAll(errors);
  close(output);
  close(errors);
  return run;
}

}  // namespace systrace_test
