// Element-wise networks on the device against host references: every operator the
// fused body defines, at f32 and the other types it covers, and the operators and
// types it does not define, which must fail graph creation with a status.
#include <cmath>
#include <functional>

#include "DeviceFixture.h"

namespace {

constexpr size_t kCount = 1000; // not a multiple of any work-group size

// Both ends are included, hence the division by kCount - 1: Ramp(-3, 3) starts at -3, ends at 3
// and steps by 6/999, about 0.006.
std::vector<float> Ramp(float first, float last) {
  std::vector<float> values(kCount);
  for (size_t i = 0; i < kCount; ++i)
    values[i] = first + (last - first) * float(i) / float(kCount - 1);
  return values;
}

void ExpectClose(const std::vector<float> &actual, const std::vector<float> &expected) {
  // An ASSERT here leaves only this function, so a caller's loop goes on with its next case. The
  // size check also catches the empty vector RunF32 returns when there is no graph.
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    // The absolute part carries results near 0, the relative part large ones: for exp(3), about
    // 20.09, the tolerance is about 0.004.
    float tolerance = 2e-5f + 2e-4f * std::fabs(expected[i]);
    ASSERT_NEAR(actual[i], expected[i], tolerance) << "element " << i;
  }
}

float Sign(float x) { return x > 0 ? 1.0f : (x < 0 ? -1.0f : 0.0f); }

/// relu's rule at every float type: x above 0 stays, a NaN stays NaN, everything
/// else (negatives, -inf, both zeros) becomes +0.
float ReluReference(float x) { return x > 0 || std::isnan(x) ? x : 0.0f; }

struct UnaryCase {
  const char *name;
  uint32_t op;
  std::function<float(float)> reference;
  // Keeps log and sqrt away from 0 and below, where the host gives -inf or NaN, which a tolerance
  // can't compare.
  bool positiveOnly;
};

struct BinaryCase {
  const char *name;
  uint32_t op;
  std::function<float(float, float)> reference;
};

// Carries the tests that end in one f32 output of kCount elements; tests with other types or
// several outputs call Create and Run directly.
class ElementWise : public DeviceTest {
protected:
  /// Runs op(inputs...) as the one output and returns the f32 result.
  std::vector<float> RunF32(ksxtenraTensor *output,
                            std::initializer_list<std::pair<ksxtenraTensor *, cl_mem>> pairs) {
    // A failed creation is already recorded by Create, so the empty result only has to stop the
    // comparison.
    KernelGraph *graph = Create({output});
    if (!graph)
      return {};
    cl_mem out = Buffer(kCount * sizeof(float));
    EXPECT_EQ(Run(graph, Bind(pairs), {out}), 0);
    return ReadAs<float>(out, kCount);
  }
};

TEST_F(ElementWise, EveryDefinedUnaryOperatorAtF32MatchesTheHost) {
  const UnaryCase cases[] = {
      {"sign", KSXTENRA_UNARY_SIGN, Sign, false},
      {"sigmoid", KSXTENRA_UNARY_SIGMOID, [](float x) { return 1.0f / (1.0f + std::exp(-x)); },
       false},
      {"tanh", KSXTENRA_UNARY_TANH, [](float x) { return std::tanh(x); }, false},
      {"relu", KSXTENRA_UNARY_RELU, ReluReference, false},
      {"negate", KSXTENRA_UNARY_NEGATE, [](float x) { return -x; }, false},
      {"abs", KSXTENRA_UNARY_ABS, [](float x) { return std::fabs(x); }, false},
      {"log", KSXTENRA_UNARY_LOG, [](float x) { return std::log(x); }, true},
      {"sqrt", KSXTENRA_UNARY_SQRT, [](float x) { return std::sqrt(x); }, true},
      {"exp", KSXTENRA_UNARY_EXP, [](float x) { return std::exp(x); }, false},
  };
  // 10 * 100 is kCount, so the flat ramps fill this two-dimensional shape exactly.
  ksxtenraDescriptor desc = Desc(KSXTENRA_TYPE_F32, {10, 100});
  for (const UnaryCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> x = c.positiveOnly ? Ramp(0.05f, 9.0f) : Ramp(-3.0f, 3.0f);
    // The ramp has an even number of points and steps over 0: element 500 would be about 0.003.
    if (!c.positiveOnly)
      x[kCount / 2] = 0.0f; // sign and relu at exactly 0
    ksxtenraTensor *input = Input(desc);
    cl_mem in = Buffer(x.data(), kCount * sizeof(float));
    std::vector<float> actual = RunF32(Unary(FromInput(input), c.op), {{input, in}});
    std::vector<float> expected(kCount);
    for (size_t i = 0; i < kCount; ++i)
      expected[i] = c.reference(x[i]);
    ExpectClose(actual, expected);
  }
}

