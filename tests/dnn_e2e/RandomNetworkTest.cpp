// Random element-wise networks against a double-precision host reference: joins
// (nested, of graph inputs, fixed data and computed parts), broadcasts,
// transposes, casts, reshapes, views, shared operands and outputs requested more
// than once. Each network is created once and run twice with fresh buffers; every
// element of every output is compared, and the guard elements after each output
// must stay unwritten. A network the compiler refuses with CL_INVALID_OPERATION
// is fine; any other failure, a crash or a wrong value is not.
//
// Reproduce one network with KSX_RANDOM_SEED=<its seed> KSX_RANDOM_NETWORKS=1.
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <random>

#include "DeviceFixture.h"
#include "HostNetwork.h"
#include "NetworkGenerator.h"

namespace {

constexpr uint32_t F32 = KSXTENRA_TYPE_F32;
constexpr uint32_t F16 = KSXTENRA_TYPE_F16;
constexpr uint64_t kMaxElements = 96;

/// Builds one random network whose every node the reference can bound tightly:
/// operators stay inside their domains and values stay well inside their type.
class Generator : public NetworkGenerator {
public:
  explicit Generator(uint64_t seed) : NetworkGenerator(seed, {kMaxElements, 0, 0.02, 5, 6}) {}

  Network Make(std::vector<InputValues> &runs);

private:
  std::vector<double> RandomValues(uint64_t count) override;
  int ComputedLike(uint32_t type, const std::vector<uint64_t> &dims) override;
  bool AddOperation() override;
  int Consumed(int node);
};

/// Multiples of 1/16 in [-2, 2] away from zero: exact in both types.
std::vector<double> Generator::RandomValues(uint64_t count) {
  std::vector<double> values(count);
  for (double &v : values) {
    v = double(2 + Uniform(31)) / 16.0;
    if (Chance(0.5))
      v = -v;
  }
  return values;
}

int Generator::ComputedLike(uint32_t type, const std::vector<uint64_t> &dims) {
  static const uint32_t computed[] = {KSXTENRA_UNARY_EXP, KSXTENRA_UNARY_ABS,
                                      KSXTENRA_UNARY_NEGATE, KSXTENRA_UNARY_TANH};
  return network.Unary(computed[Uniform(4)], NewInput(type, dims));
}

bool Generator::AddOperation() {
  const int a = PickOperand();
  const NetNode x = network.nodes[a];
  const size_t kind = Uniform(100);
  if (kind < 22) {
    static const uint32_t ops[] = {KSXTENRA_UNARY_SIGN, KSXTENRA_UNARY_SIGMOID,
                                   KSXTENRA_UNARY_TANH, KSXTENRA_UNARY_RELU,
                                   KSXTENRA_UNARY_NEGATE, KSXTENRA_UNARY_ABS,
                                   KSXTENRA_UNARY_LOG,  KSXTENRA_UNARY_SQRT,
                                   KSXTENRA_UNARY_EXP};
    network.Unary(ops[Uniform(9)], a);
  } else if (kind < 42) {
    static const uint32_t ops[] = {KSXTENRA_BINARY_ADD, KSXTENRA_BINARY_SUB, KSXTENRA_BINARY_MUL,
                                   KSXTENRA_BINARY_DIV};
    const int b = Chance(0.15) ? a : Like(x.type, x.dims);
    network.Binary(ops[Uniform(4)], Chance(0.5) ? a : b, Chance(0.5) ? b : a);
  } else if (kind < 67) {
    // Now and then along an axis that is not realisable in place.
    const int axis = JoinAxis(x.dims, 0.05);
    std::vector<uint64_t> dims = x.dims;
    dims[axis] = Chance(0.2) ? x.dims[axis] : 1 + Uniform(3);
    const int b = Like(x.type, dims);
    if (Chance(0.2))
      network.Join(b, a, axis);
    else
      network.Join(a, b, axis);
  } else if (kind < 77) {
    network.Reshape(a, ShapeOf(ElementCount(x.dims)));
  } else if (kind < 84) {
    if (x.dims.size() > 3)
      return false;
    network.Broadcast(a, int(Uniform(x.dims.size() + 1)), 1 + Uniform(3));
  } else if (kind < 91) {
    network.Transpose(a, Permutation(x.dims.size()));
  } else if (kind < 97) {
    network.Cast(a, x.type == F32 ? F16 : F32);
  } else {
    network.View(a);
  }
  return true;
}

/// Mostly a consumer of a join rather than the join: a requested join needs a
/// kernel of its own, which the compiler does not write, so it would refuse the
/// whole network.
int Generator::Consumed(int node) {
  if (network.nodes[node].op != NetOp::Join || Chance(0.2))
    return node;
  const size_t before = network.nodes.size();
  const std::vector<uint64_t> &dims = network.nodes[node].dims;
  switch (Uniform(5)) {
  case 0: network.Reshape(node, ShapeOf(ElementCount(dims))); break;
  case 1: network.Cast(node, network.nodes[node].type == F32 ? F16 : F32); break;
  case 2: network.Unary(KSXTENRA_UNARY_ABS, node); break;
  case 3: network.Binary(KSXTENRA_BINARY_MUL, node, node); break;
  default: network.Unary(KSXTENRA_UNARY_NEGATE, node); break;
  }
  if (Acceptable(before))
    return int(before);
  Rollback(before);
  return network.Unary(KSXTENRA_UNARY_NEGATE, node);
}

Network Generator::Make(std::vector<InputValues> &runs) {
  Grow(3, 3, 4, 2, 8);

  std::vector<int> candidates;
  for (size_t i = 0; i < network.nodes.size(); ++i)
    if (network.nodes[i].op != NetOp::Input && network.nodes[i].op != NetOp::Fixed)
      candidates.push_back(int(i));
  if (candidates.empty())
    candidates.push_back(network.View(0));
  network.outputs.push_back(Consumed(candidates.back()));
  for (size_t extra = Uniform(3); extra > 0; --extra)
    network.outputs.push_back(Consumed(candidates[Uniform(candidates.size())]));
  if (Chance(0.15))
    network.outputs.push_back(network.outputs[Uniform(network.outputs.size())]);
  std::shuffle(network.outputs.begin(), network.outputs.end(), rng);
  runs = inputs;
  return network;
}

class RandomNetworks : public DeviceTest {};

TEST_F(RandomNetworks, MatchTheHostReferenceOrAreRefused) {
  const SeedRange seeds = SeedRangeFromEnvironment(20261217, 200);
  const uint64_t base = seeds.first, count = seeds.count;
  const bool verbose = seeds.verbose;
  ksxtenraContext *separate = ContextWithoutBufferReuse(clContext, device);
  ASSERT_NE(separate, nullptr);
  NetworkRunner shared(clContext, queue, context), unshared(clContext, queue, separate);
  unsigned ran = 0, refused = 0, failed = 0;
  for (uint64_t i = 0; i < count && failed < 5; ++i) {
    const uint64_t seed = base + i;
    std::vector<InputValues> runs;
    Network network = Generator(seed).Make(runs);
    int status = 0;
    const std::string failure = (seed % 2 ? unshared : shared).Check(network, runs, &status);
    if (status == CL_INVALID_OPERATION && failure.empty()) {
      ++refused;
      if (verbose)
        std::cout << "refused, seed " << seed << ":\n" << network.Describe();
      continue;
    }
    if (status == CL_SUCCESS && failure.empty()) {
      ++ran;
      continue;
    }
    ++failed;
    ADD_FAILURE() << "network of seed " << seed << " (buffer reuse " << (seed % 2 ? "off" : "on")
                  << ", graph creation " << status << "):\n"
                  << network.Describe() << failure;
  }
  ksxtenraContextDestroy(separate);
  std::cout << "random networks: " << ran << " ran, " << refused << " refused\n";
  // A compiler that refused nearly everything would leave this test nothing to check.
  if (count >= 20) {
    EXPECT_GE(ran, count / 2);
  }
}

} // namespace
