// Networks whose shape matters: fused chains, shared operands, several and
// coinciding outputs, views, broadcasts, reshapes, casts and transposes, constant
// outputs, and the kernel records that describe them.
#include <algorithm>
#include <cmath>
#include <regex>
#include <string>

#include "DeviceFixture.h"

namespace {

// Builds small networks, turns them into graphs, and checks both the kernel records and the
// computed values against a host calculation. Iota supplies the inputs as i * scale + offset; many
// tests choose steps that floats hold exactly so that they can compare with ==. A usual test
// creates input descriptors, wraps them with FromInput, chains operators, calls Create, then binds
// host data and runs. Record checks look at kernel counts, argument kinds and producer links,
// which show what was fused and what got its own buffer. Output buffers are often prefilled or
// oversized to expose unwritten or overrun elements.
std::vector<float> Iota(size_t n, float scale, float offset) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = float(i) * scale + offset;
  return v;
}

class GraphShape : public DeviceTest {};

TEST_F(GraphShape, ChainOfElementWiseOperatorsFusesIntoOneKernel) {
  const size_t n = 777;
  ksxtenraDescriptor desc = Desc(KSXTENRA_TYPE_F32, {n});
  // The two inputs share a descriptor but are separate tensors, so each needs its own argument and
  // its own binding.
  ksxtenraTensor *ix = Input(desc), *iy = Input(desc);
  ksxtenraTensor *x = FromInput(ix), *y = FromInput(iy);
  // relu(exp(x * y - x) / (y + x))
  ksxtenraTensor *chain = Unary(
      Binary(Unary(Binary(Binary(x, y, KSXTENRA_BINARY_MUL), x, KSXTENRA_BINARY_SUB),
                   KSXTENRA_UNARY_EXP),
             Binary(y, x, KSXTENRA_BINARY_ADD), KSXTENRA_BINARY_DIV),
      KSXTENRA_UNARY_RELU);
  KernelGraph *graph = Create({chain});
  ASSERT_NE(graph, nullptr);
  EXPECT_EQ(graph->kernelCount, 1u);
  ASSERT_EQ(graph->outputCount, 1u);
  const KernelNode *record = graph->outputs[0];
  ASSERT_NE(record->kernel, nullptr);
  EXPECT_EQ(record->output, nullptr) << "a requested output writes the caller's buffer";
  // x is read three times and y twice in the expression, yet each input takes up one kernel
  // argument.
  ASSERT_EQ(record->argCount, 2u);
  EXPECT_EQ(record->argKinds[0], uint32_t(KERNEL_ARG_INPUT));
  EXPECT_EQ(record->argKinds[1], uint32_t(KERNEL_ARG_INPUT));

  // b + a is 0.013 * i - 2.5, which changes sign without reaching zero: about -0.004 at i = 192
  // and 0.009 at i = 193. The quotient is negative up to index 192, where relu gives 0, and
  // positive after it, so both sides of relu are covered.
  std::vector<float> a = Iota(n, 0.01f, -3.0f), b = Iota(n, 0.003f, 0.5f);
  cl_mem out = Buffer(n * 4);
  ASSERT_EQ(Run(graph, Bind({{ix, Buffer(a.data(), n * 4)}, {iy, Buffer(b.data(), n * 4)}}),
                {out}),
            0);
  std::vector<float> result = ReadAs<float>(out, n);
  for (size_t i = 0; i < n; ++i) {
    float expected = std::max(0.0f, std::exp(a[i] * b[i] - a[i]) / (b[i] + a[i]));
    // The absolute part of the tolerance covers the zeros from relu, and the relative part covers
    // the large quotients at the end of the range.
    ASSERT_NEAR(result[i], expected, 1e-5f + 2e-4f * std::fabs(expected)) << i;
  }
}

