//===- GeneratorTables.cpp - The generator tables --------------------------===//
//
// Constant tables searched in order; a row matches a builtin's whole base name.
// The rows arrive with their generators.
//
//===----------------------------------------------------------------------===//

#include "builtins/BuiltinGenerators.h"

namespace {

const BuiltinGeneratorTable kTiledFftTable = {nullptr, 0};
const BuiltinGeneratorTable kMatMul16Table = {nullptr, 0};

} // namespace

const BuiltinGeneratorTable *const kBuiltinGeneratorTables[2] = {&kTiledFftTable,
                                                                 &kMatMul16Table};
