// Fused kernels built through the OpenCL driver from their bitcode, with the
// build options the compiler uses, and run on the device against a host
// reference.

#include <gtest/gtest.h>

#include <CL/cl.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "codegen/KernelBuilder.h"
#include "codegen_device_fixture.h"
#include "codegen_nodes.h"

namespace {

std::vector<float> Values(size_t n, float lo, float hi, int seed) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = lo + (hi - lo) * float((i * 37 + size_t(seed) * 11) % 101) / 100.0f;
  return v;
}

void ExpectNear(const std::vector<float> &expected, const std::vector<float> &actual, float tolerance) {
  ASSERT_EQ(expected.size(), actual.size());
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_NEAR(actual[i], expected[i], tolerance * std::max(1.0f, std::fabs(expected[i])))
        << "element " << i;
}

// (sign(x) + tanh(x)) + abs(x) * -x, then + relu(sigmoid(x) - (exp(y) - log(sqrt(y)))),
// divided by y + y: every builtin and operator of the fused body in one kernel. The chain
// runs at `type` between casts from and back to f32 when that is not f32.
UopNode *EveryUnaryBuiltinChain(NodeFactory &f, uint32_t type, size_t n) {
  auto in = [&] {
    UopNode *v = f.Input(DT_F32, {n});
    return type == DT_F32 ? v : f.Cast(type, v);
  };
  UopNode *x = in();
  UopNode *y = in();
  UopNode *t = f.Binary(0, f.Binary(0, f.Unary(0, x), f.Unary(3, x)),
                        f.Binary(2, f.Unary(6, x), f.Unary(5, x)));
  UopNode *u = f.Binary(1, f.Unary(10, y), f.Unary(8, f.Unary(9, y)));
  UopNode *v = f.Unary(4, f.Binary(1, f.Unary(1, x), u));
  UopNode *sum = f.Binary(3, f.Binary(0, t, v), f.Binary(0, y, y));
  return NodeFactory::Root(type == DT_F32 ? sum : f.Cast(DT_F32, sum));
}

std::vector<float> EveryUnaryBuiltinReference(const std::vector<float> &xv,
                                              const std::vector<float> &yv) {
  std::vector<float> expected(xv.size());
  for (size_t i = 0; i < xv.size(); ++i) {
    float a = xv[i], b = yv[i];
    float sign = a > 0 ? 1.0f : a < 0 ? -1.0f : 0.0f;
    float tt = sign + std::tanh(a) + std::fabs(a) * -a;
    float uu = std::exp(b) - std::log(std::sqrt(b));
    float vv = std::fmax(0.0f, 1.0f / (1.0f + std::exp(-a)) - uu);
    expected[i] = (tt + vv) / (b + b);
  }
  return expected;
}