TEST_F(GraphShape, SharedOperandIsComputedOnceAndReadByBothConsumers) {
  const size_t n = 300;
  ksxtenraDescriptor desc = Desc(KSXTENRA_TYPE_F32, {n});
  ksxtenraTensor *ix = Input(desc);
  ksxtenraTensor *s = Unary(FromInput(ix), KSXTENRA_UNARY_SQRT);
  // s + s * s: s has two consumers, so it gets a kernel and a buffer of its own.
  ksxtenraTensor *out = Binary(s, Binary(s, s, KSXTENRA_BINARY_MUL), KSXTENRA_BINARY_ADD);
  KernelGraph *graph = Create({out});
  ASSERT_NE(graph, nullptr);
  EXPECT_EQ(graph->kernelCount, 2u);
  const KernelNode *record = graph->outputs[0];
  ASSERT_EQ(record->argCount, 1u) << "the shared node is one argument";
  EXPECT_EQ(record->argKinds[0], uint32_t(KERNEL_ARG_PRODUCER));
  // For an argument of the producer kind, argValues holds the address of the producing record as
  // an integer.
  auto *producer = reinterpret_cast<const KernelNode *>(record->argValues[0]);
  // The producer has the lower index, ahead of the kernel that reads its buffer.
  EXPECT_EQ(producer->kernelIndex, 0u);
  EXPECT_EQ(record->kernelIndex, 1u);
  EXPECT_NE(producer->output, nullptr) << "an intermediate has a planned buffer";

  // The values start at 1, so the square root is real. At i = 6, x is 4, r is 2 and the expected
  // result is 2 + 4 = 6.
  std::vector<float> x = Iota(n, 0.5f, 1.0f);
  cl_mem result = Buffer(n * 4);
  ASSERT_EQ(Run(graph, Bind({{ix, Buffer(x.data(), n * 4)}}), {result}), 0);
  std::vector<float> actual = ReadAs<float>(result, n);
  for (size_t i = 0; i < n; ++i) {
    float r = std::sqrt(x[i]);
    ASSERT_NEAR(actual[i], r + r * r, 1e-4f * (r + r * r)) << i;
  }
}

TEST_F(GraphShape, EveryRequestedOutputBufferIsWrittenEvenWhenOutputsCoincide) {
  const size_t n = 64;
  ksxtenraDescriptor desc = Desc(KSXTENRA_TYPE_F32, {n});
  ksxtenraTensor *ix = Input(desc);
  ksxtenraTensor *s = Binary(FromInput(ix), FromInput(ix), KSXTENRA_BINARY_ADD); // 2x
  ksxtenraTensor *r = Unary(s, KSXTENRA_UNARY_NEGATE);                             // -2x
  // s is requested twice and is also the operand of r.
  KernelGraph *graph = Create({s, r, s});
  ASSERT_NE(graph, nullptr);
  ASSERT_EQ(graph->outputCount, 3u);
  // Outputs 0 and 2 are the same tensor but must report different indices, so one record cannot
  // stand for both requests.
  for (uint32_t i = 0; i < 3; ++i)
    EXPECT_EQ(graph->outputs[i]->outputIndex, i);

  std::vector<float> x = Iota(n, 1.0f, -10.0f);
  std::vector<cl_mem> outs = {Buffer(n * 4), Buffer(n * 4), Buffer(n * 4)};
  // The results lie between -106 and 106, so 12345 left in a buffer can only mean that the element
  // was not written. Without the prefill, a skipped duplicate output could go unnoticed.
  std::vector<float> poison(n, 12345.0f);
  for (cl_mem out : outs)
    ASSERT_EQ(clEnqueueWriteBuffer(queue, out, CL_TRUE, 0, n * 4, poison.data(), 0, nullptr,
                                   nullptr),
              CL_SUCCESS);
  ASSERT_EQ(Run(graph, Bind({{ix, Buffer(x.data(), n * 4)}}), outs), 0);
  std::vector<float> first = ReadAs<float>(outs[0], n), negated = ReadAs<float>(outs[1], n),
                     again = ReadAs<float>(outs[2], n);
  for (size_t i = 0; i < n; ++i) {
    // The inputs are whole numbers from -10 to 53, so doubling and negating them is exact.
    ASSERT_EQ(first[i], 2 * x[i]) << i;
    ASSERT_EQ(negated[i], -2 * x[i]) << i;
    ASSERT_EQ(again[i], 2 * x[i]) << i;
  }
}

