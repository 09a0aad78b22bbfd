//===- TiledFftGenerators.h - Entries of the tiled FFT builtins ------------===//
//
// Forward transforms turn real 7x7 or 11x11 image tiles into half spectra
// stored coefficient by coefficient (coefficient q of tile t at complex index
// q * stride + t); the inverses read them back into the result image, divided
// by 49 or 121. Each entry fills one declared builtin.
//
//===----------------------------------------------------------------------===//
#ifndef GRAPHFORGE_TILEDFFTGENERATORS_H
#define GRAPHFORGE_TILEDFFTGENERATORS_H

#include "ir/BuiltinBuilder.h"

bool GenerateTiledFFTR2C7X7(const BuiltinBuildOptions *options);
bool GenerateTiledIFFTC2R7X7(const BuiltinBuildOptions *options);
bool GenerateTiledFFTR2C11X11(const BuiltinBuildOptions *options);
bool GenerateTiledIFFTC2R11X11(const BuiltinBuildOptions *options);

/// Parameters of the four builtins, as the kernels declare them.
constexpr unsigned kTiledFft7x7Params = 9;
constexpr unsigned kTiledIfft7x7Params = 7;
constexpr unsigned kTiledFft11x11Params = 13;
constexpr unsigned kTiledIfft11x11Params = 11;

#endif // GRAPHFORGE_TILEDFFTGENERATORS_H