TEST_F(ElementWise, ReluKeepsNaNAndGivesPositiveZeroBelowAtF32AndF16) {
  // In this order the expected results are NaN, +inf, four times +0, and 2. Each value is exact in
  // f16 too, so one reference serves both types.
  const float values[] = {NAN, INFINITY, -INFINITY, -1.0f, -0.0f, 0.0f, 2.0f};
  constexpr size_t n = sizeof(values) / sizeof(values[0]);
  // The relu reads a graph input directly, reads the result of a multiplication, or reads constant
  // data, in which case the graph has no input at all.
  enum Form { kAlone, kFusedAfterMul, kOverFixedData };
  const struct Case {
    const char *name;
    uint32_t type;
    Form form;
  } cases[] = {
      {"f32 alone", KSXTENRA_TYPE_F32, kAlone},
      {"f32 fused after mul", KSXTENRA_TYPE_F32, kFusedAfterMul},
      {"f32 over fixed data", KSXTENRA_TYPE_F32, kOverFixedData},
      {"f16 alone", KSXTENRA_TYPE_F16, kAlone},
      {"f16 fused after mul", KSXTENRA_TYPE_F16, kFusedAfterMul},
      {"f16 over fixed data", KSXTENRA_TYPE_F16, kOverFixedData},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const bool half = c.type == KSXTENRA_TYPE_F16;
    const size_t size = half ? 2 : 4;
    // Raw bytes let one path serve both element sizes: element 2 starts at byte 4 for f16 and at
    // byte 8 for f32.
    std::vector<uint8_t> x(n * size), ones(n * size);
    for (size_t i = 0; i < n; ++i) {
      const _Float16 h[2] = {static_cast<_Float16>(values[i]), static_cast<_Float16>(1.0f)};
      const float f[2] = {values[i], 1.0f};
      std::memcpy(&x[i * size], half ? static_cast<const void *>(&h[0]) : &f[0], size);
      std::memcpy(&ones[i * size], half ? static_cast<const void *>(&h[1]) : &f[1], size);
    }
    ksxtenraDescriptor desc = Desc(c.type, {n});
    ksxtenraTensor *input = Input(desc);
    ksxtenraTensor *operand = c.form == kOverFixedData ? Fixed(desc, x.data()) : FromInput(input);
    if (c.form == kFusedAfterMul) // x * 1 keeps NaN, the infinities and -0
      operand = Binary(operand, Fixed(desc, ones.data()), KSXTENRA_BINARY_MUL);
    KernelGraph *graph = Create({Unary(operand, KSXTENRA_UNARY_RELU)});
    ASSERT_NE(graph, nullptr);
    cl_mem out = Buffer(x.size());
    // The input is bound in every form, so over fixed data the run must also succeed with a
    // binding the graph does not need.
    ASSERT_EQ(Run(graph, Bind({{input, Buffer(x.data(), x.size())}}), {out}), 0);
    std::vector<uint8_t> bytes = Read(out, x.size());
    for (size_t i = 0; i < n; ++i) {
      float actual;
      if (half) {
        _Float16 h;
        std::memcpy(&h, &bytes[i * size], size);
        actual = float(h);
      } else {
        std::memcpy(&actual, &bytes[i * size], size);
      }
      const float expected = ReluReference(values[i]);
      SCOPED_TRACE(testing::Message() << "relu(" << values[i] << ")");
      // NaN compares unequal even to itself, so it needs a test of its own.
      if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(actual)) << actual;
      } else {
        EXPECT_EQ(actual, expected);
        // EXPECT_EQ takes -0 and +0 as equal; only the sign bit shows that relu gave +0.
        EXPECT_EQ(std::signbit(actual), std::signbit(expected)) << actual;
      }
    }
  }
}