TEST_F(GraphShape, OutputThatIsAnInputIsRejectedButItsCopyIsComputed) {
  // A tensor without dimensions holds one element, for a copy as for any operator.
  struct Case {
    const char *name;
    ksxtenraDescriptor desc;
    size_t n;
  } cases[] = {
      {"50 elements", Desc(KSXTENRA_TYPE_F32, {50}), 50},
      {"no dimensions", Desc(KSXTENRA_TYPE_F32, {}), 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ksxtenraTensor *ix = Input(c.desc);
    int status = 0;
    // The input tensor itself is refused as an output. The same tensor wrapped by FromInput is
    // accepted below, because the copy is a node that a kernel can compute.
    EXPECT_EQ(Create({ix}, &status), nullptr);
    EXPECT_EQ(status, CL_INVALID_VALUE);

    std::vector<float> x = Iota(c.n, 0.1f, -1.5f);
    cl_mem input = Buffer(x.data(), c.n * 4);
    // The plain copy has no operator to carry it, while exp gives the kernel real work. Running
    // both on one input shows whether a fault belongs to the copy or to the shape.
    for (bool exp : {false, true}) {
      SCOPED_TRACE(exp ? "exp of the input" : "copy of the input");
      ksxtenraTensor *copy = FromInput(ix);
      KernelGraph *graph = Create({exp ? Unary(copy, KSXTENRA_UNARY_EXP) : copy}, &status);
      ASSERT_NE(graph, nullptr) << status;
      // The buffer is one element longer than the tensor. For the tensor without dimensions that
      // makes two floats: the result at index 0 and the guard at index 1.
      std::vector<float> poison(c.n + 1, 12345.0f); // a guard element past the end
      cl_mem out = Buffer(poison.data(), poison.size() * 4);
      ASSERT_EQ(Run(graph, Bind({{ix, input}}), {out}), 0);
      std::vector<float> got = ReadAs<float>(out, c.n + 1);
      for (size_t i = 0; i < c.n; ++i) {
        if (exp)
          ASSERT_NEAR(got[i], std::exp(x[i]), 1e-5f * std::exp(x[i])) << i;
        else
          ASSERT_EQ(got[i], x[i]) << i;
      }
      EXPECT_EQ(got[c.n], 12345.0f) << "written past the end";
    }
  }
}

TEST_F(GraphShape, OutputThatFoldsToAConstantIsWritten) {
  const size_t n = 40;
  ksxtenraDescriptor desc = Desc(KSXTENRA_TYPE_F32, {n});
  // The sums are 5 - i, exact in single precision, so the folded constant can be compared with ==.
  std::vector<float> a = Iota(n, 1.0f, 0.0f), b = Iota(n, -2.0f, 5.0f);
  ksxtenraTensor *sum = Binary(Fixed(desc, a.data()), Fixed(desc, b.data()), KSXTENRA_BINARY_ADD);
  KernelGraph *graph = Create({sum});
  ASSERT_NE(graph, nullptr);
  cl_mem out = Buffer(n * 4);
  // The graph reads no inputs, so the binding is empty, but the constant must still reach the
  // caller's buffer.
  ASSERT_EQ(Run(graph, Bind({}), {out}), 0);
  std::vector<float> actual = ReadAs<float>(out, n);
  for (size_t i = 0; i < n; ++i)
    ASSERT_EQ(actual[i], a[i] + b[i]) << i;
}

TEST_F(GraphShape, FixedTensorReadByTwoKernelsHasOneConstantBuffer) {
  const size_t n = 128;
  ksxtenraDescriptor desc = Desc(KSXTENRA_TYPE_F32, {n});
  std::vector<float> k = Iota(n, 0.25f, 1.0f);
  ksxtenraTensor *ix = Input(desc);
  ksxtenraTensor *fixed = Fixed(desc, k.data());
  ksxtenraTensor *p = Binary(FromInput(ix), fixed, KSXTENRA_BINARY_MUL);
  // The fixed tensor is the left operand here and the right one in p. Subtraction does not
  // commute, so swapped operands would change the sign.
  ksxtenraTensor *q = Binary(fixed, FromInput(ix), KSXTENRA_BINARY_SUB);
  KernelGraph *graph = Create({p, q});
  ASSERT_NE(graph, nullptr);
  // Returns the value of the first constant argument, or 0 if the record has none. The check
  // against 0 comes first, because two records without constants would otherwise compare equal.
  auto constantOf = [](const KernelNode *record) {
    for (uint32_t a = 0; a < record->argCount; ++a)
      if (record->argKinds[a] == KERNEL_ARG_CONSTANT)
        return record->argValues[a];
    return uint64_t(0);
  };
  EXPECT_NE(constantOf(graph->outputs[0]), 0u);
  EXPECT_EQ(constantOf(graph->outputs[0]), constantOf(graph->outputs[1]));

  // x is 7 - 0.5 * i and k is 1 + 0.25 * i, so products and differences are exact. At i = 4, x is
  // 5 and k is 2, giving p = 10 and q = -3.
  std::vector<float> x = Iota(n, -0.5f, 7.0f);
  cl_mem po = Buffer(n * 4), qo = Buffer(n * 4);
  ASSERT_EQ(Run(graph, Bind({{ix, Buffer(x.data(), n * 4)}}), {po, qo}), 0);
  std::vector<float> pv = ReadAs<float>(po, n), qv = ReadAs<float>(qo, n);
  for (size_t i = 0; i < n; ++i) {
    ASSERT_EQ(pv[i], x[i] * k[i]) << i;
    ASSERT_EQ(qv[i], k[i] - x[i]) << i;
  }
}

// Result dimension d is operand dimension perm[d], up to the six dimensions a
// descriptor carries; every value is checked exactly against a host walk.
TEST_F(GraphShape, TransposeMovesElementsLikeTheHost) {
  const struct Case {
    std::vector<uint64_t> dims;
    std::vector<int32_t> perm;
  } cases[] = {
      {{2, 3, 4}, {2, 0, 1}},
      {{3, 5, 1, 2, 3}, {4, 2, 0, 3, 1}},
      {{2, 3, 5, 7, 3}, {1, 0, 2, 3, 4}},
      {{3, 5, 7, 1, 3}, {0, 1, 2, 4, 3}},
      {{3, 1, 2, 5, 3, 2}, {5, 4, 3, 2, 1, 0}},
      {{2, 3, 1, 5, 3, 7}, {2, 5, 0, 4, 1, 3}},
      {{3, 2, 5, 2, 3, 3}, {0, 1, 2, 3, 5, 4}},
  };
  for (const Case &c : cases) {
    // The pointer difference gives the row number in the table. It relies on c being a reference
    // into cases; a copy would have an unrelated address.
    SCOPED_TRACE(testing::Message() << c.dims.size() << "-D row " << &c - cases);
    const int n = int(c.dims.size());
    // The number of dimensions varies by row, so the descriptor starts without any, and its count
    // and extents are filled in from the table.
    ksxtenraDescriptor desc = Desc(KSXTENRA_TYPE_F32, {});
    desc.ndims = n;
    std::copy(c.dims.begin(), c.dims.end(), desc.dims);
    std::vector<size_t> operandStride(n);
    size_t count = 1;
    // Row-major strides, built from the last dimension backwards: dims {2, 3, 4} give strides {12,
    // 4, 1} and a count of 24.
    for (int d = n - 1; d >= 0; --d) {
      operandStride[d] = count;
      count *= c.dims[d];
    }
    ksxtenraTensor *ix = Input(desc);
    int status = -1;
    ksxtenraTensor *t = Keep(ksxtenraTensorTranspose(FromInput(ix), c.perm.data(), &status));
    ASSERT_EQ(status, CL_SUCCESS);
    // Negating the transposed tensor puts an operator on top of it, so the host walk below expects
    // -x[source].
    KernelGraph *graph = Create({Unary(t, KSXTENRA_UNARY_NEGATE)}, &status);
    ASSERT_NE(graph, nullptr) << status;
    // Each element holds its own index, so a wrong value shows which source element was read. The
    // counts stay in the hundreds, where floats are exact.
    std::vector<float> x = Iota(count, 1.0f, 0.0f);
    cl_mem o = Buffer(count * 4);
    ASSERT_EQ(Run(graph, Bind({{ix, Buffer(x.data(), count * 4)}}), {o}), 0);
    std::vector<float> actual = ReadAs<float>(o, count);

    size_t wrong = 0, first = 0;
    // Splits the result index into coordinates, last dimension first, and adds up the operand
    // strides. For dims {2, 3, 4} and perm {2, 0, 1}, r = 5 gives 5 % 3 = 2 times 4, then 1 % 2 =
    // 1 times 12, then 0, so the source is 20.
    for (size_t r = 0; r < count; ++r) {
      size_t rest = r, source = 0;
      for (int d = n - 1; d >= 0; --d) {
        const size_t extent = c.dims[c.perm[d]];
        source += rest % extent * operandStride[c.perm[d]];
        rest /= extent;
      }
      // The right side runs only on a mismatch, so wrong counts them all while first keeps the
      // earliest. One summary is printed instead of a message per element.
      if (actual[r] != -x[source] && wrong++ == 0)
        first = r;
    }
    EXPECT_EQ(wrong, 0u) << "of " << count << ", the first at " << first;
  }
}

TEST_F(GraphShape, ReshapeKeepsElementOrder) {
  ksxtenraTensor *ix = Input(Desc(KSXTENRA_TYPE_F32, {6}));
  ksxtenraTensor *iy = Input(Desc(KSXTENRA_TYPE_F32, {3, 2}));
  int status = -1;
  ksxtenraDescriptor shape = Desc(KSXTENRA_TYPE_F32, {3, 2});
  // The flat six elements are viewed as 3 rows of 2 and combined with an input that really has
  // that shape. Any reordering would pair the wrong values: element 3 must be 40 - 4 = 36.
  ksxtenraTensor *r = Keep(ksxtenraTensorReshape(FromInput(ix), &shape, &status));
  KernelGraph *graph = Create({Binary(r, FromInput(iy), KSXTENRA_BINARY_SUB)});
  ASSERT_NE(graph, nullptr);
  std::vector<float> x = {10, 20, 30, 40, 50, 60}, y = {1, 2, 3, 4, 5, 6};
  // 24 bytes hold six floats of 4 bytes.
  cl_mem o = Buffer(24);
  ASSERT_EQ(Run(graph, Bind({{ix, Buffer(x.data(), 24)}, {iy, Buffer(y.data(), 24)}}), {o}), 0);
  std::vector<float> actual = ReadAs<float>(o, 6);
  for (size_t i = 0; i < 6; ++i)
    EXPECT_EQ(actual[i], x[i] - y[i]) << i;
}

// The operand's dimensions after the new axis move one place along the result,
// so they take the strides of the dimensions after theirs.
TEST_F(GraphShape, BroadcastAlongANewLeadingAxisRepeatsTheOperand) {
  ksxtenraTensor *iz = Input(Desc(KSXTENRA_TYPE_F32, {2}));
  ksxtenraTensor *iy = Input(Desc(KSXTENRA_TYPE_F32, {3, 2}));
  int status = -1;
  ksxtenraTensor *b = Keep(ksxtenraTensorBroadcast(FromInput(iz), 0, 3, &status)); // [3, 2]
  KernelGraph *graph = Create({Binary(FromInput(iy), b, KSXTENRA_BINARY_MUL)});
  ASSERT_NE(graph, nullptr);
  // Each row of y is multiplied by the same pair, giving 20, -20, 60, -40, 100, -60. The opposite
  // signs in z expose a mix-up of rows and columns.
  std::vector<float> z = {2, -1}, y = {10, 20, 30, 40, 50, 60};
  cl_mem o = Buffer(24);
  ASSERT_EQ(Run(graph, Bind({{iz, Buffer(z.data(), 8)}, {iy, Buffer(y.data(), 24)}}), {o}), 0);
  std::vector<float> actual = ReadAs<float>(o, 6);
  for (size_t i = 0; i < 3; ++i)
    for (size_t j = 0; j < 2; ++j)
      EXPECT_EQ(actual[i * 2 + j], y[i * 2 + j] * z[j]) << i << "," << j;
}

TEST_F(GraphShape, BroadcastAlongTheLastAxisRepeatsEachElement) {
  ksxtenraTensor *ix = Input(Desc(KSXTENRA_TYPE_F32, {5}));
  int status = -1;
  // Axis 1 lies just past the operand's one dimension, so the new axis goes last and neighbouring
  // results share a source: element 7 reads x[7 / 4] = x[1] = 2.
  ksxtenraTensor *b = Keep(ksxtenraTensorBroadcast(FromInput(ix), 1, 4, &status)); // [5, 4]
  KernelGraph *graph = Create({b});
  ASSERT_NE(graph, nullptr);
  std::vector<float> x = {1, 2, 3, 4, 5};
  cl_mem o = Buffer(20 * 4);
  ASSERT_EQ(Run(graph, Bind({{ix, Buffer(x.data(), 20)}}), {o}), 0);
  std::vector<float> actual = ReadAs<float>(o, 20);
  for (size_t i = 0; i < 5; ++i)
    for (size_t k = 0; k < 4; ++k)
      EXPECT_EQ(actual[i * 4 + k], x[i]) << i << "," << k;
}

// -join(2a, exp(b)) with the parts also requested or read elsewhere. A part that
// is a requested output keeps its own buffer, written from its start; so does a
// part read by another node, or one whose own kernel realises a join in place:
// the consumer then selects each element from the part's own buffer.
TEST_F(GraphShape, JoinOfComputedPartsWritesEveryBuffer) {
  // The three lengths differ, so an offset or size taken from the wrong part changes the result.
  const size_t na = 10, nb = 6, nc = 5, n = na + nb;
  ksxtenraTensor *ia = Input(Desc(KSXTENRA_TYPE_F32, {na}));
  ksxtenraTensor *ib = Input(Desc(KSXTENRA_TYPE_F32, {nb}));
  ksxtenraTensor *pa = Binary(FromInput(ia), FromInput(ia), KSXTENRA_BINARY_ADD);
  ksxtenraTensor *pb = Unary(FromInput(ib), KSXTENRA_UNARY_EXP);
  int status = -1;
  // Joined along dimension 0, with the second part starting at element na, right after the first.
  ksxtenraTensor *joined = Keep(ksxtenraJoinTensor(pa, pb, 0, na, 0, &status));
  ASSERT_NE(joined, nullptr);
  ksxtenraTensor *r = Unary(joined, KSXTENRA_UNARY_NEGATE);
  // Gives pb a second reader. Cases that request q together with r therefore test a joined part
  // that must also exist in a buffer of its own.
  ksxtenraTensor *q = Binary(pb, pb, KSXTENRA_BINARY_MUL);
  // |join(c * c, r)|: r's kernel realises the inner join in place in its own buffer.
  ksxtenraTensor *ic = Input(Desc(KSXTENRA_TYPE_F32, {nc}));
  ksxtenraTensor *pc = Binary(FromInput(ic), FromInput(ic), KSXTENRA_BINARY_MUL);
  ksxtenraTensor *outer = Unary(Keep(ksxtenraJoinTensor(pc, r, 0, nc, 0, &status)), KSXTENRA_UNARY_ABS);

  std::vector<float> a = Iota(na, 1.0f, 1.0f), b = Iota(nb, 0.1f, 0.0f), cv = Iota(nc, 0.5f, -1.0f);
  std::vector<float> expectR(n), expectA(na), expectB(nb), expectQ(nb), expectOuter;
  // The first na elements come from the first part and the rest from the second with its index
  // shifted back: element 3 is -8, and element 12 is -exp(b[2]).
  for (size_t i = 0; i < n; ++i)
    expectR[i] = -(i < na ? 2 * a[i] : std::exp(b[i - na]));
  for (size_t i = 0; i < na; ++i)
    expectA[i] = 2 * a[i];
  for (size_t i = 0; i < nb; ++i) {
    expectB[i] = std::exp(b[i]);
    expectQ[i] = expectB[i] * expectB[i];
  }
  // outer has nc + n = 21 elements: the five squares, then the absolute values of r. Element 5 is
  // therefore the absolute value of r[0], which is 2.
  for (float v : cv)
    expectOuter.push_back(v * v);
  for (float v : expectR)
    expectOuter.push_back(std::fabs(v));
  // expected runs parallel to outputs, and the length of each vector also sets the size of that
  // output's buffer. The same tensors are requested in different orders because the order decides
  // which kernel is compiled first.
  struct Case {
    const char *name;
    std::vector<ksxtenraTensor *> outputs;
    std::vector<const std::vector<float> *> expected;
  } cases[] = {
      {"in place", {r}, {&expectR}},
      {"second part requested", {r, pb}, {&expectR, &expectB}},
      {"both parts requested", {pb, r, pa}, {&expectB, &expectR, &expectA}},
      {"part read elsewhere, compiled first", {q, r}, {&expectQ, &expectR}},
      {"part read elsewhere, compiled later", {r, q}, {&expectR, &expectQ}},
      {"part whose kernel joins in place", {outer}, {&expectOuter}},
  };
  cl_mem bufA = Buffer(a.data(), na * 4), bufB = Buffer(b.data(), nb * 4);
  cl_mem bufC = Buffer(cv.data(), nc * 4);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int createStatus = 0;
    KernelGraph *graph = ksxtenraGraphCreate(context, uint32_t(c.outputs.size()),
                                             const_cast<ksxtenraTensor **>(c.outputs.data()),
                                             &createStatus);
    ASSERT_NE(graph, nullptr) << createStatus;
    std::vector<cl_mem> outs;
    for (const std::vector<float> *e : c.expected) {
      std::vector<float> poison(e->size() + 4, 12345.0f); // guard elements past the end
      outs.push_back(Buffer(poison.data(), poison.size() * 4));
    }
    // The three inputs are bound in every case, including those whose outputs do not depend on the
    // third one.
    EXPECT_EQ(Run(graph, Bind({{ia, bufA}, {ib, bufB}, {ic, bufC}}), outs), 0);
    for (size_t k = 0; k < outs.size(); ++k) {
      const std::vector<float> &e = *c.expected[k];
      std::vector<float> got = ReadAs<float>(outs[k], e.size() + 4);
      // The guard elements go through the same check. Floats near 12345 are about 0.001 apart, so
      // a tolerance of 1e-4 accepts nothing but the exact guard value.
      for (size_t i = 0; i < got.size(); ++i)
        ASSERT_NEAR(got[i], i < e.size() ? e[i] : 12345.0f, 1e-4f) << "output " << k << " at " << i;
    }
    // The graph was made by a direct call in this pass, so it is destroyed before the next case
    // builds another from the same tensors.
    ksxtenraGraphDestroy(graph);
  }
}

