//===- MatMul16Steps.h - Entries of the half-precision product builtins ----===//
//
// The builtins an f16 matrix-product kernel calls for each 32-column block: a
// first part over K rounded down to a multiple of 4 (Vec for even K, Seq for
// odd), one second part for K mod 4 = 1, 2 or 3, and the store of the block.
//
//===----------------------------------------------------------------------===//
#ifndef GRAPHFORGE_MATMUL16STEPS_H
#define GRAPHFORGE_MATMUL16STEPS_H

#include "ir/BuiltinBuilder.h"

bool GenerateMatMul16RealPart1Vec(const BuiltinBuildOptions *options);
bool GenerateMatMul16RealPart1Seq(const BuiltinBuildOptions *options);
bool GenerateMatMul16RealPart2Last1MAD(const BuiltinBuildOptions *options);
bool GenerateMatMul16RealPart2Last2MAD(const BuiltinBuildOptions *options);
bool GenerateMatMul16RealPart2Last3MAD(const BuiltinBuildOptions *options);
bool GenerateMatMul16RealStoreResult(const BuiltinBuildOptions *options);

/// Parameters as the kernels declare them (the store's last two, the values
/// 1 and 0, are not read).
constexpr unsigned kMatMul16Part1Params = 12;
constexpr unsigned kMatMul16Part2Params = 9;
constexpr unsigned kMatMul16StoreParams = 7;

#endif // GRAPHFORGE_MATMUL16STEPS_H
