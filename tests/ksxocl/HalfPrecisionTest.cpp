// Half precision in OpenCL C source programs: arithmetic and conversions at every vector
// width against the host's IEEE half reference, bit for bit, and the builds that must
// fail with their whole log.
#include "ClSession.h"
#include "HalfReference.h"

#include <CL/cl_ext.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace ksxocl_test;
namespace ref = half_reference;

namespace {

constexpr int kWidths[] = {1, 2, 3, 4, 8, 16};
constexpr int kWidthCount = 6;
constexpr size_t kElements = 96;  // a multiple of every width
const char *const kRoundings[] = {"", "_rte", "_rtz", "_rtp", "_rtn"};
// The mode of each suffix above for conversions to half (default: nearest even) and to
// integers (default: toward zero).
const ref::Round kToHalf[] = {ref::Round::NearestEven, ref::Round::NearestEven,
                              ref::Round::TowardZero, ref::Round::Up, ref::Round::Down};
const ref::Round kToInteger[] = {ref::Round::TowardZero, ref::Round::NearestEven,
                                 ref::Round::TowardZero, ref::Round::Up, ref::Round::Down};

struct Inputs {
  std::vector<uint16_t> a, b, c;
  std::vector<float> f;
  std::vector<uint8_t> u;
  std::vector<int32_t> k;
};

float floatOf(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// Special halves (zeros, subnormals, the normal range's ends, infinities, NaN, ties)
// first, then a spread over all bit patterns.
Inputs makeInputs() {
  const uint16_t special[] = {0x0000, 0x8000, 0x0001, 0x8001, 0x03ff, 0x0400, 0x3c00, 0xbc00,
                              0x7bff, 0xfbff, 0x7c00, 0xfc00, 0x7e00, 0x3800, 0x3e00, 0x4100,
                              0x5bf8, 0x5c00, 0x4d00, 0x3555, 0x0200, 0x7800, 0xc8ff, 0x3bff};
  const float floats[] = {0.0f, -0.0f, 1.0f, -1.0f, 65504.0f, 65519.99f, 65520.0f, -65520.0f,
                          70000.0f, -70000.0f, INFINITY, -INFINITY, NAN, 1.0f / 3.0f,
                          -1.0f / 3.0f, 2049.0f, 2051.0f, -2049.0f, 0x1p-24f, 0x1p-25f,
                          0x1.8p-25f, -0x1p-25f, 0x1p-26f, 6.1e-5f, 255.5f, 254.5f, -0.5f,
                          256.0f, 1e10f, -1e10f, 0.4999f, 1.5f};
  const int32_t ints[] = {0, 1, -1, 2049, -2049, 2051, 4097, 65504, 65519, 65520, -65520,
                          65536, 131072, 131073, INT_MAX, INT_MIN, 255, 256, -300, 12345};
  Inputs in;
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  for (size_t i = 0; i < kElements; ++i) {
    auto pick = [&](size_t shift) -> uint16_t {
      size_t j = (i + shift) % kElements;
      return j < sizeof special / sizeof *special ? special[j] : uint16_t(next());
    };
    in.a.push_back(pick(0));
    in.b.push_back(pick(7));
    in.c.push_back(pick(13));
    in.f.push_back(i < sizeof floats / sizeof *floats ? floats[i]
                                                      : floatOf(0x33000000u + next() % 0x0c000000u) *
                                                            (i % 2 ? -1.0f : 1.0f));
    in.u.push_back(uint8_t(i * 37 + 11));
    in.k.push_back(i < sizeof ints / sizeof *ints ? ints[i] : int32_t(next()) % 200000);
  }
  // Products of two halves exactly midway between halves, plus the smallest subnormal:
  // (1 + 2^-11) + 2^-24 and its negation, which an addition rounded to float first
  // would take to the tie and round to even, away from the exact sum's neighbour.
  in.a[40] = 0x3d56, in.b[40] = 0x3a00, in.c[40] = 0x0001;
  in.a[41] = 0x3d56, in.b[41] = 0xba00, in.c[41] = 0x8001;
  return in;
}

// What each output slot holds, per element: the host's expectation as the 32 bits the
// kernel stores, or nothing where OpenCL leaves the result open. NaN halves match any NaN.
struct Slot {
  std::string expression;  // OpenCL C over x, y, z (half), f (float), u (uchar), k (int)
  char kind;               // 'h' half, 'f' float, 'u' uchar, 'i' int
  std::function<bool(const Inputs &, size_t, uint32_t &)> expect;
};

std::vector<Slot> slots() {
  std::vector<Slot> s;
  auto halfResult = [](std::function<uint16_t(const Inputs &, size_t)> f) {
    return [f](const Inputs &in, size_t e, uint32_t &out) { return out = f(in, e), true; };
  };
  s.push_back({"x + y", 'h', halfResult([](const Inputs &in, size_t e) {
                 return ref::add(in.a[e], in.b[e]);
               })});
  s.push_back({"x * y", 'h', halfResult([](const Inputs &in, size_t e) {
                 return ref::mul(in.a[e], in.b[e]);
               })});
  s.push_back({"x / y", 'h', halfResult([](const Inputs &in, size_t e) {
                 return ref::div(in.a[e], in.b[e]);
               })});
  for (const char *name : {"mad", "fma"})
    s.push_back({std::string(name) + "(x, y, z)", 'h', halfResult([](const Inputs &in, size_t e) {
                   return ref::fma(in.a[e], in.b[e], in.c[e]);
                 })});
  for (int r = 0; r < 5; ++r) {
    ref::Round mode = kToHalf[r];
    s.push_back({std::string("convert_half$N") + kRoundings[r] + "(f)", 'h',
                 halfResult([mode](const Inputs &in, size_t e) {
                   return ref::fromFloat(in.f[e], mode);
                 })});
    s.push_back({std::string("convert_half$N") + kRoundings[r] + "(k)", 'h',
                 halfResult([mode](const Inputs &in, size_t e) {
                   return ref::fromInteger(in.k[e], mode);
                 })});
  }
  for (const char *r : {"", "_rtz"})
    s.push_back({std::string("convert_half$N") + r + "(u)", 'h',
                 halfResult([](const Inputs &in, size_t e) {
                   return ref::fromInteger(in.u[e], ref::Round::NearestEven);
                 })});
  // A NaN keeps its sign and payload, quieted.
  s.push_back({"convert_float$N(x)", 'f', [](const Inputs &in, size_t e, uint32_t &out) {
                 uint16_t h = in.a[e];
                 float f = float(ref::toDouble(h));
                 std::memcpy(&out, &f, sizeof out);
                 if (ref::isNan(h))
                   out = uint32_t(h & 0x8000) << 16 | 0x7fc00000u | uint32_t(h & 0x3ff) << 13;
                 return true;
               }});
  // To integers: OpenCL leaves a value out of range (NaN, an infinity, a finite half
  // beyond the destination) to the implementation without saturation; this device
  // saturates it as well, so every form has one answer.
  for (int saturate = 0; saturate < 2; ++saturate)
    for (int r = 0; r < 5; ++r) {
      ref::Round mode = kToInteger[r];
      std::string sat = saturate ? "_sat" : "";
      s.push_back({"convert_uchar$N" + sat + kRoundings[r] + "(x)", 'u',
                   [=](const Inputs &in, size_t e, uint32_t &out) {
                     bool defined = false;
                     out = uint32_t(ref::toInteger(in.a[e], mode, true, 0, 255, defined));
                     return true;
                   }});
      s.push_back({"convert_int$N" + sat + kRoundings[r] + "(x)", 'i',
                   [=](const Inputs &in, size_t e, uint32_t &out) {
                     bool defined = false;
                     out = uint32_t(ref::toInteger(in.a[e], mode, true, INT_MIN, INT_MAX, defined));
                     return true;
                   }});
    }
  // A uchar taken on to float at once, never stored as a uchar: the compiler sees the
  // whole chain, and a lane the conversion left undefined need not come out as a uchar.
  for (const char *conversion : {"convert_uchar$N", "convert_uchar$N_sat"})
    s.push_back({std::string("convert_float$N(") + conversion + "(x + y))", 'f',
                 [](const Inputs &in, size_t e, uint32_t &out) {
                   bool defined = false;
                   float f = float(ref::toInteger(ref::add(in.a[e], in.b[e]),
                                                  ref::Round::TowardZero, true, 0, 255, defined));
                   std::memcpy(&out, &f, sizeof out);
                   return true;
                 }});
  return s;
}

std::string replaced(std::string text, const std::string &from, const std::string &to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

// One kernel: work-item i computes element group i of every width that has one, and
// stores each slot's elements as 32-bit words at out[((slot * 6 + width) * count) + e].
std::string tableSource(const std::vector<Slot> &table, const std::string &firstLines) {
  std::string source =
      firstLines +
      "__kernel void table(__global const half *a, __global const half *b,\n"
      "                    __global const half *c, __global const float *fs,\n"
      "                    __global const uchar *us, __global const int *ks,\n"
      "                    __global uint *out, uint count) {\n"
      "  size_t i = get_global_id(0);\n";
  for (int w = 0; w < kWidthCount; ++w) {
    int n = kWidths[w];
    std::string N = n == 1 ? "" : std::to_string(n);
    std::string block = "  if (i < count / $n) {\n";
    if (n == 1)
      block += "    half x = a[i], y = b[i], z = c[i]; float f = fs[i]; uchar u = us[i];\n"
               "    int k = ks[i];\n";
    else
      block += "    half$N x = vload$n(i, a), y = vload$n(i, b), z = vload$n(i, c);\n"
               "    float$N f = vload$n(i, fs); uchar$N u = vload$n(i, us);\n"
               "    int$N k = vload$n(i, ks);\n";
    for (size_t slot = 0; slot < table.size(); ++slot) {
      const char kind = table[slot].kind;
      std::string type = kind == 'h' ? "half" : kind == 'f' ? "float" : kind == 'u' ? "uchar" : "int";
      std::string word = kind == 'h' ? "as_ushort(t[j])" : kind == 'f' ? "as_uint(t[j])"
                         : "(uint)t[j]";
      std::string store = n == 1 ? "t[0] = v;" : "vstore$n(v, 0, t);";
      block += "    { " + type + "$N v = " + table[slot].expression + "; " + type +
               " t[16]; " + store + " for (int j = 0; j < $n; ++j) out[(" +
               std::to_string(slot * kWidthCount + w) + " * count) + i * $n + j] = " + word +
               "; }\n";
    }
    block += "  }\n";
    source += replaced(replaced(block, "$N", N), "$n", std::to_string(n));
  }
  return source + "}\n";
}

std::string describe(uint32_t word, char kind) {
  char text[64];
  if (kind == 'h')
    snprintf(text, sizeof text, "0x%04x (%g)", word, ref::toDouble(uint16_t(word)));
  else if (kind == 'f')
    snprintf(text, sizeof text, "0x%08x (%g)", word, floatOf(word));
  else
    snprintf(text, sizeof text, "%d", int32_t(word));
  return text;
}

std::string inputsOf(const Inputs &in, size_t e) {
  char text[160];
  snprintf(text, sizeof text, "x=0x%04x y=0x%04x z=0x%04x f=%a u=%u k=%d", in.a[e], in.b[e],
           in.c[e], in.f[e], in.u[e], in.k[e]);
  return text;
}

// With the pragma, and in OpenCL C 3.0, where the device's cl_khr_fp16 needs none.
struct Dialect {
  const char *firstLines, *options;
};
const Dialect kDialects[] = {{"#pragma OPENCL EXTENSION cl_khr_fp16 : enable\n", nullptr},
                             {"", "-cl-std=CL3.0"}};

TEST(HalfPrecisionTest, ArithmeticAndConversionsAtEveryWidthMatchTheHostBitForBit) {
  ClSession cl;
  ASSERT_TRUE(cl.ok());
  const std::vector<Slot> table = slots();
  for (const Dialect &dialect : kDialects) {
    SCOPED_TRACE(dialect.options ? dialect.options : "the pragma");
    Built built = cl.buildSource(tableSource(table, dialect.firstLines), dialect.options);
    ASSERT_EQ(built.buildStatus, CL_SUCCESS) << built.log;
    cl_int status = CL_SUCCESS;
    cl_kernel kernel = clCreateKernel(built.program, "table", &status);
    ASSERT_EQ(status, CL_SUCCESS);

    const Inputs in = makeInputs();
    const size_t words = table.size() * kWidthCount * kElements;
    std::vector<cl_mem> buffers = {cl.buffer(in.a), cl.buffer(in.b), cl.buffer(in.c),
                                   cl.buffer(in.f), cl.buffer(in.u), cl.buffer(in.k),
                                   cl.buffer(std::vector<uint32_t>(words, 0xdeadbeef))};
    ASSERT_EQ(setBufferArgs(kernel, buffers), CL_SUCCESS);
    cl_uint count = kElements;
    ASSERT_EQ(clSetKernelArg(kernel, 7, sizeof(count), &count), CL_SUCCESS);
    size_t global = kElements;
    ASSERT_EQ(clEnqueueNDRangeKernel(cl.queue, kernel, 1, nullptr, &global, nullptr, 0, nullptr,
                                     nullptr),
              CL_SUCCESS);
    const std::vector<uint32_t> out = cl.read<uint32_t>(buffers.back(), words);

    size_t checked = 0;
    for (size_t slot = 0; slot < table.size(); ++slot)
      for (int w = 0; w < kWidthCount; ++w) {
        int mismatches = 0;
        for (size_t e = 0; e < kElements; ++e) {
          uint32_t expected = 0;
          if (!table[slot].expect(in, e, expected))
            continue;
          uint32_t got = out[(slot * kWidthCount + w) * kElements + e];
          const char kind = table[slot].kind;
          bool same = got == expected ||
                      (kind == 'h' && ref::isNan(uint16_t(expected)) && got <= 0xffff &&
                       ref::isNan(uint16_t(got)));
          ++checked;
          if (!same && ++mismatches <= 3)
            ADD_FAILURE() << table[slot].expression << " at width " << kWidths[w] << ", "
                          << inputsOf(in, e) << ": " << describe(got, kind) << ", expected "
                          << describe(expected, kind);
        }
      }
    EXPECT_GT(checked, table.size() * kWidthCount * kElements * 3 / 4);
    for (cl_mem buffer : buffers)
      clReleaseMemObject(buffer);
    clReleaseKernel(kernel);
    clReleaseProgram(built.program);
  }
}

// The builds that must fail do so with the compiler's whole log: every error of the
// source, not just the first, and the program reports a failed build.
TEST(HalfPrecisionTest, ProgramsThatDoNotCompileFailWithTheirWholeLog) {
  ClSession cl;
  ASSERT_TRUE(cl.ok());
  struct Case {
    const char *what, *source;
    std::vector<std::string> inLog;
  } cases[] = {
      {"half without the extension",
       "__kernel void k(__global float *out) {\n"
       "  half h = 1.0h;\n"
       "  half g = 2.0h;\n"
       "  out[0] = h + g;\n"
       "}\n",
       {"2:", "3:", "half"}},
      {"a syntax error with the extension enabled",
       "#pragma OPENCL EXTENSION cl_khr_fp16 : enable\n"
       "__kernel void k(__global half *out) {\n"
       "  out[0] = (half)1.0f +;\n"
       "  out[1] = undeclared_name;\n"
       "}\n",
       {"<stdin>:3:", "<stdin>:4:", "undeclared_name", "error: the program did not compile"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Built built = cl.buildSource(c.source, "-cl-fast-relaxed-math");
    ASSERT_NE(built.program, nullptr);
    EXPECT_EQ(built.buildStatus, CL_BUILD_PROGRAM_FAILURE);
    for (const std::string &text : c.inLog)
      EXPECT_NE(built.log.find(text), std::string::npos) << text << " not in:\n" << built.log;
    cl_build_status status = CL_BUILD_SUCCESS;
    EXPECT_EQ(clGetProgramBuildInfo(built.program, cl.device, CL_PROGRAM_BUILD_STATUS,
                                    sizeof(status), &status, nullptr),
              CL_SUCCESS);
    EXPECT_EQ(status, CL_BUILD_ERROR);
    cl_int error = CL_SUCCESS;
    EXPECT_EQ(clCreateKernel(built.program, "k", &error), nullptr);
    EXPECT_EQ(error, CL_INVALID_PROGRAM_EXECUTABLE);
    clReleaseProgram(built.program);
  }
}

// A program the stand-in compiled answers as one program: its build options (those
// clang takes honoured, the others noted), its kernels, and kernels that name it and
// outlive the caller's last release of it.
TEST(HalfPrecisionTest, CompiledSourceProgramAnswersAsOneProgram) {
  ClSession cl;
  ASSERT_TRUE(cl.ok());
  const char *source = "#pragma OPENCL EXTENSION cl_khr_fp16 : enable\n"
                       "__kernel void scale(__global half *data) {\n"
                       "  size_t i = get_global_id(0);\n"
                       "  data[i] = data[i] * (half)FACTOR;\n"
                       "}\n";
  const char *options = "-D FACTOR=3 -cl-mad-enable -no-such-option";
  Built built = cl.buildSource(source, options);
  ASSERT_EQ(built.buildStatus, CL_SUCCESS) << built.log;
  EXPECT_NE(built.log.find("\"-no-such-option\" is not known"), std::string::npos) << built.log;
  char text[256] = "";
  ASSERT_EQ(clGetProgramBuildInfo(built.program, cl.device, CL_PROGRAM_BUILD_OPTIONS,
                                  sizeof(text), text, nullptr),
            CL_SUCCESS);
  EXPECT_STREQ(text, options);
  ASSERT_EQ(clGetProgramInfo(built.program, CL_PROGRAM_KERNEL_NAMES, sizeof(text), text,
                             nullptr),
            CL_SUCCESS);
  EXPECT_STREQ(text, "scale");
  ASSERT_EQ(clGetProgramInfo(built.program, CL_PROGRAM_SOURCE, sizeof(text), text, nullptr),
            CL_SUCCESS);
  EXPECT_STREQ(text, source);

  cl_kernel kernel = nullptr;
  cl_uint made = 0;
  ASSERT_EQ(clCreateKernelsInProgram(built.program, 1, &kernel, &made), CL_SUCCESS);
  ASSERT_EQ(made, 1u);
  cl_program owner = nullptr;
  ASSERT_EQ(clGetKernelInfo(kernel, CL_KERNEL_PROGRAM, sizeof(owner), &owner, nullptr),
            CL_SUCCESS);
  EXPECT_EQ(owner, built.program);
  EXPECT_EQ(clReleaseProgram(built.program), CL_SUCCESS);

  std::vector<uint16_t> data = {0x3c00, 0x4000, 0xc200, 0x7bff};  // 1, 2, -3, 65504
  cl_mem buffer = cl.buffer(data);
  ASSERT_EQ(setBufferArgs(kernel, {buffer}), CL_SUCCESS);
  size_t global = data.size();
  ASSERT_EQ(clEnqueueNDRangeKernel(cl.queue, kernel, 1, nullptr, &global, nullptr, 0, nullptr,
                                   nullptr),
            CL_SUCCESS);
  EXPECT_EQ(cl.read<uint16_t>(buffer, data.size()),
            (std::vector<uint16_t>{0x4200, 0x4600, 0xc880, 0x7c00}));  // 3, 6, -9, inf
  clReleaseMemObject(buffer);
  EXPECT_EQ(clReleaseKernel(kernel), CL_SUCCESS);
}

TEST(HalfPrecisionTest, DeviceReportsHalfPrecision) {
  ClSession cl;
  ASSERT_TRUE(cl.ok());
  size_t size = 0;
  ASSERT_EQ(clGetDeviceInfo(cl.device, CL_DEVICE_EXTENSIONS, 0, nullptr, &size), CL_SUCCESS);
  std::string extensions(size, '\0');
  ASSERT_EQ(clGetDeviceInfo(cl.device, CL_DEVICE_EXTENSIONS, size, extensions.data(), nullptr),
            CL_SUCCESS);
  extensions = " " + std::string(extensions.c_str()) + " ";
  EXPECT_NE(extensions.find(" cl_khr_fp16 "), std::string::npos) << extensions;
  EXPECT_EQ(extensions.find("cl_khr_fp16"), extensions.rfind("cl_khr_fp16"));

  for (cl_device_info name : {CL_DEVICE_EXTENSIONS_WITH_VERSION, CL_DEVICE_OPENCL_C_FEATURES}) {
    ASSERT_EQ(clGetDeviceInfo(cl.device, name, 0, nullptr, &size), CL_SUCCESS);
    std::vector<cl_name_version> list(size / sizeof(cl_name_version));
    ASSERT_EQ(clGetDeviceInfo(cl.device, name, size, list.data(), nullptr), CL_SUCCESS);
    const char *wanted =
        name == CL_DEVICE_EXTENSIONS_WITH_VERSION ? "cl_khr_fp16" : "__opencl_c_fp16";
    int found = 0;
    for (const cl_name_version &entry : list)
      found += std::strcmp(entry.name, wanted) == 0;
    EXPECT_EQ(found, 1) << wanted;
  }

  cl_device_fp_config config = 0;
  ASSERT_EQ(clGetDeviceInfo(cl.device, CL_DEVICE_HALF_FP_CONFIG, sizeof(config), &config,
                            &size),
            CL_SUCCESS);
  EXPECT_EQ(size, sizeof(config));
  EXPECT_EQ(config & (CL_FP_ROUND_TO_NEAREST | CL_FP_INF_NAN),
            cl_device_fp_config(CL_FP_ROUND_TO_NEAREST | CL_FP_INF_NAN));
  for (cl_device_info name :
       {CL_DEVICE_PREFERRED_VECTOR_WIDTH_HALF, CL_DEVICE_NATIVE_VECTOR_WIDTH_HALF}) {
    cl_uint width = 0;
    ASSERT_EQ(clGetDeviceInfo(cl.device, name, sizeof(width), &width, nullptr), CL_SUCCESS);
    EXPECT_GT(width, 0u);
  }
  // Too small a buffer is refused rather than overrun.
  char small[4] = "abc";
  EXPECT_EQ(clGetDeviceInfo(cl.device, CL_DEVICE_EXTENSIONS, sizeof(small), small, nullptr),
            CL_INVALID_VALUE);
  EXPECT_STREQ(small, "abc");
}

}  // namespace
