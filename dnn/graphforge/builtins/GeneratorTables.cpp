//===- GeneratorTables.cpp - The generator tables --------------------------===//
//
// Constant tables searched in order; a row matches a builtin's whole base name.
//
//===----------------------------------------------------------------------===//

#include "builtins/BuiltinGenerators.h"

#include <iterator>

#include "builtins/MatMul16Steps.h"
#include "builtins/TiledFftGenerators.h"

namespace {

// Two constant tables tie a builtin's base name to the parameter count its generator reads and to
// the function that writes its body. Other code reaches them through the ordered pointer array, or
// one at a time through the two accessors. The data is constant-initialised, so it can be read
// even while other static objects are being constructed.
const BuiltinGeneratorEntry kTiledFftRows[] = {
    {"__TSL_TiledFFTR2C7X7", kTiledFft7x7Params, GenerateTiledFFTR2C7X7},
    {"__TSL_TiledIFFTC2R7X7", kTiledIfft7x7Params, GenerateTiledIFFTC2R7X7},
    {"__TSL_TiledFFTR2C11X11", kTiledFft11x11Params, GenerateTiledFFTR2C11X11},
    {"__TSL_TiledIFFTC2R11X11", kTiledIfft11x11Params, GenerateTiledIFFTC2R11X11},
};

// Part1 and Part2 variants share a parameter count within their group, so only the name selects
// the generator.
const BuiltinGeneratorEntry kMatMul16Rows[] = {
    {"__TSL_MatMul16_Real_Part1_Vec", kMatMul16Part1Params, GenerateMatMul16RealPart1Vec},
    {"__TSL_MatMul16_Real_Part1_Seq", kMatMul16Part1Params, GenerateMatMul16RealPart1Seq},
    {"__TSL_MatMul16_Real_Part2_Last1MAD", kMatMul16Part2Params,
     GenerateMatMul16RealPart2Last1MAD},
    {"__TSL_MatMul16_Real_Part2_Last2MAD", kMatMul16Part2Params,
     GenerateMatMul16RealPart2Last2MAD},
    {"__TSL_MatMul16_Real_Part2_Last3MAD", kMatMul16Part2Params,
     GenerateMatMul16RealPart2Last3MAD},
    {"__TSL_MatMul16_Real_StoreResult", kMatMul16StoreParams, GenerateMatMul16RealStoreResult},
};

// The count follows the array, so a new row needs no second edit.
const BuiltinGeneratorTable kTiledFftTable = {kTiledFftRows, std::size(kTiledFftRows)};
const BuiltinGeneratorTable kMatMul16Table = {kMatMul16Rows, std::size(kMatMul16Rows)};

} // namespace

// A const array has internal linkage by default; the extern declaration in the included header is
// what makes this one visible to other sources.
const BuiltinGeneratorTable *const kBuiltinGeneratorTables[2] = {&kTiledFftTable,
                                                                 &kMatMul16Table};

const BuiltinGeneratorTable &TiledFftGeneratorTable() { return kTiledFftTable; }
const BuiltinGeneratorTable &MatMul16GeneratorTable() { return kMatMul16Table; }
