// Tests of the layer in the system's loader over the software driver, in a private mount
// namespace (entered before any test runs) where a fresh file stands at the
// trace-marker path for each test.
#ifndef SYSTRACE_TEST_REAL_STACK_FIXTURE_H
#define SYSTRACE_TEST_REAL_STACK_FIXTURE_H

#include <gtest/gtest.h>

class RealStackTest : public ::testing::Test {
 protected:
  void SetUp() override;
};

#endif
