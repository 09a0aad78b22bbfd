// Which source programs the stand-in compiles itself, and how their build options are
// split between clang and the runtime.
#include "spir/SourceFrontEnd.h"

#include <gtest/gtest.h>

using namespace ksxocl::spir;

namespace {

TEST(SourceFrontEndTest, ProgramsEnablingOrNamingHalfPrecisionAreCompiledHere) {
  const struct {
    const char *source;
    const char *options;
    bool enables;  // has the pragma line
    bool here;     // compiled by the stand-in
  } cases[] = {
      {"#pragma OPENCL EXTENSION cl_khr_fp16 : enable\n__kernel void k() {}", nullptr, true,
       true},
      {"  #  pragma   OPENCL EXTENSION   cl_khr_fp16:enable  \n", nullptr, true, true},
      {"#pragma OPENCL EXTENSION all : enable\n", nullptr, true, true},
      {"#pragma OPENCL EXTENSION cl_khr_fp16 : disable\n", nullptr, false, false},
      {"#pragma OPENCL EXTENSION cl_khr_fp64 : enable\n", nullptr, false, false},
      {"__kernel void k(__global float *p) { half h; }\n", nullptr, false, true},
      {"__kernel void k(__global half2 *p) {}\n", "-cl-std=CL3.0", false, true},
      {"__kernel void k(__global half16 *p) {}\n", nullptr, false, true},
      {"__kernel void k(__global const half *p, __global float *f) {\n"
       "  f[0] = vload_half(0, p); }\n", nullptr, false, true},
      {"__kernel void k(__global T *p) {}\n", "-cl-std=CL3.0 -D T=half4", false, true},
      {"__kernel void k(__global T *p) {}\n", "-DT=half", false, true},
      // Names that only contain a half type's, and half in comments and literals.
      {"// cl_khr_fp16 : enable\n__kernel void k(__global half_t *p) {}\n", nullptr, false,
       false},
      {"__kernel void k(__global float *p, __global float *f) {\n"
       "  /* half */ f[0] = vload_half4(0, p).x; printf(\"half %d\", 'h'); }\n",
       nullptr, false, false},
      {"__kernel void k(__global float *p) { float half2x = 1; } // half\n", nullptr, false,
       false},
      {"__kernel void k(__global T *p) {}\n", "-D T=float -I /half", false, false},
      {"", nullptr, false, false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(enablesHalfPrecision(c.source), c.enables) << c.source;
    // Streaming a null char pointer is undefined, so null options are replaced by a text in the
    // message.
    EXPECT_EQ(compiledByStandIn(c.source, c.options), c.here)
        << c.source << " with " << (c.options ? c.options : "no options");
  }
}

TEST(SourceFrontEndTest, OptionsGoWhereTheyAreUnderstood) {
  SourceOptions split = translateSourceOptions(
      "-D N=4 -DM=2 -I /inc -cl-std=CL1.2 -cl-fast-relaxed-math -cl-mad-enable -w "
      "-cl-opt-disable -cl-kernel-arg-info -unroll-threshold 10 -g");
  // "-D N=4" stays two arguments and "-DM=2" one, as they were written, and the order of the
  // options is kept.
  EXPECT_EQ(split.clangArguments,
            (std::vector<std::string>{"-D", "N=4", "-DM=2", "-I", "/inc", "-cl-std=CL1.2",
                                      "-cl-fast-relaxed-math", "-cl-mad-enable", "-w",
                                      "-cl-opt-disable", "-cl-kernel-arg-info"}));
  // Four options go to both sides. Macros, include paths, "-w" and "-cl-opt-disable" stop at
  // clang, and "-x spir" comes first.
  EXPECT_EQ(split.runtimeOptions, "-x spir -cl-std=CL1.2 -cl-fast-relaxed-math -cl-mad-enable "
                                  "-cl-kernel-arg-info");
  // The value 10 is dropped along with its option; left behind, it would reach clang as an
  // argument of its own.
  EXPECT_EQ(split.ignored, (std::vector<std::string>{"-unroll-threshold", "10", "-g"}));
  EXPECT_FALSE(split.openclC3);
  // The last "-cl-std=" counts, as for clang.
  EXPECT_TRUE(translateSourceOptions("-cl-std=CL1.2 -cl-std=CL3.0").openclC3);
  // Tried in both orders, so that neither taking the first version nor accepting 3.0 anywhere in
  // the string would pass.
  EXPECT_FALSE(translateSourceOptions("-cl-std=CL3.0 -cl-std=CL2.0").openclC3);

  SourceOptions none = translateSourceOptions(nullptr);
  EXPECT_TRUE(none.clangArguments.empty());
  EXPECT_EQ(none.runtimeOptions, "-x spir");
  // A last "-D" with no macro after it is ignored; passed on, it would take the next clang
  // argument as its value.
  EXPECT_EQ(translateSourceOptions("-D").ignored, std::vector<std::string>{"-D"});
}

}  // namespace
