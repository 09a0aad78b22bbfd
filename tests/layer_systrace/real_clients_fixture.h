// Real Vulkan clients run as children under the layer, in the system's loader over the
// software driver, with a private X server shared by the tests of a suite. Runs in a
// private mount namespace where a file stands at the trace-marker path.
#ifndef SYSTRACE_TEST_REAL_CLIENTS_FIXTURE_H
#define SYSTRACE_TEST_REAL_CLIENTS_FIXTURE_H

#include <string>
#include <vector>

#include "client_process.h"
#include "real_stack_fixture.h"

namespace systrace_test {

inline constexpr char kLayer[] = "VK_LAYER_TSL_systrace";
inline constexpr char kValidationLayer[] = "VK_LAYER_KHRONOS_validation";
inline constexpr int kClientSeconds = 300;

class RealClients : public RealStackTest {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();

  // The private display, failing the test when there is none.
  std::string Display();

  // The client with or without the layer enabled through the loader's environment.
  static ClientRun Run(const std::vector<std::string>& argv, bool withLayer, const std::string& display);
  // The client with `environment` ("NAME=value") added and no VK_INSTANCE_LAYERS of
  // this process's. `loadsLayer`: it may load the layer, which built with
  // AddressSanitizer needs its runtime loaded first.
  static ClientRun RunWith(const std::vector<std::string>& argv, std::vector<std::string> environment,
                           bool loadsLayer = true);

  // The client's markers: balanced, all with its process id, vkCreateInstance first.
  static std::vector<std::string> CheckMarkers(const ClientRun& run);
  static void ExpectCompleted(const ClientRun& run);

 private:
  static PrivateXServer* server_;
  static std::string* serverFailure_;
};

// A program the package list installs; a missing one fails the test.
std::string Program(const char* path);

}  // namespace systrace_test

#endif
