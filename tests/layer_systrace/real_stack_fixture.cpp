/*
 * Each test enters the mount namespace, is skipped if that failed or no driver is configured, and
 * otherwise starts with an empty marker file.
 */
#include "real_stack_fixture.h"

#include <cstdlib>
#include <string>

#include "private_trace_mount.h"

void RealStackTest::SetUp() {
  const std::string& failure = systrace_test::EnterPrivateTraceMount();
  if (!failure.empty()) GTEST_SKIP() << "needs a private mount namespace (run as root): " << failure;
  if (!getenv("VK_ICD_FILENAMES"))
    GTEST_SKIP() << "VK_ICD_FILENAMES is not set: the software Vulkan driver was not found at configure "
                    "time, or the test was not started by ctest";
  ASSERT_TRUE(systrace_test::ResetTraceMarkerFile());
}
