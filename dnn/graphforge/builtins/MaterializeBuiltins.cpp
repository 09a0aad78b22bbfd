//===- MaterializeBuiltins.cpp - Filling generated builtins into a module --===//

#include "builtins/BuiltinGenerators.h"

#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Module.h>

#include "ir/BuiltinMangling.h"

using namespace llvm;

namespace {

// Gives bodies to builtins that a module declares and uses, by matching each demangled base name
// against generator tables and running the row's generator. The work goes in passes, since a
// generated body may itself call builtins that are only declared, and it ends when a pass fills
// nothing.
const BuiltinGeneratorEntry *FindRow(ArrayRef<const BuiltinGeneratorTable *> tables,
                                     StringRef base) {
  // Earlier tables win when two hold the same name.
  for (const BuiltinGeneratorTable *table : tables)
    for (size_t i = 0; i < table->count; ++i)
      if (base == table->entries[i].name)
        return &table->entries[i];
  return nullptr;
}

} // namespace

bool MaterializeBuiltinsFrom(Module &module, ArrayRef<const BuiltinGeneratorTable *> tables,
                             bool *failed) {
  if (failed)
    *failed = false;
  bool generatedAny = false;
  for (;;) {
    // Collected before generating, because a generator may add functions to the module being
    // walked.
    SmallVector<Function *, 16> declarations;
    for (Function &function : module)
      if (function.isDeclaration())
        declarations.push_back(&function);
    if (declarations.empty())
      break;

    bool generated = false;
    for (Function *function : declarations) {
      if (function->use_empty())
        continue;
      BuiltinSignature signature =
          DemangleBuiltinName(module.getContext(), function->getName(), &module);
      const BuiltinGeneratorEntry *row = FindRow(tables, signature.BaseName());
      if (!row)
        continue;
      // The generator reads exactly its row's parameters; a body written
      // from a declaration of another shape would read arguments that do not
      // exist.
      BuiltinBuildOptions options;
      options.function = function;
      if (function->arg_size() != row->paramCount || !row->generate(&options)) {
        // Leaves a plain declaration instead of a half-written body; functions filled earlier keep
        // theirs.
        function->deleteBody();
        if (failed)
          *failed = true;
        return generatedAny;
      }
      // Must follow generation: LLVM does not accept a declaration with private linkage, and local
      // symbols need default visibility.
      function->setLinkage(GlobalValue::PrivateLinkage);
      function->setVisibility(GlobalValue::DefaultVisibility);
      function->setUnnamedAddr(GlobalValue::UnnamedAddr::None);
      generated = generatedAny = true;
    }
    if (!generated)
      break;
  }
  return generatedAny;
}

bool MaterializeBuiltins(Module &module, bool *failed) {
  return MaterializeBuiltinsFrom(module, kBuiltinGeneratorTables, failed);
}
