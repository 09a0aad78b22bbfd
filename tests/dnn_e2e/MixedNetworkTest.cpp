// Networks that mix matrix products, fused multiply-adds, convolutions, pooling and
// LRN with joins, broadcasts, reshapes, casts, slices and element-wise chains, against
// a double-precision host reference with guard elements after every output: first a
// table of small networks that once gave wrong values with status 0, then random
// networks of the same kinds, intermediate outputs included. A network may be refused
// only for a reason the README lists (see DocumentedRefusal).
//
// Reproduce one random network with KSX_RANDOM_SEED=<its seed> KSX_RANDOM_NETWORKS=1.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <random>

#include "DeviceFixture.h"
#include "HostNetwork.h"
#include "NetworkGenerator.h"

namespace {

// Describes small tensor networks as host-side graphs, has NetworkRunner run and check them, and
// turns the outcome into a failure text or an accepted refusal. Two tests share that judgement:
// one walks a fixed table with an expected refusal flag per entry, the other grows one network per
// consecutive seed. Builder calls return node indices that later calls take as operands, so
// operands must be added first. For the table, input values come from a separate engine after the
// network is built. A random network draws its shapes, values and outputs from one engine, so an
// extra or reordered draw changes what a seed produces.
constexpr uint32_t F32 = KSXTENRA_TYPE_F32;
constexpr uint32_t F16 = KSXTENRA_TYPE_F16;
constexpr unsigned kRuns = NetworkGenerator::kRuns;

/// Multiples of 1/16 in [-2, 2] away from zero: exact in both types.
std::vector<double> RandomValues(std::mt19937_64 &rng, uint64_t count) {
  std::vector<double> values(count);
  for (double &v : values) {
    // The draw gives 0 to 30, so magnitudes run from 2/16 = 0.125 to 32/16 = 2. The sign takes a
    // second draw, which leaves zero impossible.
    v = double(2 + rng() % 31) / 16.0;
    if (rng() % 2)
      v = -v;
  }
  return values;
}

/// Values for every input of the network, one set per run.
std::vector<InputValues> ValuesFor(const Network &network, uint64_t seed) {
  // One engine serves all the runs, so the same node gets a fresh set of values in the next run
  // while the same seed repeats the whole sequence.
  std::mt19937_64 rng(seed);
  std::vector<InputValues> runs(kRuns);
  // Values are keyed by node index. Fixed nodes are skipped because their values were given when
  // the network was built.
  for (InputValues &run : runs)
    for (size_t i = 0; i < network.nodes.size(); ++i)
      if (network.nodes[i].op == NetOp::Input)
        run[int(i)] = RandomValues(rng, ElementCount(network.nodes[i].dims));
  return runs;
}

/// The refusals the README lists for the kinds these networks use: a join of five or
/// six dimensions that needs a kernel of its own (which of them do is the compiler's
/// placement; any such join may be refused).
bool DocumentedRefusal(const Network &network) {
  // This accepts more than the compiler really refuses: a five-dimensional join that could run in
  // place also counts. The table of known networks therefore states for itself which entries must
  // be refused.
  for (const NetNode &n : network.nodes)
    if (n.op == NetOp::Join && n.dims.size() > 4)
      return true;
  return false;
}

class MixedNetworks : public DeviceTest {
protected:
  /// "" when the network ran right (or was refused as documented), else what failed.
  std::string Check(NetworkRunner &runner, const Network &network,
                    const std::vector<InputValues> &runs, bool *refused = nullptr) {
    int status = 0;
    std::string failure = runner.Check(network, runs, &status);
    if (refused)
      *refused = false;
    // A refusal passes on three conditions together: this exact status, no failure text from the
    // runner, and a join that explains it. If one is missing, control falls through to the report
    // at the end.
    if (status == CL_INVALID_OPERATION && failure.empty() && DocumentedRefusal(network)) {
      if (refused)
        *refused = true;
      return "";
    }
    if (status == CL_SUCCESS && failure.empty())
      return "";
    // The prefix makes this text non-empty even when the runner gave no failure text, so an
    // unexplained refusal cannot look like success. Status 0 in the message means the graph was
    // created and the fault showed up later.
    return "graph creation " + std::to_string(status) + ":\n" + network.Describe() + failure;
  }
};

// ---- Networks that once went wrong -------------------------------------------------

/// product(op(product(K1, C)), E), where K1 is a kernel of its own whose buffer the
/// fused product in the middle still reads across rows when the last product runs.
Network ProductOfFusedProduct(uint32_t type, const std::function<int(Network &)> &operand) {
  // With an operand of [64, 3] the shapes are C [3, 10], middle [64, 10], E [10, 4] and output
  // [64, 4]. The operand must have two dimensions, since its second one becomes the inner extent.
  // Only the last product is an output, which leaves the middle one free to be fused.
  Network n;
  const int k1 = operand(n);
  const uint64_t inner = n.nodes[k1].dims[1];
  const int c = n.View(n.Input(type, {inner, 10}));
  const int e = n.View(n.Input(type, {10, 4}));
  const int middle = n.Unary(KSXTENRA_UNARY_TANH, n.MatMul(k1, c));
  n.outputs = {n.MatMul(middle, e)};
  return n;
}

// The network is kept as a function and built when the test reaches the entry. Entries that leave
// out the flag must run.
struct KnownNetwork {
  const char *name;
  std::function<Network()> make;
  bool refused = false; ///< a refusal the README lists
};

std::vector<KnownNetwork> KnownNetworks() {
  std::vector<KnownNetwork> table;
  // The stored functions outlive this call, so they capture this helper by value. The inner
  // lambdas may capture by reference because ProductOfFusedProduct calls them before it returns.
  auto relu = [](Network &n, uint32_t type, std::vector<uint64_t> dims) {
    return n.Unary(KSXTENRA_UNARY_RELU, n.View(n.Input(type, dims)));
  };
  // Buffer reuse under a fused product, with kernels of several kinds as operand.
  table.push_back({"fused product over relu, f32", [=] {
                     return ProductOfFusedProduct(F32, [&](Network &n) { return relu(n, F32, {64, 3}); });
                   }});
  table.push_back({"fused product over relu, f16", [=] {
                     return ProductOfFusedProduct(F16, [&](Network &n) { return relu(n, F16, {64, 3}); });
                   }});
  table.push_back({"fused product over a transpose", [=] {
                     return ProductOfFusedProduct(F32, [&](Network &n) {
                       // The relu works on [3, 64] and the transpose restores the [64, 3] operand
                       // that the other variants use.
                       return n.Transpose(relu(n, F32, {3, 64}), {1, 0});
                     });
                   }});
  table.push_back({"fused product over a cast", [=] {
                     return ProductOfFusedProduct(F32, [&](Network &n) {
                       // The operand starts as f16 and ends as f32, so it matches the type of C
                       // and E.
                       return n.Cast(relu(n, F16, {64, 3}), F32);
                     });
                   }});
  table.push_back({"fused product over a strided copy", [=] {
                     return ProductOfFusedProduct(F32, [&](Network &n) {
                       // Takes rows 1, 3, ..., 127 of 128: the last index is 1 + 63 * 2 = 127,
                       // still inside the source.
                       return n.Slice(relu(n, F32, {128, 3}), {1, 0}, {2, 1}, {64, 3});
                     });
                   }});
  table.push_back({"fused product over a join", [=] {
                     return ProductOfFusedProduct(F32, [&](Network &n) {
                       // 40 + 24 rows make the 64 rows of the operand.
                       return n.Join(relu(n, F32, {40, 3}), relu(n, F32, {24, 3}), 0);
                     });
                   }});
  table.push_back({"fused product over a reshape", [=] {
                     return ProductOfFusedProduct(F32, [&](Network &n) {
                       return n.Reshape(relu(n, F32, {8, 24}), {64, 3});
                     });
                   }});
  // Joins evaluated inside a product's consumer chain.
  table.push_back({"join plus a reshaped product", [] {
                     Network n;
                     const int p = n.MatMul(n.View(n.Input(F32, {3, 5})), n.View(n.Input(F32, {5, 6})));
                     // The parts join to [1, 3, 2, 3], which holds 18 elements like the [3, 6]
                     // product, so the product can be reshaped to match.
                     const int j = n.Join(n.View(n.Input(F32, {1, 2, 2, 3})),
                                          n.View(n.Input(F32, {1, 1, 2, 3})), 1);
                     n.outputs = {n.Binary(KSXTENRA_BINARY_ADD, j, n.Reshape(p, {1, 3, 2, 3}))};
                     return n;
                   }});
  table.push_back({"join of computed parts times a batched product", [=] {
                     Network n;
                     // Both parts are relu results and not plain inputs, unlike the entry above.
                     // The join and the batched product both have shape [1, 3, 4, 3].
                     const int j = n.Join(relu(n, F32, {1, 2, 4, 3}), relu(n, F32, {1, 1, 4, 3}), 1);
                     const int p = n.MatMul(n.View(n.Input(F32, {1, 3, 4, 2})),
                                            n.View(n.Input(F32, {1, 3, 2, 3})));
                     n.outputs = {n.Binary(KSXTENRA_BINARY_MUL, j, p)};
                     return n;
                   }});
  table.push_back({"join of computed parts, a part requested too, 40 columns", [=] {
                     Network n;
                     // This node is read by the join and is also an output, so its values must be
                     // correct on their own as well as inside the joined result.
                     const int first = relu(n, F32, {1, 2, 3, 40});
                     const int j = n.Join(first, relu(n, F32, {1, 1, 3, 40}), 1);
                     const int p = n.MatMul(n.View(n.Input(F32, {1, 3, 3, 2})),
                                            n.View(n.Input(F32, {1, 3, 2, 40})));
                     n.outputs = {n.Binary(KSXTENRA_BINARY_MUL, j, p), first};
                     return n;
                   }});
  table.push_back({"join on the first axis plus a multiply-add with fixed addend", [] {
                     Network n;
                     const int j = n.Join(n.View(n.Input(F32, {1, 2})), n.View(n.Input(F32, {1, 2})), 0);
                     const int p = n.MatMul(n.View(n.Input(F32, {2, 3})), n.View(n.Input(F32, {3, 2})));
                     // Adding a fixed matrix directly to the product forms the multiply-add; the
                     // join is added to that result afterwards.
                     const int fmma = n.Binary(KSXTENRA_BINARY_ADD, p,
                                               n.Fixed(F32, {2, 2}, {0.25, -0.5, 1.5, -1.75}));
                     n.outputs = {n.Binary(KSXTENRA_BINARY_ADD, j, fmma)};
                     return n;
                   }});
  table.push_back({"join times a convolution", [] {
                     Network n;
                     // A 3 x 3 filter without padding turns 9 x 13 into 7 x 11, and three filters
                     // give three channels. The join below supplies 2 + 1 channels of the same
                     // size.
                     const int conv = n.Convolution(n.View(n.Input(F32, {1, 2, 9, 13})),
                                                    n.View(n.Input(F32, {3, 2, 3, 3})), 1, 0);
                     const int j = n.Join(n.View(n.Input(F32, {1, 2, 7, 11})),
                                          n.View(n.Input(F32, {1, 1, 7, 11})), 1);
                     n.outputs = {n.Binary(KSXTENRA_BINARY_MUL, j, conv)};
                     return n;
                   }});
  // A folded broadcast reshaped so that its runs span several rows of the product.
  for (bool chained : {true, false})
    table.push_back({chained ? "reshaped broadcast plus relu of a batched product"
                             : "reshaped broadcast plus a batched product",
                     [=] {
                       Network n;
                       int p = n.MatMul(n.View(n.Input(F32, {2, 3, 4})), n.View(n.Input(F32, {2, 4, 5})));
                       if (chained)
                         p = n.Unary(KSXTENRA_UNARY_RELU, p);
                       // Three values spread over 10 elements each give 30, the size of [2, 3, 5].
                       // With rows of 5, 0.5 fills rows 0 and 1 of the first plane, -1.25 fills
                       // its row 2 and row 0 of the second plane, and 1.75 fills the last two
                       // rows.
                       const int v = n.Fixed(F32, {3}, {0.5, -1.25, 1.75});
                       const int bias = n.Reshape(n.Broadcast(v, 1, 10), {2, 3, 5});
                       n.outputs = {n.Binary(KSXTENRA_BINARY_ADD, p, bias)};
                       return n;
                     }});
  // A join of five dimensions that is not in place: refused, as the README says.
  table.push_back({"five-dimensional join on a later axis", [] {
                     Network n;
                     // The leading extent of 2 comes before the joined axis, so the parts
                     // alternate in the result: 4 elements of the first, 2 of the second, then the
                     // same again.
                     const int j = n.Join(n.View(n.Input(F32, {2, 1, 2, 1, 2})),
                                          n.View(n.Input(F32, {2, 1, 1, 1, 2})), 2);
                     n.outputs = {n.Unary(KSXTENRA_UNARY_NEGATE, j)};
                     return n;
                   },
                   true});
  table.push_back({"five-dimensional append requested as an output", [] {
                     Network n;
                     // All extents before the joined axis are 1, so the second part simply follows
                     // the first. The entry still expects a refusal, because the join itself is
                     // the requested output.
                     n.outputs = {n.Join(n.View(n.Input(F32, {1, 1, 2, 1, 2})),
                                         n.View(n.Input(F32, {1, 1, 1, 1, 2})), 2)};
                     return n;
                   },
                   true});
  table.push_back({"five-dimensional append inside a chain", [] {
                     Network n;
                     // The same kind of append, but read by a negate and not requested itself. It
                     // must run, so the refusal flag keeps its default of false.
                     const int j = n.Join(n.View(n.Input(F32, {1, 1, 2, 3, 2})),
                                          n.View(n.Input(F32, {1, 1, 1, 3, 2})), 2);
                     n.outputs = {n.Unary(KSXTENRA_UNARY_NEGATE, j)};
                     return n;
                   }});
  return table;
}

TEST_F(MixedNetworks, NetworksThatOnceWentWrong) {
  NetworkRunner runner(clContext, queue, context);
  // The seed advances with each entry, so inserting an entry changes the input values of those
  // after it.
  uint64_t seed = 1;
  for (const KnownNetwork &known : KnownNetworks()) {
    SCOPED_TRACE(known.name);
    bool refused = false;
    const Network network = known.make();
    const std::string failure = Check(runner, network, ValuesFor(network, seed++), &refused);
    if (!failure.empty())
      ADD_FAILURE() << known.name << ", " << failure;
    // Compared in both directions: an entry marked as refused fails if it runs, and an unmarked
    // five-dimensional join fails if it is refused, even though Check accepts that refusal.
    EXPECT_EQ(refused, known.refused) << known.name;
  }
}

// ---- Random networks ---------------------------------------------------------------

class Generator : public NetworkGenerator {
public:
  explicit Generator(uint64_t seed) : NetworkGenerator(seed, {256, 4, 0.05, 4, 5}) {}
  /// A network and the input values of each run.
  Network Make(std::vector<InputValues> &runs);

private:
  std::vector<double> RandomValues(uint64_t count) override {
    // The leading :: selects the free function; without it the name would find this member.
    // Drawing from the generator's own engine keeps the values tied to the seed.
    return ::RandomValues(rng, count);
  }
  int ComputedLike(uint32_t type, const std::vector<uint64_t> &dims) override {
    // The tanh makes the operand the result of an operation and not a bare input.
    return network.Unary(KSXTENRA_UNARY_TANH, NewInput(type, dims));
  }
  int Bias(uint32_t type, const std::vector<uint64_t> &dims);
  bool AddElementWise(int a);
  bool AddProduct(int a);
  bool AddConvolution(int a);
  bool AddPooling(int a);
  bool AddLrn(int a);
  bool AddOperation() override;
};

/// An addend of a product's shape that repeats fixed values: folded broadcasts
/// whose runs cover a row, several rows, or part of a row, reshaped to the shape.
int Generator::Bias(uint32_t type, const std::vector<uint64_t> &dims) {
  // For dims [2, 3, 5] the count is 30. A run of 5 needs 6 values, one per row; a run of 10 needs
  // 3 values over two rows each; a run of 3 needs 10 values that change within rows.
  const uint64_t count = ElementCount(dims);
  std::vector<uint64_t> runs;
  for (uint64_t r = 1; r <= count; ++r)
    if (count % r == 0)
      runs.push_back(r);
  // Half the time the run is exactly one row. The other half picks among all divisors of the
  // count, so count / run below leaves no remainder.
  const uint64_t run = Chance(0.5) ? dims.back() : runs[Uniform(runs.size())];
  const int values = NewFixed(type, {count / run});
  const int spread = network.Broadcast(values, 1, run);
  return network.Reshape(spread, dims);
}

bool Generator::AddElementWise(int a) {
  // Taken as a copy, since the calls below add nodes to the same container and a reference into it
  // might not survive.
  const NetNode x = network.nodes[a];
  const size_t kind = Uniform(100);
  if (kind < 25) {
    static const uint32_t ops[] = {KSXTENRA_UNARY_SIGMOID, KSXTENRA_UNARY_TANH,
                                   KSXTENRA_UNARY_RELU,    KSXTENRA_UNARY_NEGATE,
                                   KSXTENRA_UNARY_ABS,     KSXTENRA_UNARY_EXP};
    network.Unary(ops[Uniform(6)], a);
  } else if (kind < 50) {
    static const uint32_t ops[] = {KSXTENRA_BINARY_ADD, KSXTENRA_BINARY_SUB, KSXTENRA_BINARY_MUL};
    const int b = Like(x.type, x.dims);
    network.Binary(ops[Uniform(3)], Chance(0.5) ? a : b, Chance(0.5) ? b : a);
  } else if (kind < 70) {
    const int axis = JoinAxis(x.dims, 0.15);
    std::vector<uint64_t> dims = x.dims;
    // Only the joined axis may differ between the two parts, so the other extents stay those of x.
    dims[axis] = 1 + Uniform(3);
    const int b = Like(x.type, dims);
    if (Chance(0.2))
      network.Join(b, a, axis);
    else
      network.Join(a, b, axis);
  } else if (kind < 78) {
    network.Reshape(a, ShapeOf(ElementCount(x.dims)));
  } else if (kind < 84) {
    // A broadcast adds one dimension, so sources of at most three dimensions keep the result
    // within four. The new axis may go before, between or after the existing ones.
    if (x.dims.size() > 3)
      return false;
    network.Broadcast(a, int(Uniform(x.dims.size() + 1)), 1 + Uniform(3));
  } else if (kind < 89) {
    network.Transpose(a, Permutation(x.dims.size()));
  } else if (kind < 94) {
    network.Cast(a, x.type == F32 ? F16 : F32);
  } else {
    std::vector<uint64_t> start(x.dims.size()), step(x.dims.size()), dims(x.dims.size());
    for (size_t d = 0; d < x.dims.size(); ++d) {
      start[d] = Uniform(x.dims[d]);
      step[d] = 1 + Uniform(2);
      // The bound is the number of steps that still fit. Extent 7, start 2 and step 2 give (7 - 1
      // - 2) / 2 + 1 = 3, the indices 2, 4 and 6, so the slice takes 1 to 3 elements.
      dims[d] = 1 + Uniform((x.dims[d] - 1 - start[d]) / step[d] + 1);
    }
    network.Slice(a, start, step, dims);
  }
  return true;
}

/// a x b with a new or existing right operand; then, often, what the product's
/// consumers do with it: an addend (a fused multiply-add), a repeated bias, a join
/// of other values, an element-wise chain, and another product over the chain.
bool Generator::AddProduct(int a) {
  NetNode x = network.nodes[a];
  if (x.dims.size() < 2 || Chance(0.5)) {
    // A kernel of several rows as left operand.
    std::vector<uint64_t> rows = {2 + Uniform(20), 1 + Uniform(6)};
    if (Chance(0.3))
      rows.insert(rows.begin(), 1 + Uniform(3));
    a = network.Unary(Chance(0.5) ? KSXTENRA_UNARY_RELU : KSXTENRA_UNARY_ABS,
                      NewInput(Chance(0.2) ? F16 : F32, rows));
    // The operand was replaced, so its node is read again; the shapes below must follow the new
    // left operand.
    x = network.nodes[a];
  }
  std::vector<uint64_t> dims = x.dims;
  // Saved before the last extent is overwritten, because it becomes the row count of the right
  // operand. A left operand [3, 7, 4] with 5 columns needs [3, 4, 5] on the right and gives [3, 7,
  // 5].
  const uint64_t inner = dims.back();
  // One product in ten is wide: 32 columns make one whole block, 37 leave 5 over. The rest have 1
  // to 6 columns.
  dims.back() = Chance(0.1) ? (Chance(0.5) ? 32 : 37) : 1 + Uniform(6);
  const uint64_t columns = dims.back();
  dims[dims.size() - 2] = inner;
  int p = network.MatMul(a, Like(x.type, dims));
  const std::vector<uint64_t> result = network.nodes[p].dims;
  // A single-column product gets no addend here, though the bias step in the loop below may still
  // add one. The addend can stand on either side of the sum.
  if (columns > 1 && Chance(0.3)) {
    const int addend = Chance(0.4) ? Bias(x.type, result) : Like(x.type, result);
    p = Chance(0.5) ? network.Binary(KSXTENRA_BINARY_ADD, p, addend)
                    : network.Binary(KSXTENRA_BINARY_ADD, addend, p);
  }
  // Each step keeps the shape in result, so the steps can follow one another in any order and
  // number.
  for (size_t steps = 1 + Uniform(3); steps > 0; --steps) {
    const size_t step = Uniform(4);
    if (step == 0) {
      p = network.Unary(Chance(0.5) ? KSXTENRA_UNARY_RELU : KSXTENRA_UNARY_TANH, p);
    } else if (step == 1) {
      p = network.Binary(KSXTENRA_BINARY_ADD, p, Bias(x.type, result));
    } else if (step == 2) {
      // A join of the product's shape: along an axis with ones before it (in place
      // when its parts are computed), else along any axis (selected).
      std::vector<size_t> axes;
      // An axis of extent 1 cannot be split into two non-empty parts, so it is left out. If no
      // axis remains, the step is used up without adding a node.
      for (size_t d = 0; d < result.size(); ++d)
        if (result[d] > 1)
          axes.push_back(d);
      if (axes.empty())
        continue;
      const size_t axis = axes[Uniform(axes.size())];
      std::vector<uint64_t> first = result, second = result;
      // For an extent of 5 the first part gets 1 to 4 and the second the remaining 4 to 1, so
      // neither is empty.
      first[axis] = 1 + Uniform(result[axis] - 1);
      second[axis] = result[axis] - first[axis];
      auto part = [&](const std::vector<uint64_t> &shape) {
        return Chance(0.5) ? network.Unary(KSXTENRA_UNARY_RELU, NewInput(x.type, shape))
                           : Like(x.type, shape);
      };
      const int joined = network.Join(part(first), part(second), int(axis));
      p = network.Binary(Chance(0.5) ? KSXTENRA_BINARY_MUL : KSXTENRA_BINARY_ADD, joined, p);
    } else {
      p = network.Binary(KSXTENRA_BINARY_MUL, p, Like(x.type, result));
    }
  }
  if (Chance(0.4)) {
    std::vector<uint64_t> next = result;
    // The chain is now the left operand, so its column count becomes the next product's row count,
    // while any batch extent carries over unchanged.
    next[next.size() - 2] = columns;
    next.back() = 1 + Uniform(5);
    network.MatMul(p, Like(x.type, next));
  }
  return true;
}

bool Generator::AddConvolution(int a) {
  const uint32_t type = network.nodes[a].type;
  // This choice pins the shape: one channel of 14 x 14, one fixed 3 x 3 filter, stride 1 and
  // padding 1, which gives a 14 x 14 result. The other cases draw small extents.
  const bool winograd = Chance(0.08);
  const uint64_t channels = winograd ? 1 : 1 + Uniform(3);
  const uint64_t height = winograd ? 14 : 1 + Uniform(6), width = winograd ? 14 : 1 + Uniform(6);
  const std::vector<uint64_t> in = {1, channels, height, width};
  const uint32_t pad = winograd ? 1 : uint32_t(Uniform(2));
  // The filter may not exceed the padded input. Height 1 without padding allows only 1, while
  // padding 1 makes it 3 and allows up to 3.
  const uint64_t kh = winograd ? 3 : 1 + Uniform(std::min<uint64_t>(3, height + 2 * pad));
  const uint64_t kw = winograd ? 3 : 1 + Uniform(std::min<uint64_t>(3, width + 2 * pad));
  const uint32_t stride = winograd ? 1 : 1 + uint32_t(Uniform(2));
  const std::vector<uint64_t> filter = {winograd ? 1 : 1 + Uniform(3), channels, kh, kw};
  // The picked node is used only if its shape matches exactly; otherwise it contributes just its
  // element type.
  const int input = network.nodes[a].dims == in ? a : Like(type, in);
  const int weights = Chance(0.5) || winograd ? NewFixed(type, filter) : Like(type, filter);
  network.Convolution(input, weights, stride, pad);
  return true;
}

bool Generator::AddPooling(int a) {
  const NetNode x = network.nodes[a];
  if (x.dims.size() < 2)
    return false;
  const uint64_t h = x.dims[x.dims.size() - 2], w = x.dims.back();
  static const uint32_t ops[] = {KSXTENRA_POOLING_MAX, KSXTENRA_POOLING_MAX_PARTIAL,
                                 KSXTENRA_POOLING_AVERAGE, KSXTENRA_POOLING_MIN};
  const uint32_t window = 1 + uint32_t(Uniform(3));
  const uint32_t pad = uint32_t(Uniform(window)); // every window keeps an element
  // The window must fit the smaller side after padding. A side of 1 with window 3 is turned down
  // at padding 0 but passes at padding 1, where 1 + 2 = 3.
  if (window > std::min(h, w) + 2 * pad)
    return false;
  network.Pooling(a, ops[Uniform(4)], window, 1 + uint32_t(Uniform(2)), pad);
  return true;
}

bool Generator::AddLrn(int a) {
  const NetNode x = network.nodes[a];
  if (x.dims.size() != 4)
    a = Like(x.type, {1, 1 + Uniform(4), 1 + Uniform(3), 1 + Uniform(3)});
  // Read after the possible replacement above, so the size passed on lies between 1 and the
  // channel count of the node really used.
  const uint64_t channels = network.nodes[a].dims[1];
  network.Lrn(a, 1 + Uniform(channels), 0.5f, 0.75f);
  return true;
}

bool Generator::AddOperation() {
  const int a = PickOperand();
  // The shares are 35 element-wise, 40 products, 10 convolutions, 8 poolings and 7 LRN. The
  // helpers return false before they have added a node of their own.
  const size_t kind = Uniform(100);
  if (kind < 35)
    return AddElementWise(a);
  if (kind < 75)
    return AddProduct(a);
  if (kind < 85)
    return AddConvolution(a);
  if (kind < 93)
    return AddPooling(a);
  return AddLrn(a);
}

Network Generator::Make(std::vector<InputValues> &runs) {
  Grow(2, 4, 5, 3, 5);
  // The latest results nothing reads, and now and then an intermediate one.
  std::vector<int> candidates, sinks;
  // Marks the nodes that serve as an operand of another; a negative index stands for an absent
  // operand.
  std::vector<bool> read(network.nodes.size(), false);
  for (const NetNode &n : network.nodes) {
    if (n.a >= 0)
      read[n.a] = true;
    if (n.b >= 0)
      read[n.b] = true;
  }
  for (size_t i = 0; i < network.nodes.size(); ++i)
    if (network.nodes[i].op != NetOp::Input && network.nodes[i].op != NetOp::Fixed) {
      candidates.push_back(int(i));
      if (!read[i])
        sinks.push_back(int(i));
    }
  // With nothing computed, a view of node 0 stands in so that the network has an output. It then
  // becomes the sink as well.
  if (candidates.empty())
    candidates.push_back(network.View(0));
  if (sinks.empty())
    sinks.push_back(candidates.back());
  // Keeps at most the last three sinks: with five of them, k runs over 2, 3 and 4.
  for (size_t k = sinks.size() > 3 ? sinks.size() - 3 : 0; k < sinks.size(); ++k)
    network.outputs.push_back(sinks[k]);
  // The candidates include the sinks, so this may name a node that is already an output.
  if (Chance(0.4))
    network.outputs.push_back(candidates[Uniform(candidates.size())]);
  std::shuffle(network.outputs.begin(), network.outputs.end(), rng);
  // Make returns a copy of the network and copies out the values, so both outlive a temporary
  // generator. The network member keeps its nodes and outputs, so each network needs a new
  // generator.
  runs = inputs;
  return network;
}

TEST_F(MixedNetworks, RandomNetworksMatchTheHostReference) {
  const SeedRange seeds = SeedRangeFromEnvironment(20261218, 24);
  const uint64_t base = seeds.first, count = seeds.count;
  const bool verbose = seeds.verbose;
  // The second context differs in buffer reuse, so a failure under one setting can be told apart
  // in the report. It is destroyed by hand after the loop, which is why the loop reports with
  // ADD_FAILURE and does not return early.
  ksxtenraContext *separate = ContextWithoutBufferReuse(clContext, device);
  ASSERT_NE(separate, nullptr);
  NetworkRunner shared(clContext, queue, context), unshared(clContext, queue, separate);
  unsigned ran = 0, refused = 0, failed = 0;
  // Five failures end the loop early, which keeps the log readable when a fault hits many
  // networks.
  for (uint64_t i = 0; i < count && failed < 5; ++i) {
    const uint64_t seed = base + i;
    std::vector<InputValues> runs;
    const Network network = Generator(seed).Make(runs);
    if (verbose)
      std::cout << "seed " << seed << ":\n" << network.Describe();
    bool wasRefused = false;
    // The seed's parity, not the loop index, picks the context. A seed run alone therefore gets
    // the same buffer reuse setting as it had in the full range.
    const std::string failure =
        Check(seed % 2 ? unshared : shared, network, runs, &wasRefused);
    if (!failure.empty()) {
      ++failed;
      ADD_FAILURE() << "network of seed " << seed << " (buffer reuse "
                    << (seed % 2 ? "off" : "on") << "), " << failure;
    } else if (wasRefused) {
      ++refused;
    } else {
      ++ran;
    }
  }
  ksxtenraContextDestroy(separate);
  std::cout << "mixed random networks: " << ran << " ran, " << refused << " refused\n";
}

} // namespace
