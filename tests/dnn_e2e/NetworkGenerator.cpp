/*
 * Builds random networks by trial: leaves come first, then each candidate operation is appended,
 * evaluated against the host references and either kept or rolled back. The node list, the input
 * values of each run and the references share node indices, so growth and truncation have to touch
 * all three together. The draws come from one seeded engine, so adding, removing or reordering a
 * draw changes the network that a seed gives.
 */
#include "NetworkGenerator.h"

#include "DeviceFixture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

NetworkGenerator::NetworkGenerator(uint64_t seed, const Limits &limits)
    : rng(seed), limits(limits) {}

std::vector<uint64_t> NetworkGenerator::RandomDims(size_t maxDims, size_t maxExtent) {
  std::vector<uint64_t> dims(1 + Uniform(maxDims));
  for (uint64_t &d : dims)
    d = Chance(0.3) ? 1 : 1 + Uniform(maxExtent);
  return dims;
}

std::vector<uint64_t> NetworkGenerator::ShapeOf(uint64_t count) {
  std::vector<uint64_t> dims(1 + Uniform(4), 1);
  // Each prime factor is multiplied into a random dimension, so the product stays equal to the
  // count: 12 splits into 2, 2 and 3, which may end up as {4, 1, 3}.
  for (uint64_t p = 2; count > 1; ++p)
    while (count % p == 0) {
      dims[Uniform(dims.size())] *= p;
      count /= p;
    }
  return dims;
}

int NetworkGenerator::NewInput(uint32_t type, const std::vector<uint64_t> &dims) {
  // Values are keyed by the input's own index, even when the caller gets the index of its view.
  const int input = network.Input(type, dims);
  for (InputValues &run : inputs)
    run[input] = RandomValues(ElementCount(dims));
  // Evaluated again from the start when next checked.
  for (unsigned r = 0; r < kRuns; ++r)
    references[r] = Reference(inputs[r]);
  return Chance(0.6) ? network.View(input) : input;
}

int NetworkGenerator::NewFixed(uint32_t type, const std::vector<uint64_t> &dims) {
  return network.Fixed(type, dims, RandomValues(ElementCount(dims)));
}

int NetworkGenerator::PickOperand() {
  // Needs at least one node, since Uniform(0) would wrap its upper limit; Grow adds the leaves
  // first.
  const size_t n = network.nodes.size();
  if (n > 3 && Chance(0.6))
    return int(n - 1 - Uniform(3));
  return int(Uniform(n));
}

int NetworkGenerator::Like(uint32_t type, const std::vector<uint64_t> &dims) {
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
  // One draw is tested against rising limits, so a kind with no matching node falls through to the
  // next. With limits 5 and 6, a draw of 3 without an exact match takes a reshape if some node has
  // the count, else a new input.
  const size_t choice = Uniform(10);
  if (!same.empty() && choice < limits.likeExisting)
    return same[Uniform(same.size())];
  if (!sameCount.empty() && choice < limits.likeReshaped)
    return network.Reshape(sameCount[Uniform(sameCount.size())], dims);
  if (choice < 8)
    return NewInput(type, dims);
  if (choice < 9)
    return NewFixed(type, dims);
  return ComputedLike(type, dims);
}

int NetworkGenerator::JoinAxis(const std::vector<uint64_t> &dims, double anyAxis) {
  size_t axes = 0;
  // Counts the axes that have only extents of 1 before them: {1, 1, 4, 3} gives 3, so axis 0, 1 or
  // 2.
  while (axes < dims.size() && (axes == 0 || dims[axes - 1] == 1))
    ++axes;
  int axis = int(Uniform(axes));
  if (Chance(anyAxis))
    axis = int(Uniform(dims.size()));
  return axis;
}

std::vector<int32_t> NetworkGenerator::Permutation(size_t count) {
  std::vector<int32_t> perm(count);
  for (size_t d = 0; d < perm.size(); ++d)
    perm[d] = int32_t(d);
  std::shuffle(perm.begin(), perm.end(), rng);
  return perm;
}

bool NetworkGenerator::Acceptable(size_t from) {
  for (Reference &reference : references)
    reference.Extend(network);
  for (size_t i = from; i < network.nodes.size(); ++i) {
    const NetNode &n = network.nodes[i];
    if (ElementCount(n.dims) > limits.maxElements ||
        (limits.maxDims && n.dims.size() > limits.maxDims))
      return false;
    const double limit = n.type == KSXTENRA_TYPE_F16 ? 2e3 : 1e5;
    for (const Reference &reference : references)
      for (size_t k = 0; k < reference.value[i].size(); ++k) {
        const double v = reference.value[i][k], e = reference.bound[i][k];
        // Both tests are negated so that a NaN value or bound is rejected too. With a share of
        // 0.02, a value of 4 may have a bound of up to 0.1.
        if (!(std::fabs(v) <= limit) || !(e <= limits.boundShare * (1 + std::fabs(v))))
          return false;
      }
  }
  return true;
}

void NetworkGenerator::Rollback(size_t to) {
  // Later nodes reuse these indices, so values left behind would belong to the wrong node.
  for (size_t i = to; i < network.nodes.size(); ++i)
    for (InputValues &run : inputs)
      run.erase(int(i));
  network.nodes.resize(to);
  for (Reference &reference : references)
    reference.Truncate(to);
}

void NetworkGenerator::Grow(size_t maxLeaves, size_t maxDims, size_t maxExtent,
                            size_t minOperations, size_t moreOperations) {
  const size_t leaves = 1 + Uniform(maxLeaves);
  for (size_t i = 0; i < leaves; ++i)
    NewInput(Chance(0.2) ? KSXTENRA_TYPE_F16 : KSXTENRA_TYPE_F32, RandomDims(maxDims, maxExtent));
  const size_t operations = minOperations + Uniform(moreOperations);
  // The cap on tries ends the loop when little fits, so a network can have fewer operations than
  // drawn. A rejected try also loses the operands it made.
  for (size_t added = 0, tries = 0; added < operations && tries < 60; ++tries) {
    const size_t before = network.nodes.size();
    if (AddOperation() && Acceptable(before))
      ++added;
    else
      Rollback(before);
  }
}

namespace {

uint64_t EnvOr(const char *name, uint64_t fallback) {
  const char *text = std::getenv(name);
  // Base 0 also accepts hexadecimal and octal; text that is not a number gives 0, not the
  // fallback.
  return text && *text ? std::strtoull(text, nullptr, 0) : fallback;
}

} // namespace

SeedRange SeedRangeFromEnvironment(uint64_t first, uint64_t count) {
  return {EnvOr("KSX_RANDOM_SEED", first), EnvOr("KSX_RANDOM_NETWORKS", count),
          EnvOr("KSX_RANDOM_VERBOSE", 0) != 0};
}

ksxtenraContext *ContextWithoutBufferReuse(cl_context context, cl_device_id device) {
  // Has to be alive during the create call, which is when the hints are read.
  ScopedHint reuse("ReuseBuffers", "0");
  int status = -1;
  return ksxtenraContextCreate(context, device, 0, &status);
}
