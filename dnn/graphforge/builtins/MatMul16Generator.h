//===- MatMul16Generator.h - Shared steps of the half-precision products ---===//
//
// A half-precision product's main block: each work-item computes one row of C
// (global id 1) over a block of WGSIZE columns (group id 0), its partial sums
// in a private accumulator; the WGSIZE work-items of a group stage B through a
// local cache of pairs of 32-bit integers (four halves each), four rows of B at
// a time with WGSIZE 32: work-item L stages four elements of row L >> 3 at
// column 4 (L & 7) of the block into cache4[L]. All indices are signed 32-bit
// element counts.
//
// Rows of A and B need not start on an 8-byte boundary (K or N not a multiple
// of 4), so the vector loads and stores of A, B and C are aligned to one
// element only.
//
//===----------------------------------------------------------------------===//
#ifndef GRAPHFORGE_MATMUL16GENERATOR_H
#define GRAPHFORGE_MATMUL16GENERATOR_H

#include "ir/BuiltinBuilder.h"

class MatMul16Generator : public BuiltinBuilder {
public:
  explicit MatMul16Generator(const BuiltinBuildOptions &options);
  ~MatMul16Generator() override;

protected:
  /// Declares the work-item functions and fills the index variables for block
  /// width `width` and row strides `strideA`, `strideB`.
  void SetupWorkItemIndices(const ValueSource &width, const ValueSource &strideA,
                            const ValueSource &strideB);
  /// Every work-item of the group, with the chosen memory fences.
  void Barrier();
  /// Four consecutive elements at `p` as one vector, read with one load.
  ValueRef LoadVec4(const ValueSource &p);
  /// The same four elements read one by one.
  ValueRef LoadVec4ByElement(const ValueSource &p);
  /// Four elements of B at `p` (one load) into this work-item's cache slot.
  void StageToCache(const ValueSource &p, const ValueSource &cache4);
  /// Loop "VecMAD": temp[j] += row[j] * a over n four-element vectors.
  void EmitVecMad(const ValueSource &temp, const ValueSource &row, const ValueSource &a,
                  const Operand &n);
  /// The four cached rows times the four lanes of `v`, lane by lane.
  void EmitVecMadStep(const ValueSource &temp, const ValueSource &cache4, const ValueSource &v,
                      const ValueSource &width);
  /// cache4 viewed as four-element vectors in local memory.
  ValueRef CacheRows(const ValueSource &cache4);
  /// A's element type (argument 0's pointee) and its four-element vector.
  llvm::Type *ElementType() const;
  llvm::Type *Vec4Type() const;

  llvm::Function *getGroupId = nullptr, *getGlobalId = nullptr, *getLocalId = nullptr,
                 *barrierFunction = nullptr;
  Variable globalIDY, localIDY, groupIDX, rowOffset, colOffset, initCoordA, initCoordB;
};

/// The second parts: the one to three steps of K past its multiple of 4.
class MatMul16Part2Generator : public MatMul16Generator {
public:
  explicit MatMul16Part2Generator(const BuiltinBuildOptions &options);
  ~MatMul16Part2Generator() override;

protected:
  /// Work-item indices, then roundedDim and the first unconsumed A and B.
  void SetupIndices();
  /// The first two remaining steps (cache rows 0 and 1).
  void EmitTailMad(const ValueSource &a, const ValueSource &temp);

  ValueRef height, commonDim, strideA, strideB, cache4, wgSize;
  Variable roundedDim, coordA, coordB;
};

#endif // GRAPHFORGE_MATMUL16GENERATOR_H