TEST_F(ElementWise, EveryDefinedBinaryOperatorAtF32MatchesTheHost) {
  const BinaryCase cases[] = {
      {"add", KSXTENRA_BINARY_ADD, [](float a, float b) { return a + b; }},
      {"sub", KSXTENRA_BINARY_SUB, [](float a, float b) { return a - b; }},
      {"mul", KSXTENRA_BINARY_MUL, [](float a, float b) { return a * b; }},
      {"div", KSXTENRA_BINARY_DIV, [](float a, float b) { return a / b; }},
  };
  ksxtenraDescriptor desc = Desc(KSXTENRA_TYPE_F32, {kCount});
  std::vector<float> a = Ramp(-4.0f, 5.0f);
  // The divisor starts at 0.5, so no quotient divides by 0 and the largest magnitude is 8, from -4
  // / 0.5.
  std::vector<float> b = Ramp(0.5f, 7.0f);
  for (const BinaryCase &c : cases) {
    SCOPED_TRACE(c.name);
    ksxtenraTensor *ia = Input(desc);
    ksxtenraTensor *ib = Input(desc);
    cl_mem ba = Buffer(a.data(), kCount * sizeof(float));
    cl_mem bb = Buffer(b.data(), kCount * sizeof(float));
    // Operand order matters for sub and div: a op b, never b op a.
    std::vector<float> actual =
        RunF32(Binary(FromInput(ia), FromInput(ib), c.op), {{ia, ba}, {ib, bb}});
    std::vector<float> expected(kCount);
    for (size_t i = 0; i < kCount; ++i)
      expected[i] = c.reference(a[i], b[i]);
    ExpectClose(actual, expected);
  }
}

TEST_F(ElementWise, BinaryOperatorWithAFixedOperandReadsTheHostData) {
  ksxtenraDescriptor desc = Desc(KSXTENRA_TYPE_F32, {kCount});
  // The fixed operand is on the left, so swapped operands show up: element 0 must be 3 - (-1) = 4,
  // where the reverse gives -4.
  std::vector<float> x = Ramp(-1.0f, 1.0f), k = Ramp(3.0f, -2.0f);
  ksxtenraTensor *input = Input(desc);
  cl_mem in = Buffer(x.data(), kCount * sizeof(float));
  std::vector<float> actual =
      RunF32(Binary(Fixed(desc, k.data()), FromInput(input), KSXTENRA_BINARY_SUB), {{input, in}});
  std::vector<float> expected(kCount);
  for (size_t i = 0; i < kCount; ++i)
    expected[i] = k[i] - x[i];
  ExpectClose(actual, expected);
}

