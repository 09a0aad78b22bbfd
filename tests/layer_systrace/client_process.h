// Real client programs run as children: a private X server for those that need a
// display, and a run of one program with its standard output kept.
#ifndef SYSTRACE_TEST_CLIENT_PROCESS_H
#define SYSTRACE_TEST_CLIENT_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace systrace_test {

// An Xvfb server on a display number it picks itself among the free ones, ended (and
// waited for) when this object goes; it also dies with the test process.
class PrivateXServer {
 public:
  PrivateXServer() = default;
  ~PrivateXServer();
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  // Returns "" once the server accepts clients, else why it did not start.
  std::string Start(const std::string& xvfb);
  // ":<number>", for DISPLAY.
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

struct ClientRun {
  pid_t pid = -1;
  int exitStatus = -1;    // -1 when the program did not exit normally
  int signal = 0;         // the signal that ended it, if one did
  std::string output;     // its standard output
  std::string errors;     // its standard error
};

// Runs argv[0] with `setEnvironment` ("NAME=value") added to this process's
// environment and the names in `unsetEnvironment` removed.
// Ends it after `timeoutSeconds`.
ClientRun RunClient(const std::vector<std::string>& argv, const std::vector<std::string>& setEnvironment,
                    const std::vector<std::string>& unsetEnvironment, int timeoutSeconds);

}  // namespace systrace_test

#endif