// Products of complex half-precision values have no kernel, and a softmax root has
// no body (a kernel that only returned would leave its output unwritten).
TEST_F(GraphShape, KindsWithoutABodyFailGraphCreationWithAStatus) {
  ksxtenraDescriptor desc = Desc(KSXTENRA_TYPE_F32, {1, 4, 8, 8});
  ksxtenraDescriptor complexHalf = Desc(KSXTENRA_TYPE_CMPLX_F16, {1, 4, 8, 8});
  ksxtenraTensor *x = FromInput(Input(desc));
  struct Case {
    const char *name;
    ksxtenraTensor *node;
  } cases[] = {
      {"complex f16 matmul", Binary(FromInput(Input(complexHalf)), FromInput(Input(complexHalf)),
                                    KSXTENRA_BINARY_MATMUL)},
      {"softmax under an element-wise node",
       Unary(Unary(x, KSXTENRA_UNARY_SOFTMAX), KSXTENRA_UNARY_ABS)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Building the node must succeed, which places the expected failure in graph creation and not
    // in the operator calls before it.
    ASSERT_NE(c.node, nullptr);
    int createStatus = 0;
    EXPECT_EQ(Create({c.node}, &createStatus), nullptr);
    // This is a different status from the CL_INVALID_VALUE that a request for a plain input gets:
    // the request is well formed, but no kernel can be made for it.
    EXPECT_EQ(createStatus, CL_INVALID_OPERATION);
  }
}

TEST_F(GraphShape, KernelDescriptionNamesIndexFusedNodesAndWorkSizes) {
  ksxtenraTensor *ix = Input(Desc(KSXTENRA_TYPE_F32, {4, 25}));
  KernelGraph *graph = Create({Unary(Unary(FromInput(ix), KSXTENRA_UNARY_EXP), KSXTENRA_UNARY_ABS)});
  ASSERT_NE(graph, nullptr);
  const KernelNode *record = graph->outputs[0];
  ASSERT_NE(record->description, nullptr);
  std::string text = record->description;
  EXPECT_EQ(text.rfind("0 Main\n", 0), 0u) << text;
  // The fused operators are listed operand first, exp before abs, each with its size and type.
  // Searching for both as one string checks their order and that nothing stands between them.
  EXPECT_NE(text.find("\nexp size: 4x25\ntype: f32\nabs size: 4x25\ntype: f32\n"),
            std::string::npos)
      << text;
  // The expected text is built from the record's own work sizes, so the test checks that the
  // description agrees with the record without fixing a particular group size.
  std::string sizes = "Global: <" + std::to_string(record->global[0]) + "," +
                      std::to_string(record->global[1]) + "," + std::to_string(record->global[2]) +
                      ">\nLocal: <" + std::to_string(record->local[0]) + "," +
                      std::to_string(record->local[1]) + "," + std::to_string(record->local[2]) +
                      ">\n";
  EXPECT_NE(text.find(sizes), std::string::npos) << text;
  // The device answers both memory queries: registers are bytes / 4, and the last
  // line has no line break.
  EXPECT_TRUE(std::regex_search(text, std::regex(">\nTemp Regs: [0-9]+\nCoeff Regs: [0-9]+$")))
      << text;
}

} // namespace