TEST_F(ElementWise, IntegerNegationMatchesTheHostAtEveryIntegerWidth) {
  struct Case {
    uint32_t type;
    size_t size;
  } cases[] = {{KSXTENRA_TYPE_I8, 1}, {KSXTENRA_TYPE_I16, 2}, {KSXTENRA_TYPE_I32, 4},
               {KSXTENRA_TYPE_U32, 4}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    std::vector<uint8_t> bytes(kCount * c.size);
    // 37 is odd, so any 256 bytes in a row hold every byte value once. At i8 this includes 0 and
    // -128, whose negation wraps back to -128.
    for (size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = uint8_t(i * 37 + 11);
    ksxtenraTensor *input = Input(Desc(c.type, {kCount}));
    cl_mem in = Buffer(bytes.data(), bytes.size());
    KernelGraph *graph = Create({Unary(FromInput(input), KSXTENRA_UNARY_NEGATE)});
    ASSERT_NE(graph, nullptr);
    cl_mem out = Buffer(bytes.size());
    ASSERT_EQ(Run(graph, Bind({{input, in}}), {out}), 0);
    std::vector<uint8_t> actual = Read(out, bytes.size());
    // Two's complement negation, element by element at the type's width.
    for (size_t e = 0; e < kCount; ++e) {
      // The element's bytes are copied into the low end of a zeroed 64-bit value, which relies on
      // a little-endian host. Unsigned subtraction then wraps without undefined behaviour, and the
      // mask cuts it to the type's width: for the i8 value 11, 0 - 11 masked with 0xFF is 245, the
      // bits of -11.
      uint64_t value = 0, result = 0;
      std::memcpy(&value, &bytes[e * c.size], c.size);
      std::memcpy(&result, &actual[e * c.size], c.size);
      // A shift by 64 would be undefined, so a width of 8 bytes takes its mask from the other
      // branch.
      uint64_t mask = c.size == 8 ? ~0ull : ((1ull << (8 * c.size)) - 1);
      ASSERT_EQ(result, (0 - value) & mask) << "element " << e;
    }
  }
}

TEST_F(ElementWise, HalfPrecisionArithmeticThroughCastsMatchesTheHost) {
  // f32 -> f16, (a * b + a) and sqrt(|a * b + a|) at f16, -> f32. The inputs are
  // exact in f16 and a * b + a needs at most 11 significant bits, so the first
  // result is exact; the square root is rounded to f16 once.
  std::vector<float> a(kCount), b(kCount);
  // a runs from -4 to 3.875 in eighths and b from 0 to 3.75 in quarters, so a * b and a * b + a
  // are multiples of 1/32 and at most 19 in size. Element 15 has a = -2.125 and b = 3.75, which
  // gives -7.96875 and then -10.09375, or -323/32.
  for (size_t i = 0; i < kCount; ++i) {
    a[i] = float(int(i % 64) - 32) / 8.0f;
    b[i] = float(int(i % 16)) / 4.0f;
  }
  ksxtenraDescriptor desc = Desc(KSXTENRA_TYPE_F32, {kCount});
  ksxtenraTensor *ia = Input(desc);
  ksxtenraTensor *ib = Input(desc);
  int status = -1;
  ksxtenraTensor *ha = Keep(ksxtenraTensorCast(FromInput(ia), KSXTENRA_TYPE_F16, &status));
  ksxtenraTensor *hb = Keep(ksxtenraTensorCast(FromInput(ib), KSXTENRA_TYPE_F16, &status));
  // Both outputs depend on h: one casts it back as it is, the other goes on through abs and sqrt.
  ksxtenraTensor *h = Binary(Binary(ha, hb, KSXTENRA_BINARY_MUL), ha, KSXTENRA_BINARY_ADD);
  // h is negative wherever a is, in half of each 64 elements, so abs has to come before the square
  // root.
  ksxtenraTensor *root = Unary(Unary(h, KSXTENRA_UNARY_ABS), KSXTENRA_UNARY_SQRT);
  ksxtenraTensor *exact = Keep(ksxtenraTensorCast(h, KSXTENRA_TYPE_F32, &status));
  ksxtenraTensor *rooted = Keep(ksxtenraTensorCast(root, KSXTENRA_TYPE_F32, &status));
  KernelGraph *graph = Create({exact, rooted});
  ASSERT_NE(graph, nullptr);
  // The buffers are passed in the order of the graph's outputs: o1 takes the exact result, o2 the
  // root.
  cl_mem o1 = Buffer(kCount * 4), o2 = Buffer(kCount * 4);
  ASSERT_EQ(Run(graph, Bind({{ia, Buffer(a.data(), kCount * 4)}, {ib, Buffer(b.data(), kCount * 4)}}),
                {o1, o2}),
            0);
  std::vector<float> e = ReadAs<float>(o1, kCount), r = ReadAs<float>(o2, kCount);
  for (size_t i = 0; i < kCount; ++i) {
    float v = a[i] * b[i] + a[i];
    ASSERT_EQ(e[i], v) << i;
    // The root can't be compared exactly: for element 15 it is about 3.18, where neighbouring f16
    // values are about 0.002 apart, and the tolerance is about 0.004.
    ASSERT_NEAR(r[i], std::sqrt(std::fabs(v)), 1e-3f * (1.0f + std::sqrt(std::fabs(v)))) << i;
  }
}

TEST_F(ElementWise, OperatorsWithoutADefinedBodyFailGraphCreation) {
  // Some rows name an operator that has no body at their type though it works at another: sqrt and
  // add pass at f32 in the tests above but must fail at i32.
  struct Case {
    const char *name;
    uint32_t type;
    bool unary;
    uint32_t op;
  } cases[] = {
      {"softmax", KSXTENRA_TYPE_F32, true, KSXTENRA_UNARY_SOFTMAX},
      {"not", KSXTENRA_TYPE_I32, true, KSXTENRA_UNARY_NOT},
      {"sqrt of i32", KSXTENRA_TYPE_I32, true, KSXTENRA_UNARY_SQRT},
      {"max", KSXTENRA_TYPE_F32, false, KSXTENRA_BINARY_MAX},
      {"min", KSXTENRA_TYPE_F32, false, KSXTENRA_BINARY_MIN},
      {"and", KSXTENRA_TYPE_I32, false, KSXTENRA_BINARY_AND},
      {"or", KSXTENRA_TYPE_U8, false, KSXTENRA_BINARY_OR},
      {"xor", KSXTENRA_TYPE_U16, false, KSXTENRA_BINARY_XOR},
      {"add of i32", KSXTENRA_TYPE_I32, false, KSXTENRA_BINARY_ADD},
      {"mul of u8", KSXTENRA_TYPE_U8, false, KSXTENRA_BINARY_MUL},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ksxtenraDescriptor desc = Desc(c.type, {kCount});
    ksxtenraTensor *a = FromInput(Input(desc));
    ksxtenraTensor *node = c.unary ? Unary(a, c.op) : Binary(a, FromInput(Input(desc)), c.op);
    // The node itself must still be built; the refusal belongs to graph creation.
    ASSERT_NE(node, nullptr);
    int status = 0;
    // Handing over the status pointer keeps Create from failing the test on the non-zero status
    // expected here.
    EXPECT_EQ(Create({node}, &status), nullptr);
    EXPECT_EQ(status, CL_INVALID_OPERATION); // the status the README names
  }
}

} // namespace
