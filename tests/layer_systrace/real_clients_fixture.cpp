/*
 * Starts one X server for a whole suite, runs client programs as child processes in a chosen
 * environment, and checks the markers they leave. The server and its start failure are static and
 * set together, so a null server means that no start was tried. The marker file must be emptied
 * between clients, or an earlier client's markers fail the process-id check.
 */
#include "real_clients_fixture.h"

#include <gtest/gtest.h>

#include "private_trace_mount.h"
#include "trace_markers.h"

namespace systrace_test {

PrivateXServer* RealClients::server_ = nullptr;
std::string* RealClients::serverFailure_ = nullptr;

void RealClients::SetUpTestSuite() {
  // Both pointers stay null here, which the deletes in TearDownTestSuite accept.
  if (!EnterPrivateTraceMount().empty() || std::string(SYSTRACE_XVFB).empty()) return;
  server_ = new PrivateXServer;
  serverFailure_ = new std::string(server_->Start(SYSTRACE_XVFB));
}

void RealClients::TearDownTestSuite() {
  delete server_;
  server_ = nullptr;
  delete serverFailure_;
  serverFailure_ = nullptr;
}

std::string RealClients::Display() {
  // The failure is not fatal: the calling test goes on, with an empty display name if there is no
  // server.
  if (!server_) ADD_FAILURE() << "Xvfb is not installed";
  else if (!serverFailure_->empty()) ADD_FAILURE() << *serverFailure_;
  return server_ ? server_->display() : "";
}

ClientRun RealClients::Run(const std::vector<std::string>& argv, bool withLayer, const std::string& display) {
  std::vector<std::string> set = {"DISPLAY=" + display};
  if (withLayer) set.push_back(std::string("VK_INSTANCE_LAYERS=") + kLayer);
  return RunWith(argv, set);
}

ClientRun RealClients::RunWith(const std::vector<std::string>& argv, std::vector<std::string> environment,
                               bool loadsLayer) {
  if (loadsLayer && !std::string(SYSTRACE_CLIENT_PRELOAD).empty()) {
    environment.push_back(std::string("LD_PRELOAD=") + SYSTRACE_CLIENT_PRELOAD);
    // A leak report at exit would change the exit status that ExpectCompleted checks.
    environment.push_back("ASAN_OPTIONS=detect_leaks=0");
  }
  return RunClient(argv, environment, {"VK_INSTANCE_LAYERS"}, kClientSeconds);
}

std::vector<std::string> RealClients::CheckMarkers(const ClientRun& run) {
  std::vector<Marker> markers = ParseMarkers(ReadTraceMarkerFile());
  EXPECT_FALSE(markers.empty());
  if (markers.empty()) return {};
  EXPECT_EQ(markers.front().name, "vkCreateInstance");
  for (const Marker& marker : markers) {
    EXPECT_EQ(marker.pid, std::to_string(run.pid)) << marker.name;
    // One foreign process id is enough; going on could repeat the failure for each marker.
    if (marker.pid != std::to_string(run.pid)) break;
  }
  return MarkerNames(markers);
}

void RealClients::ExpectCompleted(const ClientRun& run) {
  EXPECT_EQ(run.signal, 0) << "died by signal " << run.signal << "\n" << run.errors;
  EXPECT_EQ(run.exitStatus, 0) << run.errors;
}

std::string Program(const char* path) {
  if (std::string(path).empty()) ADD_FAILURE() << "a client program is not installed (scripts/install-deps)";
  return path;
}

}  // namespace systrace_test
