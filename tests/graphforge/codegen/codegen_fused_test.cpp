// Fused element-wise bodies: the IR they are made of, and what they compute
// when run on the host against a host reference; plus the nodes whose kernels
// this compiler refuses (with a status, never a module).

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <llvm/IR/Function.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Support/raw_ostream.h>

#include "codegen/KernelBuilder.h"
#include "codegen_host_runner.h"
#include "codegen_nodes.h"
#include "verify_module.h"

using namespace llvm;

namespace {

// Builds small graphs with NodeFactory, compiles them through KernelBuilder::SetupModules without
// a device, and checks the outcome in one of three ways. Some tests inspect the IR by counting
// opcodes, listing blocks or looking up builtins; others run the module on the host and compare
// guarded output buffers with a reference computed in plain C++. The rest expect a refusal, seen
// as an unsupported status and null modules. Buffers are passed in the order of the kernel's
// arguments, inputs first and the output last. A node marked materialized before setup is read
// from a buffer instead of being computed in the kernel.
int Count(Function *fn, unsigned opcode) {
  int n = 0;
  for (Instruction &inst : instructions(fn))
    n += inst.getOpcode() == opcode;
  return n;
}

// Names come in the function's layout order, so comparing the list fixes the order of the blocks
// as well as their presence.
std::vector<std::string> BlockNames(Function *fn) {
  std::vector<std::string> names;
  for (BasicBlock &block : *fn)
    names.push_back(block.getName().str());
  return names;
}

/// Input values spread over [lo, hi], deterministic and not all round.
std::vector<float> Values(size_t n, float lo, float hi, int seed) {
  std::vector<float> v(n);
  // Since 37 and 101 share no factor, 101 consecutive indices visit every step from 0 to 100 once,
  // and the seed only shifts the start. With seed 1 over [-3, 3], element 0 is step 11, or -2.34,
  // and element 1 is step 48, or -0.12.
  for (size_t i = 0; i < n; ++i)
    v[i] = lo + (hi - lo) * float((i * 37 + size_t(seed) * 11) % 101) / 100.0f;
  return v;
}

// The tolerance is absolute for expected values up to 1 in magnitude and relative above: 1e-6
// allows about 5.5e-5 around exp(4) = 54.6. A tolerance of 0 demands equal values.
void ExpectNear(const std::vector<float> &expected, GuardedBuffer<float> &out, float tolerance) {
  ASSERT_EQ(expected.size(), out.size());
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_NEAR(out[i], expected[i], tolerance * std::max(1.0f, std::fabs(expected[i])))
        << "element " << i;
  // Catches stores outside the buffer, which the element loop above cannot see.
  EXPECT_TRUE(out.GuardsIntact());
}

/// Builds the node's kernel, checks the module, runs it over the buffers.
void BuildAndRun(UopNode *root, std::vector<void *> buffers, uint64_t outputOffset = 0) {
  // The assertions below return from this helper only. After a failure the calling test goes on to
  // its comparison, so the first reported failure is the one to read.
  KernelBuilder kb;
  ASSERT_EQ(kb.SetupModules(root, nullptr, outputOffset), 0);
  ASSERT_EQ(kb.kernelCount, 1u);
  // Verify returns the verifier's message, empty when the module is valid; checking it first keeps
  // broken IR from reaching the runner.
  ASSERT_EQ(Verify(*kb.modules[0]), "");
  HostKernelRunner runner(kb, 0);
  ASSERT_EQ(runner.Error(), "");
  ASSERT_TRUE(runner.Run(buffers));
}

TEST(FusedBodies, UnaryOperatorsAgainstHost) {
  // Ranges stay inside each operator's domain: log starts at 0.1 because log(0) is minus infinity,
  // which no tolerance can match. Operators 2, 7 and 11 are absent here and appear among the
  // refused kernels at the end.
  struct Case {
    int32_t op;
    float lo, hi;
    std::function<float(float)> reference;
  };
  const Case cases[] = {
      {0, -2, 2, [](float x) { return x > 0 ? 1.0f : x < 0 ? -1.0f : 0.0f; }},
      {1, -6, 6, [](float x) { return 1.0f / (1.0f + std::exp(-x)); }},
      {3, -3, 3, [](float x) { return std::tanh(x); }},
      {4, -2, 2, [](float x) { return std::fmax(0.0f, x); }},
      {5, -2, 2, [](float x) { return -x; }},
      {6, -2, 2, [](float x) { return std::fabs(x); }},
      {8, 0.1f, 9, [](float x) { return std::log(x); }},
      {9, 0, 9, [](float x) { return std::sqrt(x); }},
      {10, -4, 4, [](float x) { return std::exp(x); }},
  };
  const size_t n = 37; // not a multiple of the work-group size
  for (const Case &c : cases) {
    SCOPED_TRACE(UnaryOpName(c.op));
    NodeFactory f;
    UopNode *root = NodeFactory::Root(f.Unary(c.op, f.Input(DT_F32, {n})));
    // The operator number doubles as the seed. For sign (0) over [-2, 2], element 15 is step 555 %
    // 101 = 50, exactly 0, so the branch that is neither positive nor negative is exercised too.
    std::vector<float> x = Values(n, c.lo, c.hi, c.op);
    GuardedBuffer<float> in(n), out(n);
    std::vector<float> expected(n);
    for (size_t i = 0; i < n; ++i) {
      in[i] = x[i];
      expected[i] = c.reference(x[i]);
    }
    BuildAndRun(root, {in.data(), out.data()});
    ExpectNear(expected, out, 1e-6f);
  }
}

TEST(FusedBodies, BinaryOperatorsAgainstHost) {
  struct Case {
    int32_t op;
    std::function<float(float, float)> reference;
  };
  const Case cases[] = {{0, [](float a, float b) { return a + b; }},
                        {1, [](float a, float b) { return a - b; }},
                        {2, [](float a, float b) { return a * b; }},
                        {3, [](float a, float b) { return a / b; }}};
  const size_t n = 50;
  for (const Case &c : cases) {
    SCOPED_TRACE(BinaryOpName(c.op));
    NodeFactory f;
    // Two-dimensional operands of 5 x 10 = 50 elements; the kernel and the reference both treat
    // them as one flat run.
    UopNode *root = NodeFactory::Root(f.Binary(c.op, f.Input(DT_F32, {5, 10}), f.Input(DT_F32, {5, 10})));
    // The right operand stays within [0.5, 4], which keeps the quotient finite and its error
    // small.
    std::vector<float> a = Values(n, -3, 3, 1), b = Values(n, 0.5f, 4, 2);
    GuardedBuffer<float> A(n), B(n), out(n);
    std::vector<float> expected(n);
    for (size_t i = 0; i < n; ++i) {
      A[i] = a[i];
      B[i] = b[i];
      expected[i] = c.reference(a[i], b[i]);
    }
    BuildAndRun(root, {A.data(), B.data(), out.data()});
    ExpectNear(expected, out, 1e-6f);
  }
}

TEST(FusedBodies, ChainWithSharedOperandIsOneKernelReadingEachInputOnce) {
  // relu(add(mul(x, y), sigmoid(x))): x feeds two nodes of the chain.
  NodeFactory f;
  const size_t n = 1000;
  UopNode *x = f.Input(DT_F32, {n});
  UopNode *y = f.Input(DT_F32, {n});
  UopNode *mul = f.Binary(2, x, y);
  UopNode *sig = f.Unary(1, x);
  UopNode *add = f.Binary(0, mul, sig);
  UopNode *root = NodeFactory::Root(f.Unary(4, add));

  KernelBuilder kb;
  ASSERT_EQ(kb.SetupModules(root, nullptr, 0), 0);
  Function *fn = kb.functions[0];
  EXPECT_EQ(Verify(*kb.modules[0]), "");
  // x has two readers, mul and sig, yet is loaded once: two loads for two inputs means the loaded
  // value is reused within the kernel.
  EXPECT_EQ(Count(fn, Instruction::Load), 2);
  EXPECT_EQ(Count(fn, Instruction::Store), 1);
  // No loop without a matrix product: one element per work item at the linear id.
  EXPECT_EQ(BlockNames(fn), std::vector<std::string>{"KERNEL_ENTRY"});
  // One work item per element, so the first global extent carries the whole count.
  EXPECT_EQ(kb.globalSize[0][0], n);
  // Operands come before the nodes that use them, and the root comes last. The graph inputs x and
  // y are arguments and do not appear.
  EXPECT_EQ((std::vector<UopNode *>(kb.fusedNodes.begin(), kb.fusedNodes.end())),
            (std::vector<UopNode *>{mul, sig, add, root}));
  // The mangled name of exp(float). Only the sigmoid needs it here, so its presence shows that
  // sigmoid is expanded around the exp builtin.
  EXPECT_NE(kb.modules[0]->getFunction("_Z3expf"), nullptr);

  std::vector<float> xv = Values(n, -4, 4, 3), yv = Values(n, -2, 2, 4);
  GuardedBuffer<float> X(n), Y(n), out(n);
  std::vector<float> expected(n);
  for (size_t i = 0; i < n; ++i) {
    X[i] = xv[i];
    Y[i] = yv[i];
    expected[i] = std::fmax(0.0f, xv[i] * yv[i] + 1.0f / (1.0f + std::exp(-xv[i])));
  }
  // Runs the same module whose IR was checked above, rather than building a second one.
  HostKernelRunner runner(kb, 0);
  ASSERT_EQ(runner.Error(), "");
  ASSERT_TRUE(runner.Run({X.data(), Y.data(), out.data()}));
  ExpectNear(expected, out, 1e-6f);
}

TEST(FusedBodies, IntegerNegation) {
  // The narrower types are checked in the IR only; the run further down covers i32.
  const int32_t types[] = {DT_I32, DT_I16, DT_U8};
  for (int32_t type : types) {
    NodeFactory f;
    UopNode *root = NodeFactory::Root(f.Unary(5, f.Input(type, {9})));
    KernelBuilder kb;
    ASSERT_EQ(kb.SetupModules(root, nullptr, 0), 0) << type;
    EXPECT_EQ(Verify(*kb.modules[0]), "");
    // Integer negation is a subtraction from zero. Exactly one Sub also means that nothing else in
    // the kernel, such as its indexing, subtracts.
    EXPECT_EQ(Count(kb.functions[0], Instruction::Sub), 1);
  }
  NodeFactory f;
  UopNode *root = NodeFactory::Root(f.Unary(5, f.Input(DT_I32, {9})));
  GuardedBuffer<int32_t> in(9), out(9);
  // Inputs run from -4000 to 4000 through 0, so both signs are negated and no value is near the
  // overflow at the minimum integer.
  for (int i = 0; i < 9; ++i)
    in[i] = i * 1000 - 4000;
  BuildAndRun(root, {in.data(), out.data()});
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(out[i], 4000 - i * 1000);
  EXPECT_TRUE(out.GuardsIntact());
}

/// Host reference of a broadcast: output coordinate list without its `axis`
/// entry is the operand's coordinate list, both row-major.
std::vector<float> BroadcastReference(const std::vector<uint64_t> &in, uint64_t axis,
                                      uint64_t size, const std::vector<float> &x) {
  // Inserting `size` at `axis` gives the output extents: {2, 5} with size 3 at axis 1 becomes {2,
  // 3, 5}. An axis equal to the operand's rank appends the extent.
  std::vector<uint64_t> out = in;
  out.insert(out.begin() + std::ptrdiff_t(axis), size);
  size_t count = 1;
  for (uint64_t e : out)
    count *= e;
  std::vector<float> result(count);
  std::vector<uint64_t> coord(out.size(), 0);
  for (size_t o = 0; o < count; ++o) {
    size_t source = 0;
    // d walks the output dimensions while k advances over the operand's only when d is not the
    // axis. For {2, 5} broadcast to {2, 3, 5}, output coordinate (1, 2, 4) skips the 2 and reads
    // element 1 * 5 + 4 = 9. An empty operand shape leaves source at 0.
    for (size_t d = 0, k = 0; d < out.size(); ++d)
      if (d != axis)
        source = source * in[k++] + coord[d];
    result[o] = x[source];
    // Counts like an odometer with the last dimension fastest: a coordinate that reaches its
    // extent returns to 0 and carries to the one before it.
    for (size_t d = out.size(); d-- > 0;) { // next output coordinate
      if (++coord[d] < out[d])
        break;
      coord[d] = 0;
    }
  }
  return result;
}

/// A row-major f32 layout of the given extents; a 0-dimensional tensor is laid
/// out as one element, the way lowering lays it out.
TensorLayout LayoutOf(const std::vector<uint64_t> &extents) {
  // Starting from {1} leaves a single extent of 1 in place when `extents` is empty, since the loop
  // below then writes nothing.
  TensorLayout layout = MakeLayout(DT_F32, {1});
  layout.ndims = extents.empty() ? 1 : int(extents.size());
  for (size_t d = 0; d < extents.size(); ++d)
    layout.dims[d].size = extents[d];
  // Has to follow the changes to rank and sizes, because the strides set by MakeLayout belong to
  // the shape {1}.
  ComputeStrides(layout);
  return layout;
}

TEST(FusedBodies, BroadcastRootWritesEveryCopy) {
  // Every axis position from 1-D to 5-D results, over operands of distinct
  // extents, so that an operand dimension placed with another dimension's
  // stride lands on a wrong element or outside the output.
  struct Case {
    std::vector<uint64_t> operand;
    uint64_t axis, size;
  };
  const Case cases[] = {
      {{}, 0, 5},                                                      // 0-D operand
      {{4}, 0, 3},          {{4}, 1, 3},                               // 2-D: first, last
      {{2, 5}, 0, 3},       {{2, 5}, 1, 3},       {{2, 5}, 2, 3},       // 3-D
      {{2, 3, 5}, 0, 4},    {{2, 3, 5}, 1, 4},    {{2, 3, 5}, 2, 4},    {{2, 3, 5}, 3, 4},
      {{2, 3, 1, 5}, 0, 2}, {{2, 3, 4, 5}, 2, 3}, {{2, 3, 4, 5}, 3, 2}, {{2, 3, 4, 5}, 4, 2},
      {{3, 2}, 1, 1},                                                  // a single copy
  };
  for (const Case &c : cases) {
    std::vector<uint64_t> out = c.operand;
    out.insert(out.begin() + std::ptrdiff_t(c.axis), c.size);
    std::string shape = "[";
    for (uint64_t e : c.operand)
      shape += std::to_string(e) + ",";
    SCOPED_TRACE("operand " + shape + "] axis " + std::to_string(c.axis));

    NodeFactory f;
    UopNode *x = f.Input(DT_F32, {});
    // The layout is replaced by hand so that the empty shape takes the same route through LayoutOf
    // as the others.
    x->layout = LayoutOf(c.operand);
    UopNode *relu = f.Unary(4, x); // fused below the broadcast
    UopNode *root = f.Make(UOP_BROADCAST, DT_F32, {});
    root->layout = LayoutOf(out);
    root->params.broadcast.axis = c.axis;
    root->params.broadcast.size = c.size;
    root->inputs[0] = relu;
    NodeFactory::Root(root);

    KernelBuilder kb;
    ASSERT_EQ(kb.SetupModules(root, nullptr, 0), 0);
    EXPECT_EQ(Verify(*kb.modules[0]), "");
    // Work items cover the operand, not the output; the loop in each one writes the copies.
    // Operand {2, 5} with size 3 gives 10 work items and 30 stored elements.
    EXPECT_EQ(kb.globalSize[0][0], x->ElementCount());
    std::vector<std::string> blocks = BlockNames(kb.functions[0]);
    // Unlike the single-block element-wise kernels, a broadcast root has a loop, with its end
    // block laid out ahead of its body.
    EXPECT_EQ(blocks, (std::vector<std::string>{"KERNEL_ENTRY", "loop_end", "loop_body"}));

    const size_t n = x->ElementCount(), m = root->ElementCount();
    // The relu below the broadcast never yields a negative value, so an element still at -100
    // cannot pass for a written one.
    GuardedBuffer<float> in(n), result(m, -100.0f);
    std::vector<float> xv = Values(n, -2, 2, 5), relued(n);
    for (size_t i = 0; i < n; ++i) {
      in[i] = xv[i];
      relued[i] = std::fmax(0.0f, xv[i]);
    }
    HostKernelRunner runner(kb, 0);
    ASSERT_EQ(runner.Error(), "");
    ASSERT_TRUE(runner.Run({in.data(), result.data()}));
    // Copies must match exactly: relu either keeps the input or gives 0, and neither step rounds.
    ExpectNear(BroadcastReference(c.operand, c.axis, c.size, relued), result, 0);
    EXPECT_TRUE(result.GuardsIntact());
  }
}

/// Broadcasts whose shape is not the operand's with one extent inserted are
/// refused: the store would place copies by strides the output does not have.
TEST(FusedBodies, BroadcastRootOfAMismatchedShapeIsRefused) {
  // Each row breaks one condition of the shape rule. In the row with moved extents, inserting 3 at
  // axis 1 of {2, 5} gives {2, 3, 5}; the requested {5, 3, 2} has the same 30 elements, so a
  // comparison of counts alone would accept it.
  struct Case {
    const char *what;
    std::initializer_list<uint64_t> in, out;
    uint64_t axis, size;
  };
  const Case cases[] = {
      {"operand of the output's rank", {1, 4}, {3, 4}, 0, 3},
      {"extent at the axis differs from size", {4}, {3, 4}, 0, 2},
      {"operand extents moved", {2, 5}, {5, 3, 2}, 1, 3},
      {"axis past the output", {4}, {4, 3}, 2, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    NodeFactory f;
    UopNode *root = f.Make(UOP_BROADCAST, DT_F32, c.out);
    root->params.broadcast.axis = c.axis;
    root->params.broadcast.size = c.size;
    root->inputs[0] = f.Input(DT_F32, c.in);
    NodeFactory::Root(root);
    KernelBuilder kb;
    EXPECT_EQ(kb.SetupModules(root, nullptr, 0), KERNEL_STATUS_UNSUPPORTED);
    // A refusal must leave no module behind, not just return a status.
    EXPECT_EQ(kb.modules[0], nullptr);
  }
}

TEST(FusedBodies, TransposeRootAgainstHost) {
  // The rows cover two to six dimensions, with extents of 1 and permutations that keep leading
  // dimensions in place as well as ones that move them all.
  struct Case {
    std::initializer_list<uint64_t> in;
    std::vector<int64_t> perm;
  };
  const Case cases[] = {
      {{3, 5}, {1, 0}},
      {{2, 3, 4}, {2, 0, 1}},
      {{2, 3, 4}, {0, 2, 1}},
      {{2, 3, 2, 5}, {3, 1, 0, 2}},
      {{3, 5, 1, 2, 3}, {4, 2, 0, 3, 1}},
      {{3, 5, 7, 2, 3}, {1, 0, 2, 4, 3}},
      {{2, 3, 5, 1, 3}, {0, 1, 2, 4, 3}},
      {{3, 1, 2, 5, 3, 2}, {5, 4, 3, 2, 1, 0}},
      {{2, 3, 1, 5, 3, 7}, {2, 5, 0, 4, 1, 3}},
      {{3, 2, 5, 2, 3, 3}, {0, 1, 2, 3, 5, 4}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << &c - cases);
    NodeFactory f;
    UopNode *x = f.Input(DT_F32, c.in);
    const TensorLayout &il = x->layout;
    const int nd = il.ndims;
    UopNode *root = f.arena.NewNode();
    root->kind = UOP_TRANSPOSE;
    root->layout = il;
    for (int d = 0; d < nd; ++d) {
      // Output dimension d takes the extent of input dimension perm[d]: {2, 3, 4} under {2, 0, 1}
      // becomes {4, 2, 3}.
      root->layout.dims[d].size = il.dims[c.perm[d]].size;
      root->params.transpose.perm[d] = c.perm[d];
    }
    // The layout was copied from the input, so its strides still describe the input's order until
    // they are recomputed from the new extents.
    ComputeStrides(root->layout);
    root->inputs[0] = x;
    NodeFactory::Root(root);

    const size_t n = x->ElementCount();
    GuardedBuffer<float> in(n), out(n, -1.0f);
    // Each input element holds its own index, so a wrong output value names the position it was
    // read from. The counts are small enough for float to hold every index exactly.
    for (size_t i = 0; i < n; ++i)
      in[i] = float(i);
    std::vector<float> expected(n);
    for (size_t o = 0; o < n; ++o) {
      // Output coordinate d is input coordinate perm[d].
      size_t rest = o, source = 0;
      // Peels the output index into coordinates, outermost first, and weighs each with the stride
      // of the input dimension it came from. For {2, 3, 4} under {2, 0, 1}, output 17 is (2, 1, 2)
      // by strides 6, 3, 1, and reads 2 * 1 + 1 * 12 + 2 * 4 = 22.
      for (int d = 0; d < nd; ++d) {
        size_t coord = rest / root->layout.dims[d].stride;
        rest %= root->layout.dims[d].stride;
        source += coord * il.dims[c.perm[d]].stride;
      }
      expected[o] = float(source);
    }
    BuildAndRun(root, {in.data(), out.data()});
    ExpectNear(expected, out, 0);
  }
}

TEST(FusedBodies, JoinSelectsFromInputAndMaterialisedPart) {
  // relu(join(x, m)) where x is a graph input: the select reads x below 4 and
  // m above, through one PHI in "join".
  NodeFactory f;
  UopNode *x = f.Input(DT_F32, {4});
  UopNode *m = f.Unary(5, f.Input(DT_F32, {6}));
  // Set before the build, so the kernel reads m from its buffer and does not fuse the negation.
  // The buffer M below therefore holds values that count as already negated.
  m->materialized = true;
  UopNode *join = f.Join(x, m);
  UopNode *root = NodeFactory::Root(f.Unary(4, join));

  KernelBuilder kb;
  ASSERT_EQ(kb.SetupModules(root, nullptr, 0), 0);
  EXPECT_EQ(Verify(*kb.modules[0]), "");
  EXPECT_TRUE(join->params.join.joinNeedsKernel);
  EXPECT_EQ(BlockNames(kb.functions[0]), (std::vector<std::string>{"KERNEL_ENTRY", "then", "else", "join"}));
  // The two branches each load from their own part, and the PHI merges them into the one value
  // that relu consumes.
  EXPECT_EQ(Count(kb.functions[0], Instruction::PHI), 1);
  // x, m and the output. The input of m's negation is not an argument, because that node is
  // computed elsewhere.
  EXPECT_EQ(kb.functions[0]->arg_size(), 3u);

  GuardedBuffer<float> X(4), M(6), out(10);
  std::vector<float> expected(10);
  for (int i = 0; i < 4; ++i) {
    // Both parts contain negative and positive values, so relu changes some elements and keeps
    // others on each side of the boundary at 4.
    X[i] = float(i) - 2.5f;
    expected[i] = std::fmax(0.0f, X[i]);
  }
  for (int i = 0; i < 6; ++i) {
    M[i] = float(i) - 1.5f;
    expected[4 + i] = std::fmax(0.0f, M[i]);
  }
  HostKernelRunner runner(kb, 0);
  ASSERT_EQ(runner.Error(), "");
  ASSERT_TRUE(runner.Run({X.data(), M.data(), out.data()}));
  ExpectNear(expected, out, 0);
}

// A broadcast or transpose root stores elsewhere than it reads, so the join
// below it is selected from its parts: x (4 elements) then y (2).
TEST(FusedBodies, JoinSelectedUnderABroadcastOrTransposeRoot) {
  struct Case {
    const char *name;
    bool broadcast;
  } cases[] = {{"broadcast to [2, 6]", true}, {"transpose of [2, 3]", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    NodeFactory f;
    UopNode *join = f.Join(f.Input(DT_F32, {4}), f.Input(DT_F32, {2}));
    UopNode *root;
    if (c.broadcast) {
      // Repeats the six joined elements as two rows, so output rows 0 and 1 both equal the joined
      // sequence.
      root = f.Make(UOP_BROADCAST, DT_F32, {2, 6});
      root->params.broadcast.size = 2;
      root->inputs[0] = join;
    } else {
      // The join is one-dimensional; the reshape views its six elements as 2 x 3 so that the
      // transpose has two axes to swap, with the join still selected beneath it.
      UopNode *matrix = f.Make(UOP_RESHAPE, DT_F32, {2, 3});
      matrix->inputs[0] = join;
      root = f.Make(UOP_TRANSPOSE, DT_F32, {3, 2});
      root->params.transpose.perm[0] = 1;
      root->params.transpose.perm[1] = 0;
      root->inputs[0] = matrix;
    }
    NodeFactory::Root(root);
    // Sized for the broadcast's 12 elements. The transpose writes only 6, and the zeros set below
    // must survive in the rest, where `expected` is zero too.
    GuardedBuffer<float> X(4), Y(2), out(12);
    // The last two values come from y and are negative, so a result taken from the wrong part
    // shows by its sign.
    std::vector<float> joined = {1, 2, 3, 4, -5, -6}, expected(12, 0.0f);
    for (int i = 0; i < 4; ++i)
      X[i] = joined[i];
    Y[0] = joined[4];
    Y[1] = joined[5];
    for (int i = 0; i < 12; ++i)
      out[i] = 0.0f;
    for (int r = 0; r < 2; ++r)
      for (int k = 0; k < 6; ++k) {
        // In the transpose case the joined rows are {1, 2, 3} and {4, -5, -6}. For r = 1 and k = 0
        // the value 4 lands at output index 0 * 2 + 1 = 1.
        if (c.broadcast)
          expected[r * 6 + k] = joined[k];
        else if (k < 3)
          expected[k * 2 + r] = joined[r * 3 + k]; // out (k, r) = in (r, k)
      }
    BuildAndRun(root, {X.data(), Y.data(), out.data()});
    ExpectNear(expected, out, 0);
  }
}

TEST(FusedBodies, JoinInPlaceReadsItsOwnOutput) {
  // Both parts wrote into the kernel's output (at their offsets); the consumer
  // reads each element there and overwrites it.
  NodeFactory f;
  // The negations are never evaluated here: both nodes are marked materialized, so only their
  // extents, 3 and 5, and their place in the output matter.
  UopNode *a = f.Unary(5, f.Input(DT_F32, {3}));
  UopNode *b = f.Unary(5, f.Input(DT_F32, {5}));
  a->materialized = b->materialized = true;
  UopNode *root = NodeFactory::Root(f.Unary(6, f.Join(a, b, /*partsInPlace=*/true)));
  GuardedBuffer<float> out(8);
  std::vector<float> expected(8);
  for (int i = 0; i < 8; ++i) {
    // The buffer is filled beforehand because it serves as input and output at once. Odd elements
    // are negative, so abs has to change them while the even ones stay as they are.
    out[i] = float(i) * (i % 2 ? -1.0f : 1.0f);
    expected[i] = std::fabs(out[i]);
  }
  // The output is the only argument, since parts held in place bring no buffers of their own.
  BuildAndRun(root, {out.data()});
  ExpectNear(expected, out, 0);
}

TEST(FusedBodies, OutputOffsetShiftsTheResult) {
  NodeFactory f;
  UopNode *root = NodeFactory::Root(f.Unary(5, f.Input(DT_F32, {6})));
  // The output is longer than the result and filled with 7: the six results belong at elements 4
  // to 9, and the first four must still read 7 afterwards.
  GuardedBuffer<float> in(6), out(10, 7.0f);
  std::vector<float> expected(10, 7.0f);
  for (int i = 0; i < 6; ++i) {
    in[i] = float(i + 1);
    expected[4 + i] = -float(i + 1);
  }
  // The offset counts elements, not bytes: 4 here matches the shift by 4 in `expected`.
  BuildAndRun(root, {in.data(), out.data()}, 4);
  ExpectNear(expected, out, 0);
}

TEST(FusedBodies, LrnOutputScalesByPower) {
  NodeFactory f;
  UopNode *x = f.Input(DT_F32, {12});
  UopNode *scale = f.Input(DT_F32, {12});
  UopNode *root = f.Make(UOP_LRN_OUTPUT, DT_F32, {12});
  root->params.lrn.beta = 0.75f;
  root->inputs[0] = x;
  root->inputs[1] = scale;
  NodeFactory::Root(root);
  GuardedBuffer<float> X(12), S(12), out(12);
  std::vector<float> expected(12);
  for (int i = 0; i < 12; ++i) {
    X[i] = float(i) - 6;
    // Runs from 1 to 3.75. A positive base keeps the fractional power defined, and the first
    // element, with base 1, must return X unchanged.
    S[i] = 1.0f + float(i) / 4;
    expected[i] = X[i] * std::pow(S[i], -0.75f);
  }
  BuildAndRun(root, {X.data(), S.data(), out.data()});
  ExpectNear(expected, out, 1e-6f);
}

TEST(FusedBodies, CastsBetweenHalfAndFloat) {
  struct Case {
    int32_t from, to;
    unsigned opcode; // 0: no instruction
  } cases[] = {{DT_F32, DT_F16, Instruction::FPTrunc},
               {DT_F16, DT_F32, Instruction::FPExt},
               {DT_F32, DT_F32, 0}};
  for (const Case &c : cases) {
    NodeFactory f;
    UopNode *root = NodeFactory::Root(f.Cast(c.to, f.Input(c.from, {16})));
    KernelBuilder kb;
    ASSERT_EQ(kb.SetupModules(root, nullptr, 0), 0);
    EXPECT_EQ(Verify(*kb.modules[0]), "");
    Function *fn = kb.functions[0];
    // Both conversions are counted in each case, so a cast in the wrong direction fails, and so
    // does any conversion emitted for f32 to f32.
    EXPECT_EQ(Count(fn, Instruction::FPTrunc), c.opcode == Instruction::FPTrunc ? 1 : 0);
    EXPECT_EQ(Count(fn, Instruction::FPExt), c.opcode == Instruction::FPExt ? 1 : 0);
    // The first argument must point to the source type and the second to the target type. This
    // accessor works only while LLVM pointers carry their element type; it asserts on opaque
    // pointers.
    EXPECT_EQ(fn->getArg(0)->getType()->getNonOpaquePointerElementType(),
              LlvmTypeForDataType(fn->getContext(), c.from));
    EXPECT_EQ(fn->getArg(1)->getType()->getNonOpaquePointerElementType(),
              LlvmTypeForDataType(fn->getContext(), c.to));
  }
}

TEST(FusedBodies, HalfOperatorsUseHalfBuiltins) {
  NodeFactory f;
  UopNode *x = f.Input(DT_F16, {64});
  // Computes tanh(exp(x) * x), which mixes two builtin calls with one plain instruction.
  UopNode *root = NodeFactory::Root(f.Unary(3, f.Binary(2, f.Unary(10, x), x)));
  KernelBuilder kb;
  ASSERT_EQ(kb.SetupModules(root, nullptr, 0), 0);
  Module &m = *kb.modules[0];
  EXPECT_EQ(Verify(m), "");
  // Dh is the mangling of half, so these lookups fail if the operators are computed with the float
  // builtins instead.
  EXPECT_NE(m.getFunction("_Z3expDh"), nullptr);
  EXPECT_NE(m.getFunction("_Z4tanhDh"), nullptr);
  EXPECT_EQ(Count(kb.functions[0], Instruction::FMul), 1);
}

TEST(FusedBodies, ComplexAdditionIsLaneWise) {
  NodeFactory f;
  UopNode *root = NodeFactory::Root(
      f.Binary(1, f.Input(DT_CMPLX_F32, {8}), f.Input(DT_CMPLX_F32, {8})));
  KernelBuilder kb;
  ASSERT_EQ(kb.SetupModules(root, nullptr, 0), 0);
  EXPECT_EQ(Verify(*kb.modules[0]), "");
  EXPECT_EQ(Count(kb.functions[0], Instruction::FSub), 1);
}

TEST(FusedBodies, NodesThatCannotJoinTheKernelBecomeArguments) {
  // Softmax has no fused form: it is materialised during the visit and read
  // from its own buffer (its producer kernel is compiled separately).
  NodeFactory f;
  UopNode *x = f.Input(DT_F32, {8});
  UopNode *softmax = f.Unary(2, x);
  UopNode *root = NodeFactory::Root(f.Unary(4, softmax));
  KernelBuilder kb;
  ASSERT_EQ(kb.SetupModules(root, nullptr, 0), 0);
  // SetupModules itself sets this flag; the test never does. Code that compiles the producers has
  // to look at it after the build.
  EXPECT_TRUE(softmax->materialized);
  EXPECT_EQ(Verify(*kb.modules[0]), "");
  // The two entries are the softmax buffer and the output. x is absent because only the softmax's
  // own kernel reads it.
  ASSERT_EQ(kb.argumentMap.size(), 2u);
  EXPECT_EQ(kb.argumentMap.at(softmax).index, 0u);
  EXPECT_EQ(kb.argumentMap.count(x), 0u);
  EXPECT_EQ((std::vector<UopNode *>(kb.fusedNodes.begin(), kb.fusedNodes.end())),
            std::vector<UopNode *>{root});

  // A broadcast read by a fused node gets its own kernel as well.
  NodeFactory g;
  UopNode *small = g.Input(DT_F32, {4});
  UopNode *wide = g.Make(UOP_BROADCAST, DT_F32, {3, 4});
  wide->inputs[0] = small;
  wide->params.broadcast.size = 3;
  UopNode *sum = NodeFactory::Root(g.Binary(0, g.Input(DT_F32, {3, 4}), wide));
  KernelBuilder kb2;
  ASSERT_EQ(kb2.SetupModules(sum, nullptr, 0), 0);
  // The broadcast's operand drops out of the arguments in the same way, leaving `wide` to be read
  // at full size next to the other operand.
  EXPECT_TRUE(wide->materialized);
  EXPECT_EQ(kb2.argumentMap.count(wide), 1u);
  EXPECT_EQ(kb2.argumentMap.count(small), 0u);
}

TEST(FusedBodies, KernelsWithoutAnElementWiseFormAreRefused) {
  struct Case {
    const char *what;
    std::function<UopNode *(NodeFactory &)> build;
  };
  // Nothing is run for these rows, so the big shape allocates no element data: 65536 * 32768 is
  // 2^31 elements, a count one above the largest signed 32-bit value.
  const Case cases[] = {
      {"softmax", [](NodeFactory &f) { return f.Unary(2, f.Input(DT_F32, {8})); }},
      {"not", [](NodeFactory &f) { return f.Unary(7, f.Input(DT_F32, {8})); }},
      {"reverse", [](NodeFactory &f) { return f.Unary(11, f.Input(DT_F32, {8})); }},
      {"relu of i32", [](NodeFactory &f) { return f.Unary(4, f.Input(DT_I32, {8})); }},
      {"exp of complex", [](NodeFactory &f) { return f.Unary(10, f.Input(DT_CMPLX_F32, {8})); }},
      {"negated complex", [](NodeFactory &f) { return f.Unary(5, f.Input(DT_CMPLX_F32, {8})); }},
      {"i32 add", [](NodeFactory &f) { return f.Binary(0, f.Input(DT_I32, {8}), f.Input(DT_I32, {8})); }},
      {"complex mul", [](NodeFactory &f) { return f.Binary(2, f.Input(DT_CMPLX_F32, {8}), f.Input(DT_CMPLX_F32, {8})); }},
      {"and", [](NodeFactory &f) { return f.Binary(4, f.Input(DT_F32, {8}), f.Input(DT_F32, {8})); }},
      {"max", [](NodeFactory &f) { return f.Binary(7, f.Input(DT_F32, {8}), f.Input(DT_F32, {8})); }},
      {"min", [](NodeFactory &f) { return f.Binary(8, f.Input(DT_F32, {8}), f.Input(DT_F32, {8})); }},
      {"mixed operand types", [](NodeFactory &f) { return f.Binary(0, f.Input(DT_F32, {8}), f.Input(DT_F16, {8})); }},
      {"cast i32 to f32", [](NodeFactory &f) { return f.Cast(DT_F32, f.Input(DT_I32, {8})); }},
      {"output that is an input", [](NodeFactory &f) { return f.Input(DT_F32, {8}); }},
      {"pad inside a chain",
       [](NodeFactory &f) {
         UopNode *x = f.Input(DT_F32, {8});
         return f.Unary(4, NewPadNode(f.arena, x, MakeLayout(DT_F32, {10})));
       }},
      {"half-precision product over expanded columns that are not padded",
       [](NodeFactory &f) {
         // 20 x 20 positions: lowering pads them to 416 columns for half data.
         UopNode *columns = f.Make(UOP_CONVOLUTION, DT_F16, {9, 400});
         columns->inputs[0] = f.Input(DT_F16, {1, 1, 20, 20});
         ConvParams &conv = columns->params.conv;
         conv.filterDims[0] = 4;
         conv.filterDims[1] = 1;
         conv.filterDims[2] = conv.filterDims[3] = 3;
         conv.stride[0] = conv.stride[1] = conv.pad[0] = conv.pad[1] = 1;
         columns->materialized = true;
         UopNode *p = f.Binary(9, f.Input(DT_F16, {4, 9}), columns);
         p->layout = MakeLayout(DT_F16, {4, 400});
         return p;
       }},
      {"complex half-precision product",
       [](NodeFactory &f) {
         UopNode *p = f.Binary(9, f.Input(DT_CMPLX_F16, {4, 8}), f.Input(DT_CMPLX_F16, {8, 20}));
         // Set by hand because a product has the rows of the left operand and the columns of the
         // right, so {4, 8} by {8, 20} gives {4, 20}, which is neither operand's shape.
         p->layout = MakeLayout(DT_CMPLX_F16, {4, 20});
         return p;
       }},
      {"complex product of 32 columns or more",
       [](NodeFactory &f) {
         UopNode *p = f.Binary(9, f.Input(DT_CMPLX_F32, {4, 8}), f.Input(DT_CMPLX_F32, {8, 40}));
         p->layout = MakeLayout(DT_CMPLX_F32, {4, 40});
         return p;
       }},
      {"complex product of 32 columns fused into a chain",
       [](NodeFactory &f) {
         UopNode *x = f.Input(DT_CMPLX_F32, {4, 32});
         UopNode *p = f.Binary(9, f.Input(DT_CMPLX_F32, {4, 8}), f.Input(DT_CMPLX_F32, {8, 32}));
         p->layout = MakeLayout(DT_CMPLX_F32, {4, 32});
         // The addition makes the product an inner node of the chain, at exactly 32 columns, the
         // lower edge of the range named in the row above.
         return f.Binary(0, p, x);
       }},
      {"product of mismatched inner extents",
       [](NodeFactory &f) {
         UopNode *p = f.Binary(9, f.Input(DT_F32, {4, 8}), f.Input(DT_F32, {7, 40}));
         p->layout = MakeLayout(DT_F32, {4, 40});
         return p;
       }},
      {"transpose inside a chain",
       [](NodeFactory &f) {
         UopNode *x = f.Input(DT_F32, {2, 4});
         UopNode *t = f.Make(UOP_TRANSPOSE, DT_F32, {4, 2});
         t->params.transpose.perm[0] = 1;
         t->inputs[0] = x;
         // The relu on top is what matters: as a root, a two-dimensional transpose is accepted, as
         // TransposeRootAgainstHost shows.
         return f.Unary(4, t);
       }},
      {"broadcast of a five-dimensional operand",
       [](NodeFactory &f) {
         // The result has six dimensions, one more than the largest result that
         // BroadcastRootWritesEveryCopy builds.
         UopNode *n = f.Make(UOP_BROADCAST, DT_F32, {2, 1, 1, 1, 2, 3});
         n->inputs[0] = f.Input(DT_F32, {1, 1, 1, 2, 3});
         n->params.broadcast.size = 2;
         return n;
       }},
      {"join in place under a broadcast",
       [](NodeFactory &f) {
         UopNode *a = f.Unary(5, f.Input(DT_F32, {2}));
         UopNode *b = f.Unary(5, f.Input(DT_F32, {2}));
         a->materialized = b->materialized = true;
         // The parts already lie in the output buffer, and the broadcast stores to positions other
         // than the one it reads, so copies could overwrite elements not yet read.
         UopNode *j = f.Join(a, b, /*partsInPlace=*/true);
         UopNode *n = f.Make(UOP_BROADCAST, DT_F32, {3, 4});
         n->inputs[0] = j;
         n->params.broadcast.size = 3;
         return n;
       }},
      {"join in place under a cast to a narrower type",
       [](NodeFactory &f) {
         UopNode *a = f.Unary(5, f.Input(DT_F32, {2}));
         UopNode *b = f.Unary(5, f.Input(DT_F32, {2}));
         a->materialized = b->materialized = true;
         // Reads and writes would share a buffer at different element sizes: half element 2
         // occupies bytes 4 and 5, inside f32 element 1, which another work item may still have to
         // read.
         return f.Cast(DT_F16, f.Join(a, b, /*partsInPlace=*/true));
       }},
      {"more elements than a 32-bit index reaches",
       [](NodeFactory &f) { return f.Unary(5, f.Input(DT_F32, {65536, 32768})); }},
      {"softmax root", [](NodeFactory &f) { return f.Unary(2, f.Input(DT_F32, {8})); }},
      {"L2 pooling", [](NodeFactory &f) {
         UopNode *p = f.Make(UOP_POOLING, DT_F32, {1, 2, 2, 2});
         p->inputs[0] = f.Input(DT_F32, {1, 2, 4, 4});
         // The windows and strides are valid, 2 x 2 over the last two dimensions turning 4 x 4
         // into 2 x 2, so the pooling operator alone causes the refusal.
         p->params.pooling.op = 4;
         for (int d = 0; d < 4; ++d)
           p->params.pooling.window[d] = p->params.pooling.stride[d] = d < 2 ? 1 : 2;
         return p;
       }},
      {"pooling over the channel dimension", [](NodeFactory &f) {
         UopNode *p = f.Make(UOP_POOLING, DT_F32, {1, 1, 2, 2});
         p->inputs[0] = f.Input(DT_F32, {1, 2, 4, 4});
         // Only the first dimension keeps a window of 1, so the window also spans both channels
         // and reduces them to one.
         for (int d = 0; d < 4; ++d)
           p->params.pooling.window[d] = p->params.pooling.stride[d] = d < 1 ? 1 : 2;
         return p;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    NodeFactory f;
    UopNode *root = NodeFactory::Root(c.build(f));
    KernelBuilder kb;
    EXPECT_EQ(kb.SetupModules(root, nullptr, 0), KERNEL_STATUS_UNSUPPORTED);
    // No kernel is counted and both module slots are empty, so a caller cannot pick up a
    // half-built result after a refusal.
    EXPECT_EQ(kb.kernelCount, 0u);
    EXPECT_EQ(kb.modules[0], nullptr);
    EXPECT_EQ(kb.modules[1], nullptr);
  }
}

} // namespace
