// Source programs that use half types without the cl_khr_fp16 pragma, as OpenCL C lets
// them: half pointers with vload_half and vstore_half, half vectors, and in OpenCL C 3.0
// scalar half and types named by the build options. Each builds and runs, checked
// against the host's IEEE half reference.
#include "ClSession.h"
#include "HalfReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace ksxocl_test;
namespace ref = half_reference;

namespace {

constexpr size_t kElements = 64;  // a multiple of every vector width used

struct Inputs {
  std::vector<uint16_t> a, b, c;
  std::vector<float> f;
};

Inputs makeInputs() {
  const uint16_t special[] = {0x0000, 0x8000, 0x0001, 0x03ff, 0x3c00, 0xbc00, 0x7bff,
                              0x7c00, 0xfc00, 0x7e00, 0x3555, 0x3d56, 0x3a00, 0x0400};
  const float floats[] = {0.0f, -0.0f, 1.0f / 3.0f, 65504.0f, 65520.0f, 70000.0f, -2049.0f,
                          0x1p-25f, 0x1.8p-25f, INFINITY, NAN, 2051.0f};
  Inputs in;
  uint32_t seed = 777;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  for (size_t i = 0; i < kElements; ++i) {
    auto pick = [&](size_t shift) -> uint16_t {
      size_t j = (i + shift) % kElements;
      return j < sizeof special / sizeof *special ? special[j] : uint16_t(next());
    };
    in.a.push_back(pick(0));
    in.b.push_back(pick(5));
    in.c.push_back(pick(9));
    uint32_t bits = 0x33000000u + next() % 0x0c000000u;
    float spread;
    std::memcpy(&spread, &bits, sizeof spread);
    in.f.push_back(i < sizeof floats / sizeof *floats ? floats[i] : i % 2 ? -spread : spread);
  }
  // A product midway between halves plus the smallest subnormal: fma rounded twice
  // (through a float sum) lands on the tie and rounds it to even, the wrong way.
  in.a[20] = 0x3d56, in.b[20] = 0x3a00, in.c[20] = 0x0001;
  return in;
}

// Each kernel reads a, b, c (halves) and f (floats) and writes one half and one float
// per element; the host's expectation of each, or nothing where the kernel writes none.
struct Case {
  const char *what;
  const char *options;
  std::string body;  // of k(a, b, c, f, halfOut, floatOut), work-item i
  size_t items;      // work-items
  std::function<uint16_t(const Inputs &, size_t)> half;
  std::function<float(const Inputs &, size_t)> single;
};

std::vector<Case> cases() {
  return {
      {"half pointers only, as OpenCL C 1.2 lets them", nullptr,
       "floatOut[i] = vload_half(i, a); vstore_half_rtz(f[i], i, halfOut);", kElements,
       [](const Inputs &in, size_t e) { return ref::fromFloat(in.f[e], ref::Round::TowardZero); },
       [](const Inputs &in, size_t e) { return float(ref::toDouble(in.a[e])); }},
      {"half vectors, OpenCL C 1.2", nullptr,
       "half2 x = vload2(i, a), y = vload2(i, b); vstore2(x * y, i, halfOut);\n"
       "vstore2(vload_half2(i, c), i, floatOut);",
       kElements / 2, [](const Inputs &in, size_t e) { return ref::mul(in.a[e], in.b[e]); },
       [](const Inputs &in, size_t e) { return float(ref::toDouble(in.c[e])); }},
      {"scalar half, OpenCL C 3.0", "-cl-std=CL3.0",
       "half x = a[i], y = b[i], z = c[i]; halfOut[i] = fma(x, y, z);\n"
       "floatOut[i] = vload_half(i, b);",
       kElements, [](const Inputs &in, size_t e) { return ref::fma(in.a[e], in.b[e], in.c[e]); },
       [](const Inputs &in, size_t e) { return float(ref::toDouble(in.b[e])); }},
      {"a half vector type from the options, OpenCL C 3.0", "-cl-std=CL3.0 -D T=half4 -DN=4",
       "T x = vload4(i, a) + vload4(i, b); vstore4(x, i, halfOut);\n"
       "vstore4(convert_float4(vload4(i, c) / (T)(half)2), i, floatOut);",
       kElements / 4, [](const Inputs &in, size_t e) { return ref::add(in.a[e], in.b[e]); },
       [](const Inputs &in, size_t e) {
         return float(ref::toDouble(ref::div(in.c[e], 0x4000)));
       }},
  };
}

bool sameHalf(uint16_t got, uint16_t want) {
  return got == want || (ref::isNan(got) && ref::isNan(want));
}

bool sameFloat(float got, float want) {
  return std::memcmp(&got, &want, sizeof got) == 0 || (std::isnan(got) && std::isnan(want));
}

TEST(HalfWithoutPragmaTest, HalfTypesBuildWhereOpenCLCLetsThemAndRunAsTheHostComputes) {
  ClSession cl;
  ASSERT_TRUE(cl.ok());
  const Inputs in = makeInputs();
  for (const Case &c : cases()) {
    SCOPED_TRACE(c.what);
    std::string source = "__kernel void k(__global const half *a, __global const half *b,\n"
                         "                __global const half *c, __global const float *f,\n"
                         "                __global half *halfOut, __global float *floatOut) {\n"
                         "  size_t i = get_global_id(0);\n" +
                         c.body + "\n}\n";
    Built built = cl.buildSource(source, c.options);
    ASSERT_EQ(built.buildStatus, CL_SUCCESS) << built.log;
    cl_int status = CL_SUCCESS;
    cl_kernel kernel = clCreateKernel(built.program, "k", &status);
    ASSERT_EQ(status, CL_SUCCESS);
    std::vector<cl_mem> buffers = {cl.buffer(in.a), cl.buffer(in.b), cl.buffer(in.c),
                                   cl.buffer(in.f),
                                   cl.buffer(std::vector<uint16_t>(kElements, 0xdead)),
                                   cl.buffer(std::vector<float>(kElements, -1234.5f))};
    ASSERT_EQ(setBufferArgs(kernel, buffers), CL_SUCCESS);
    ASSERT_EQ(clEnqueueNDRangeKernel(cl.queue, kernel, 1, nullptr, &c.items, nullptr, 0,
                                     nullptr, nullptr),
              CL_SUCCESS);
    const std::vector<uint16_t> halves = cl.read<uint16_t>(buffers[4], kElements);
    const std::vector<float> floats = cl.read<float>(buffers[5], kElements);
    int mismatches = 0;
    for (size_t e = 0; e < kElements && mismatches < 4; ++e) {
      uint16_t wantHalf = c.half(in, e);
      float wantFloat = c.single(in, e);
      if (!sameHalf(halves[e], wantHalf))
        ++mismatches, ADD_FAILURE() << "half " << e << ": 0x" << std::hex << halves[e]
                                    << ", expected 0x" << wantHalf;
      if (!sameFloat(floats[e], wantFloat))
        ++mismatches, ADD_FAILURE() << "float " << e << ": " << std::hexfloat << floats[e]
                                    << ", expected " << wantFloat;
    }
    for (cl_mem buffer : buffers)
      clReleaseMemObject(buffer);
    clReleaseKernel(kernel);
    clReleaseProgram(built.program);
  }
}

}  // namespace
