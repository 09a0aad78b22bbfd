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

namespace {

constexpr uint32_t F32 = KSXTENRA_TYPE_F32;
constexpr uint32_t F16 = KSXTENRA_TYPE_F16;
constexpr uint64_t kMaxElements = 96;
constexpr unsigned kRuns = 2;

uint64_t EnvOr(const char *name, uint64_t fallback) {
  const char *text = std::getenv(name);
  return text && *text ? std::strtoull(text, nullptr, 0) : fallback;
}

/// Builds one random network whose every node the reference can bound tightly:
/// operators stay inside their domains and values stay well inside their type.
class Generator {
public:
  explicit Generator(uint64_t seed) : rng(seed) {
    for (unsigned r = 0; r < kRuns; ++r)
      references.emplace_back(InputValues{});
  }

  Network Make(std::vector<InputValues> &runs);

private:
  size_t Uniform(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); }
  bool Chance(double p) { return std::bernoulli_distribution(p)(rng); }

  std::vector<uint64_t> RandomDims();
  std::vector<uint64_t> ShapeOf(uint64_t count);
  std::vector<double> RandomValues(uint64_t count);
  int NewInput(uint32_t type, const std::vector<uint64_t> &dims);
  int NewFixed(uint32_t type, const std::vector<uint64_t> &dims);
  int PickOperand();
  int Like(uint32_t type, const std::vector<uint64_t> &dims);
  bool AddOperation();
  int Consumed(int node);
  bool Acceptable(size_t from);
  void Rollback(size_t to);

  std::mt19937_64 rng;
  Network network;
  std::vector<InputValues> inputs{kRuns};
  std::vector<Reference> references;
};

std::vector<uint64_t> Generator::RandomDims() {
  std::vector<uint64_t> dims(1 + Uniform(3));
  for (uint64_t &d : dims)
    d = Chance(0.3) ? 1 : 1 + Uniform(4);
  return dims;
}

/// Dimensions of the count, one to four of them, leading ones likely.
std::vector<uint64_t> Generator::ShapeOf(uint64_t count) {
  std::vector<uint64_t> dims(1 + Uniform(4), 1);
  for (uint64_t p = 2; count > 1; ++p)
    while (count % p == 0) {
      dims[Uniform(dims.size())] *= p;
      count /= p;
    }
  return dims;
}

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

int Generator::NewInput(uint32_t type, const std::vector<uint64_t> &dims) {
  int input = network.Input(type, dims);
  for (InputValues &run : inputs)
    run[input] = RandomValues(ElementCount(dims));
  for (unsigned r = 0; r < kRuns; ++r) {
    references[r] = Reference(inputs[r]);
    references[r].Extend(network);
  }
  return Chance(0.6) ? network.View(input) : input;
}

int Generator::NewFixed(uint32_t type, const std::vector<uint64_t> &dims) {
  return network.Fixed(type, dims, RandomValues(ElementCount(dims)));
}

/// Recent nodes more often, so that chains grow deep.
int Generator::PickOperand() {
  const size_t n = network.nodes.size();
  if (n > 3 && Chance(0.6))
    return int(n - 1 - Uniform(3));
  return int(Uniform(n));
}

/// A node of this type and these dimensions: an existing one, a new leaf, or a
/// new computed node.
int Generator::Like(uint32_t type, const std::vector<uint64_t> &dims) {
  std::vector<int> same, sameCount;
  for (size_t i = 0; i < network.nodes.size(); ++i) {
    const NetNode &n = network.nodes[i];
    if (n.type != type)
      continue;
    if (n.dims == dims)
      same.push_back(int(i));
    else if (ElementCount(n.dims) == ElementCount(dims))
      sameCount.push_back(int(i));
  }
  const size_t choice = Uniform(10);
  if (!same.empty() && choice < 5)
    return same[Uniform(same.size())];
  if (!sameCount.empty() && choice < 6)
    return network.Reshape(sameCount[Uniform(sameCount.size())], dims);
  if (choice < 8)
    return NewInput(type, dims);
  if (choice < 9)
    return NewFixed(type, dims);
  static const uint32_t computed[] = {KSXTENRA_UNARY_EXP, KSXTENRA_UNARY_ABS,
                                      KSXTENRA_UNARY_NEGATE, KSXTENRA_UNARY_TANH};
  return network.Unary(computed[Uniform(4)], NewInput(type, dims));
}

/// Adds one operation (and the operands it made); false when none fits.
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
    // Appends along an axis with only extents of 1 before it (realisable in
    // place), now and then along another one.
    size_t axes = 0;
    while (axes < x.dims.size() && (axes == 0 || x.dims[axes - 1] == 1))
      ++axes;
    int axis = int(Uniform(axes));
    if (Chance(0.05))
      axis = int(Uniform(x.dims.size()));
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
    if (x.dims.size() > 4)
      return false;
    std::vector<int32_t> perm(x.dims.size());
    for (size_t d = 0; d < perm.size(); ++d)
      perm[d] = int32_t(d);
    std::shuffle(perm.begin(), perm.end(), rng);
    network.Transpose(a, perm);
  } else if (kind < 97) {
    network.Cast(a, x.type == F32 ? F16 : F32);
  } else {
    network.View(a);
  }
  return true;
}

/// Whether the nodes from `from` on stay small, finite and tightly bounded.
bool Generator::Acceptable(size_t from) {
  for (Reference &reference : references)
    reference.Extend(network);
  for (size_t i = from; i < network.nodes.size(); ++i) {
    const NetNode &n = network.nodes[i];
    if (ElementCount(n.dims) > kMaxElements)
      return false;
    const double limit = n.type == F16 ? 2e3 : 1e5;
    for (const Reference &reference : references)
      for (size_t k = 0; k < reference.value[i].size(); ++k) {
        const double v = reference.value[i][k], e = reference.bound[i][k];
        if (!(std::fabs(v) <= limit) || !(e <= 0.02 * (1 + std::fabs(v))))
          return false;
      }
  }
  return true;
}

void Generator::Rollback(size_t to) {
  for (size_t i = to; i < network.nodes.size(); ++i)
    for (InputValues &run : inputs)
      run.erase(int(i));
  network.nodes.resize(to);
  for (Reference &reference : references)
    reference.Truncate(to);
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
  const size_t leaves = 1 + Uniform(3);
  for (size_t i = 0; i < leaves; ++i)
    NewInput(Chance(0.2) ? F16 : F32, RandomDims());
  const size_t operations = 2 + Uniform(8);
  for (size_t added = 0, tries = 0; added < operations && tries < 60; ++tries) {
    const size_t before = network.nodes.size();
    if (AddOperation() && Acceptable(before))
      ++added;
    else
      Rollback(before);
  }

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
  const uint64_t base = EnvOr("KSX_RANDOM_SEED", 20261217);
  const uint64_t count = EnvOr("KSX_RANDOM_NETWORKS", 200);
  const bool verbose = EnvOr("KSX_RANDOM_VERBOSE", 0) != 0;
  // Every other network with buffer reuse off (the context reads its hints once).
  ksxtenraContext *separate = nullptr;
  {
    ScopedHint reuse("ReuseBuffers", "0");
    int status = -1;
    separate = ksxtenraContextCreate(clContext, device, 0, &status);
    ASSERT_NE(separate, nullptr);
  }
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
