// The common part of the random network generators: random draws, leaves, operand
// choice, and the check that keeps every node small, finite and tightly bounded
// against the host reference. Each test derives its own operations from it.
#pragma once

#include <random>
#include <vector>

#include "HostNetwork.h"

class NetworkGenerator {
public:
  /// Each network is run this many times with fresh input values.
  static constexpr unsigned kRuns = 2;

  virtual ~NetworkGenerator() = default;

protected:
  /// What a generator accepts and how it makes values and leaves.
  struct Limits {
    uint64_t maxElements;  ///< per node
    size_t maxDims;        ///< per node; 0: any
    double boundShare;     ///< of 1 + |value| that a node's bound may reach
    size_t likeExisting;   ///< Like takes an existing node below this (of 10)
    size_t likeReshaped;   ///< else a reshaped one below this (of 10)
  };

  NetworkGenerator(uint64_t seed, const Limits &limits);

  size_t Uniform(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); }
  bool Chance(double p) { return std::bernoulli_distribution(p)(rng); }

  /// One to `maxDims` dimensions of 1 to `maxExtent`, extents of 1 likely.
  std::vector<uint64_t> RandomDims(size_t maxDims, size_t maxExtent);
  /// Dimensions of the count, one to four of them, leading ones likely.
  std::vector<uint64_t> ShapeOf(uint64_t count);
  /// Values exact in both types for an input or fixed node.
  virtual std::vector<double> RandomValues(uint64_t count) = 0;
  /// A new input (often seen through its view) with values for every run.
  int NewInput(uint32_t type, const std::vector<uint64_t> &dims);
  int NewFixed(uint32_t type, const std::vector<uint64_t> &dims);
  /// Recent nodes more often, so that chains grow deep.
  int PickOperand();
  /// A node of this type and these dimensions: an existing one, a new leaf, or a
  /// new computed node.
  int Like(uint32_t type, const std::vector<uint64_t> &dims);
  /// The computed node Like makes now and then.
  virtual int ComputedLike(uint32_t type, const std::vector<uint64_t> &dims) = 0;
  /// An axis to append along: one with only extents of 1 before it (realisable in
  /// place), with this chance any axis.
  int JoinAxis(const std::vector<uint64_t> &dims, double anyAxis);
  /// A random permutation of this many axes.
  std::vector<int32_t> Permutation(size_t count);
  /// Adds one operation (and the operands it made); false when none fits.
  virtual bool AddOperation() = 0;
  /// Whether the nodes from `from` on stay small, finite and tightly bounded.
  bool Acceptable(size_t from);
  void Rollback(size_t to);
  /// Leaves of random dimensions (up to `maxDims` of up to `maxExtent`), then
  /// operations, each kept only when acceptable.
  void Grow(size_t maxLeaves, size_t maxDims, size_t maxExtent, size_t minOperations,
            size_t moreOperations);

  std::mt19937_64 rng;
  Network network;
  std::vector<InputValues> inputs{kRuns};
  std::vector<Reference> references{kRuns, Reference(InputValues{})};

private:
  Limits limits;
};

/// The seeds a random-network test runs: KSX_RANDOM_SEED and KSX_RANDOM_NETWORKS
/// replace the test's first seed and count (to replay or widen a run), and
/// KSX_RANDOM_VERBOSE prints each network.
struct SeedRange {
  uint64_t first;
  uint64_t count;
  bool verbose;
};
SeedRange SeedRangeFromEnvironment(uint64_t first, uint64_t count);

/// A second DNN context on the device with buffer reuse off, for every other network
/// (a context reads its hints when it is created). Null if it cannot be made.
ksxtenraContext *ContextWithoutBufferReuse(cl_context context, cl_device_id device);
