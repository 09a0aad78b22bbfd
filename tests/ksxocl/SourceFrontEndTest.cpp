// Which source programs the stand-in compiles itself, and how their build options are
// split between clang and the runtime.
#include "spir/SourceFrontEnd.h"

#include <gtest/gtest.h>

using namespace ksxocl::spir;

namespace {

TEST(SourceFrontEndTest, OnlyProgramsEnablingHalfPrecisionAreCompiledHere) {
  const struct {
    const char *source;
    bool enables;
  } cases[] = {
      {"#pragma OPENCL EXTENSION cl_khr_fp16 : enable\n__kernel void k() {}", true},
      {"  #  pragma   OPENCL EXTENSION   cl_khr_fp16:enable  \n", true},
      {"#pragma OPENCL EXTENSION all : enable\n", true},
      {"#pragma OPENCL EXTENSION cl_khr_fp16 : disable\n", false},
      {"#pragma OPENCL EXTENSION cl_khr_fp64 : enable\n", false},
      {"// cl_khr_fp16 : enable\n__kernel void k(__global half *p) {}\n", false},
      {"__kernel void k(__global float *p) { half h; }\n", false},
      {"", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(enablesHalfPrecision(c.source), c.enables) << c.source;
}

TEST(SourceFrontEndTest, OptionsGoWhereTheyAreUnderstood) {
  SourceOptions split = translateSourceOptions(
      "-D N=4 -DM=2 -I /inc -cl-std=CL1.2 -cl-fast-relaxed-math -cl-mad-enable -w "
      "-cl-opt-disable -unroll-threshold 10 -g");
  EXPECT_EQ(split.clangArguments,
            (std::vector<std::string>{"-D", "N=4", "-DM=2", "-I", "/inc", "-cl-std=CL1.2",
                                      "-cl-fast-relaxed-math", "-cl-mad-enable", "-w",
                                      "-cl-opt-disable"}));
  EXPECT_EQ(split.runtimeOptions, "-x spir -cl-std=CL1.2 -cl-fast-relaxed-math -cl-mad-enable");
  EXPECT_EQ(split.ignored, (std::vector<std::string>{"-unroll-threshold", "10", "-g"}));

  SourceOptions none = translateSourceOptions(nullptr);
  EXPECT_TRUE(none.clangArguments.empty());
  EXPECT_EQ(none.runtimeOptions, "-x spir");
  EXPECT_EQ(translateSourceOptions("-D").ignored, std::vector<std::string>{"-D"});
}

}  // namespace