TEST_F(DeviceKernels, ChainOverEveryUnaryBuiltinAtEachFloatType) {
  struct Case {
    const char *name;
    uint32_t type;
    size_t n;
    float xLow, xHigh;
    int xSeed;
    float yLow, yHigh;
    int ySeed;
    float tolerance;
  } cases[] = {
      // 1000 elements: a work size that is not a multiple of the work-group size.
      {"f32", DT_F32, 1000, -3, 3, 1, 0.25f, 2, 2, 1e-4f},
      // The same chain computed in half between two casts.
      {"f16", DT_F16, 64, -2, 2, 6, 0.5f, 2, 7, 2e-2f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    NodeFactory f;
    UopNode *root = EveryUnaryBuiltinChain(f, c.type, c.n);
    std::vector<float> xv = Values(c.n, c.xLow, c.xHigh, c.xSeed);
    std::vector<float> yv = Values(c.n, c.yLow, c.yHigh, c.ySeed);
    ExpectNear(EveryUnaryBuiltinReference(xv, yv), Run<float, float>(root, {xv, yv}), c.tolerance);
  }
}

TEST_F(DeviceKernels, HalfChainAndCasts) {
  // f32 -> f16, relu(exp(h) * h) in half, back to f32.
  NodeFactory f;
  const size_t n = 96;
  UopNode *x = f.Input(DT_F32, {n});
  UopNode *h = f.Cast(DT_F16, x);
  UopNode *r = f.Unary(4, f.Binary(2, f.Unary(10, h), h));
  UopNode *root = NodeFactory::Root(f.Cast(DT_F32, r));
  std::vector<float> xv = Values(n, -2, 2, 3), expected(n);
  for (size_t i = 0; i < n; ++i)
    expected[i] = std::fmax(0.0f, std::exp(xv[i]) * xv[i]);
  ExpectNear(expected, Run<float, float>(root, {xv}), 1e-2f);
}

TEST_F(DeviceKernels, BroadcastAndTransposeRoots) {
  // A broadcast along the last, the first and a middle axis of its result.
  struct BroadcastCase {
    std::initializer_list<uint64_t> operand, out;
    uint64_t axis;
  };
  const BroadcastCase broadcasts[] = {
      {{3}, {3, 4}, 1},
      {{2, 3}, {4, 2, 3}, 0},
      {{2, 3, 5}, {2, 3, 3, 5}, 1},
  };
  for (const BroadcastCase &c : broadcasts) {
    SCOPED_TRACE("axis " + std::to_string(c.axis) + " of " + std::to_string(c.out.size()) + "-D");
    NodeFactory f;
    UopNode *x = f.Input(DT_F32, c.operand);
    UopNode *root = f.Make(UOP_BROADCAST, DT_F32, c.out);
    const TensorLayout &ol = root->layout, &il = x->layout;
    root->params.broadcast.axis = c.axis;
    root->params.broadcast.size = ol.dims[c.axis].size;
    root->inputs[0] = f.Unary(5, x);
    NodeFactory::Root(root);
    std::vector<float> in(x->ElementCount()), expected(root->ElementCount());
    for (size_t i = 0; i < in.size(); ++i)
      in[i] = float(i + 1);
    // Output element o reads the operand at o's coordinates without the axis.
    for (size_t o = 0; o < expected.size(); ++o) {
      size_t source = 0;
      for (int d = 0, k = 0; d < ol.ndims; ++d)
        if (uint64_t(d) != c.axis)
          source += (o / ol.dims[d].stride % ol.dims[d].size) * il.dims[k++].stride;
      expected[o] = -in[source];
    }
    ExpectNear(expected, Run<float, float>(root, {in}), 0);
  }
  {
    NodeFactory f;
    UopNode *x = f.Input(DT_F32, {2, 3, 4});
    UopNode *root = f.Make(UOP_TRANSPOSE, DT_F32, {4, 2, 3});
    const int64_t perm[3] = {2, 0, 1};
    for (int d = 0; d < 3; ++d)
      root->params.transpose.perm[d] = perm[d];
    root->inputs[0] = x;
    NodeFactory::Root(root);
    std::vector<float> in(24), expected(24);
    for (int i = 0; i < 24; ++i)
      in[i] = float(i);
    for (int a = 0; a < 4; ++a)      // output (a, b, c) = input (b, c, a)
      for (int b = 0; b < 2; ++b)
        for (int c = 0; c < 3; ++c)
          expected[a * 6 + b * 3 + c] = float(b * 12 + c * 4 + a);
    ExpectNear(expected, Run<float, float>(root, {in}), 0);
  }
}

TEST_F(DeviceKernels, JoinSelectsItsParts) {
  NodeFactory f;
  UopNode *x = f.Input(DT_F32, {40});
  UopNode *y = f.Input(DT_F32, {30});
  UopNode *root = NodeFactory::Root(f.Unary(6, f.Join(x, y)));
  std::vector<float> xv = Values(40, -5, 5, 4), yv = Values(30, -7, 1, 5), expected;
  for (float v : xv)
    expected.push_back(std::fabs(v));
  for (float v : yv)
    expected.push_back(std::fabs(v));
  ExpectNear(expected, Run<float, float>(root, {xv, yv}), 0);
}

TEST_F(DeviceKernels, IntegerNegation) {
  NodeFactory f;
  UopNode *root = NodeFactory::Root(f.Unary(5, f.Input(DT_I32, {33})));
  std::vector<int32_t> in(33);
  for (int i = 0; i < 33; ++i)
    in[i] = i * 1001 - 7000;
  std::vector<int32_t> out = Run<int32_t, int32_t>(root, {in});
  ASSERT_EQ(out.size(), 33u);
  for (int i = 0; i < 33; ++i)
    EXPECT_EQ(out[i], -in[i]);
}

} // namespace
