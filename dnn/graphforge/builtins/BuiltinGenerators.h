//===- BuiltinGenerators.h - Generated builtins and their tables -----------===//
//
// Kernel bodies only declare the device builtins they call. A few of them are
// written by the compiler itself: each is a row of a generator table, and
// MaterializeBuiltins fills every used declaration that a row names with the
// row's generated body, private to the module. All other builtins stay
// declared for the device compiler.
//
//===----------------------------------------------------------------------===//
#ifndef GRAPHFORGE_BUILTINGENERATORS_H
#define GRAPHFORGE_BUILTINGENERATORS_H

#include <cstddef>

#include <llvm/ADT/ArrayRef.h>

#include "ir/BuiltinBuilder.h"

namespace llvm {
class Module;
} // namespace llvm

/// One generated builtin. `generate` constructs its generator on the stack,
/// runs Generate and Finish, and returns false when the body could not be
/// written (a declaration it calls clashes with one of another type).
struct BuiltinGeneratorEntry {
  const char *name;       ///< base name, matched whole
  unsigned paramCount;    ///< parameters the generator reads
  bool (*generate)(const BuiltinBuildOptions *options);
};

struct BuiltinGeneratorTable {
  const BuiltinGeneratorEntry *entries;
  size_t count;
};

/// The tables in search order: the tiled FFTs, then the half-precision
/// matrix-product steps.
extern const BuiltinGeneratorTable *const kBuiltinGeneratorTables[2];

/// The two tables on their own (for tests that run one table's builtins).
const BuiltinGeneratorTable &TiledFftGeneratorTable();
const BuiltinGeneratorTable &MatMul16GeneratorTable();

/// The usual generator entry: construct, Generate, Finish, destroy.
template <class Generator> bool RunBuiltinGenerator(const BuiltinBuildOptions *options) {
  Generator generator(*options);
  generator.Generate();
  generator.Finish();
  return !generator.Failed();
}

/// Generates the body of every used declaration of `module` that a row names
/// and makes it private; repeats until a pass generates nothing. Returns true
/// when it generated a body. A declaration whose parameter count does not fit
/// its row, or whose generator fails, is left a declaration, sets *failed and
/// ends the walk (the module is then unusable for the kernel).
bool MaterializeBuiltins(llvm::Module &module, bool *failed = nullptr);

/// MaterializeBuiltins over the given tables instead of the compiler's own.
bool MaterializeBuiltinsFrom(llvm::Module &module,
                             llvm::ArrayRef<const BuiltinGeneratorTable *> tables,
                             bool *failed = nullptr);

#endif // GRAPHFORGE_BUILTINGENERATORS_H
