#include "private_trace_mount.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace systrace_test {
namespace {

// Every test program that can use the namespace enters it before gtest runs anything,
// while the process has one thread.
class PrivateTraceMountEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { EnterPrivateTraceMount(); }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new PrivateTraceMountEnvironment);

std::string Enter() {
  auto failed = [](const char* what) { return std::string(what) + ": " + strerror(errno); };
  if (unshare(CLONE_NEWNS) != 0) return failed("unshare(CLONE_NEWNS)");
  // Keep every mount made from here on out of the host's namespace.
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failed("making / private");
  if (mount("systrace-test", "/sys/kernel/debug", "tmpfs", 0, "size=256m") != 0)
    return failed("mounting tmpfs on /sys/kernel/debug");
  if (mkdir("/sys/kernel/debug/tracing", 0755) != 0) return failed("mkdir tracing");
  return "";
}

}  // namespace

const std::string& EnterPrivateTraceMount() {
  static const std::string failure = Enter();
  return failure;
}

bool ResetTraceMarkerFile() {
  int fd = open(kTraceMarkerPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool RemoveTraceMarkerFile() { return unlink(kTraceMarkerPath) == 0 || errno == ENOENT; }

std::string ReadTraceMarkerFile() {
  std::ifstream in(kTraceMarkerPath, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace systrace_test
