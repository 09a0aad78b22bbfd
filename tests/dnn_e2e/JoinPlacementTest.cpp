// Joins that are realised in place (their parts write straight into the buffer of
// the kernel that consumes the join) next to joins whose consumer selects each
// element from the part that holds it: nested joins, parts that are graph inputs,
// fixed data, requested outputs or read elsewhere, the same record requested
// twice, and consumers that change the element size. Every network must compute
// the right values in every requested buffer and leave the guard elements after
// them alone, in two runs with fresh buffers.
#include <functional>

#include "DeviceFixture.h"
#include "HostNetwork.h"

namespace {

// A table of small graphs drives a single test. Each row's callback receives a new network and the
// ids of its shared operands, adds joins along axis 0 with their consumers, and assigns the list
// of outputs. The loop then has the runner check that network against two sets of input values,
// and reports the status and failure text under the row's name. The operands must exist before the
// callback runs, and the outputs must be set before the check.
constexpr uint32_t F32 = KSXTENRA_TYPE_F32;
constexpr uint32_t F16 = KSXTENRA_TYPE_F16;

/// The graph inputs x, y, z (two elements each) and F, a fixed tensor of one.
struct Operands {
  // These are node ids within one network, so they are refilled for each row and mean nothing in
  // another network.
  int x, y, z, F;
};

struct Row {
  const char *name;
  std::function<void(Network &, const Operands &)> build; // fills the outputs
};

class JoinPlacement : public DeviceTest {};

TEST_F(JoinPlacement, EveryRequestedBufferHoldsTheRightValues) {
  using N = Network;
  const Row rows[] = {
      {"reshape(join(join(x, exp x), F))",
       [](N &n, const Operands &o) {
         // The element counts are 2 + 2 + 1 = 5, which the {1, 5} shape must match. With x = {1.5,
         // -2.5} the result is 1.5, -2.5, exp(1.5), exp(-2.5), 7.
         n.outputs = {n.Reshape(n.Join(n.Join(o.x, n.Unary(KSXTENRA_UNARY_EXP, o.x), 0), o.F, 0),
                                {1, 5})};
       }},
      {"neg(join(join(computed, computed), computed))",
       [](N &n, const Operands &o) {
         // The abs keeps the sqrt argument non-negative: z = {-4, 2} gives 2 and about 1.414
         // rather than a NaN for the first element.
         int j = n.Join(n.Join(n.Unary(KSXTENRA_UNARY_EXP, o.x), n.Unary(KSXTENRA_UNARY_ABS, o.y), 0),
                        n.Unary(KSXTENRA_UNARY_SQRT, n.Unary(KSXTENRA_UNARY_ABS, o.z)), 0);
         n.outputs = {n.Unary(KSXTENRA_UNARY_NEGATE, j)};
       }},
      {"neg(join(join(computed, computed), input))",
       [](N &n, const Operands &o) {
         // Only the last part differs from the row above: no kernel produces z, so the negation
         // has to read elements 4 and 5 from the input, giving 4 and -2 in the first run.
         int j = n.Join(n.Join(n.Unary(KSXTENRA_UNARY_EXP, o.x), n.Unary(KSXTENRA_UNARY_ABS, o.y), 0),
                        o.z, 0);
         n.outputs = {n.Unary(KSXTENRA_UNARY_NEGATE, j)};
       }},
      {"neg(join(join(input, computed), computed))",
       [](N &n, const Operands &o) {
         int j = n.Join(n.Join(o.x, n.Unary(KSXTENRA_UNARY_EXP, o.y), 0),
                        n.Unary(KSXTENRA_UNARY_ABS, o.z), 0);
         n.outputs = {n.Unary(KSXTENRA_UNARY_NEGATE, j)};
       }},
      {"neg(join(join(input, computed), input))",
       [](N &n, const Operands &o) {
         int j = n.Join(n.Join(o.x, n.Unary(KSXTENRA_UNARY_EXP, o.y), 0), o.z, 0);
         n.outputs = {n.Unary(KSXTENRA_UNARY_NEGATE, j)};
       }},
      {"neg(join(y, y)) with y = neg(x)",
       [](N &n, const Operands &o) {
         // One node fills both halves of the join, so its two elements are needed at offsets 0 and
         // 2. The double negation returns x twice: 1.5, -2.5, 1.5, -2.5.
         int y = n.Unary(KSXTENRA_UNARY_NEGATE, o.x);
         n.outputs = {n.Unary(KSXTENRA_UNARY_NEGATE, n.Join(y, y, 0))};
       }},
      {"neg(join(join(y, y), x)) with y = neg(x)",
       [](N &n, const Operands &o) {
         int y = n.Unary(KSXTENRA_UNARY_NEGATE, o.x);
         n.outputs = {n.Unary(KSXTENRA_UNARY_NEGATE, n.Join(n.Join(y, y, 0), o.x, 0))};
       }},
      {"{neg(join(join(abs x, t), z)), neg t} with t = exp x",
       [](N &n, const Operands &o) {
         // t has two readers, the join and the second negation, so its values must be available to
         // both.
         int t = n.Unary(KSXTENRA_UNARY_EXP, o.x);
         int j = n.Join(n.Join(n.Unary(KSXTENRA_UNARY_ABS, o.x), t, 0), o.z, 0);
         n.outputs = {n.Unary(KSXTENRA_UNARY_NEGATE, j), n.Unary(KSXTENRA_UNARY_NEGATE, t)};
       }},
      {"{neg(join(join(abs x, t), abs z)), neg t} with t = exp x",
       [](N &n, const Operands &o) {
         int t = n.Unary(KSXTENRA_UNARY_EXP, o.x);
         int j = n.Join(n.Join(n.Unary(KSXTENRA_UNARY_ABS, o.x), t, 0),
                        n.Unary(KSXTENRA_UNARY_ABS, o.z), 0);
         n.outputs = {n.Unary(KSXTENRA_UNARY_NEGATE, j), n.Unary(KSXTENRA_UNARY_NEGATE, t)};
       }},
      {"{exp y, reshape(join(join(x, F), x))}",
       [](N &n, const Operands &o) {
         // x appears at offsets 0 and 3 with the single fixed element between them: 1.5, -2.5, 7,
         // 1.5, -2.5.
         int r = n.Reshape(n.Join(n.Join(o.x, o.F, 0), o.x, 0), {1, 5});
         n.outputs = {n.Unary(KSXTENRA_UNARY_EXP, o.y), r};
       }},
      {"{R, R} with R = reshape(join(neg x, exp x))",
       [](N &n, const Operands &o) {
         int r = n.Reshape(
             n.Join(n.Unary(KSXTENRA_UNARY_NEGATE, o.x), n.Unary(KSXTENRA_UNARY_EXP, o.x), 0),
             {2, 2});
         n.outputs = {r, r};
       }},
      {"{R, neg R} with R = reshape(join(neg x, exp x))",
       [](N &n, const Operands &o) {
         int r = n.Reshape(
             n.Join(n.Unary(KSXTENRA_UNARY_NEGATE, o.x), n.Unary(KSXTENRA_UNARY_EXP, o.x), 0),
             {2, 2});
         // Here r is both read by a kernel and requested itself, as output 1 after its negation.
         n.outputs = {n.Unary(KSXTENRA_UNARY_NEGATE, r), r};
       }},
      {"{neg(join(join(d, F), x)), d} with d = x - y",
       [](N &n, const Operands &o) {
         // d is a part of the inner join and also output 1. In the first run it is {1.25, -5.5},
         // so output 0 is -1.25, 5.5, -7, -1.5, 2.5.
         int d = n.Binary(KSXTENRA_BINARY_SUB, o.x, o.y);
         int j = n.Join(n.Join(d, o.F, 0), o.x, 0);
         n.outputs = {n.Unary(KSXTENRA_UNARY_NEGATE, j), d};
       }},
      {"cast to f16 of join(exp x, abs y)",
       [](N &n, const Operands &o) {
         // The second part starts at byte 8 in the f32 join but at byte 4 in the f16 result, so
         // the offsets of one do not fit the other.
         int j = n.Join(n.Unary(KSXTENRA_UNARY_EXP, o.x), n.Unary(KSXTENRA_UNARY_ABS, o.y), 0);
         n.outputs = {n.Cast(j, F16)};
       }},
      {"neg of a cast to f32 of join(exp x, abs y) at f16",
       [](N &n, const Operands &o) {
         // The opposite direction: the parts are computed at f16 and the join is widened before
         // the negation.
         int j = n.Join(n.Unary(KSXTENRA_UNARY_EXP, n.Cast(o.x, F16)),
                        n.Unary(KSXTENRA_UNARY_ABS, n.Cast(o.y, F16)), 0);
         n.outputs = {n.Unary(KSXTENRA_UNARY_NEGATE, n.Cast(j, F32))};
       }},
  };

  // One runner serves all rows, while each row gets its own network.
  NetworkRunner runner(clContext, queue, context);
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Network network;
    Operands o;
    o.x = network.View(network.Input(F32, {2}));
    o.y = network.View(network.Input(F32, {2}));
    o.z = network.View(network.Input(F32, {2}));
    o.F = network.Fixed(F32, {1}, {7});
    row.build(network, o);
    // Input values are keyed by the field a of each view node, not by the view id that the
    // callbacks use.
    const int xi = network.nodes[o.x].a, yi = network.nodes[o.y].a, zi = network.nodes[o.z].a;
    const std::vector<InputValues> runs = {
        {{xi, {1.5, -2.5}}, {yi, {0.25, 3}}, {zi, {-4, 2}}},
        {{xi, {0, 1}}, {yi, {-0.5, 1.25}}, {zi, {6, -0.75}}},
    };
    int status = 0;
    std::string failure = runner.Check(network, runs, &status);
    // Both checks are non-fatal, so a failing row does not stop the later ones.
    EXPECT_EQ(status, CL_SUCCESS) << network.Describe();
    EXPECT_EQ(failure, "") << network.Describe();
  }
}

} // namespace
