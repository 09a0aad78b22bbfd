//===- TiledFft7x7.cpp - 7x7 real tile FFT and inverse ---------------------===//
//
// One work-item per tile (global ids: tile column, tile row, plane), the whole
// tile in a private 49-float array; no local memory, no barriers. A spectrum
// holds 25 coefficients per tile: X(0,0); X(u,v) for u = 0..6, v = 1..3; X(u,0)
// for u = 1..3. After row and column DFTs and the mirror quads the tile holds
// X(u,v) real at 7u + v and imaginary at 7u + 7 - v, X(u,0) at 7u and 7(7 - u).
//
//===----------------------------------------------------------------------===//

#include "builtins/FftCodelets.h"
#include "builtins/TiledFftGenerators.h"

#include "builtins/BuiltinGenerators.h"

using namespace llvm;

namespace {

// Emits the bodies of two kernels that turn 7x7 real image tiles into half spectra and back. The
// forward loads and masks a tile, transforms rows and then columns in place, combines mirrored
// elements into complex coefficients and stores them one stride apart. The inverse runs the same
// steps backwards: load, split the coefficients, columns, rows, then a scaled and bounds-checked
// store. Both must agree on the coefficient order and on where each real and imaginary part sits
// in the tile.
constexpr unsigned kTile = 7;
constexpr unsigned kTileElements = kTile * kTile;
/// Coefficients X(u, 0), u = 1..3, follow the 21 of v = 1..3.
constexpr unsigned kColumnZeroCoefficients = 21;

class TiledFFTR2C7X7Generator : public OpenCLBuiltinBuilder {
public:
  using OpenCLBuiltinBuilder::OpenCLBuiltinBuilder;

  void Generate() override {
    ValueRef g0 = GlobalId(0), g1 = GlobalId(1), g2 = GlobalId(2);
    ValueRef input = Argument(0, "sTimeDomInput"), output = Argument(1, "sFreqDomOutput");
    ValueRef outStride = Argument(2, "sOutStride");
    ValueRef startX = Argument(3, "sStartX"), startY = Argument(4, "sStartY");
    ValueRef clampX = Argument(5, "sClampXArray"), clampY = Argument(6, "sClampYArray");
    ValueRef imageHt = Argument(7, "sImageHt"), imageWd = Argument(8, "sImageWd");

    Type *element = input.GetType()->getNonOpaquePointerElementType();
    ValueRef tile = CreatePrivateArray(*this, element, kTileElements);
    ValueRef plane = input[(g2 * imageHt) * imageWd].Address();
    Variable i = IntVariable("i"), j = IntVariable("j");

    i = 0;
    BeginFor(i, kTile, 1, "LoadDim0");
    {
      ValueRef rowBase = (startY[g1] + i) * imageWd;
      ValueRef maskRow = g1 * kTile + i;
      j = 0;
      BeginFor(j, kTile, 1, "LoadDim1");
      ElementRef position = tile[i * kTile + j];
      position = plane[rowBase + (startX[g0] + j)];
      // Only bits set in both the row and the column entry survive.
      ValueRef mask = clampY[maskRow] & clampX[g0 * kTile + j];
      EmitMaskElement(*this, position.Address(), mask);
      EndFor();
    }
    EndFor();

    i = 0;
    BeginFor(i, kTile, 1, "L0");
    // Offset i * 7 with step 1 walks one row; the column pass below uses offset j with step 7.
    EmitDft7(tile, i * kTile, 1);
    EndFor();
    j = 0;
    BeginFor(j, kTile, 1, "L1");
    EmitDft7(tile, j, kTile);
    EndFor();
    // Needs both passes finished, since each quad mixes elements of rows u and 7 - u.
    EmitMirrorQuads7x7(tile);

    ValueRef linear = CastTo(Call(get_global_linear_id, {}), int32Type);
    output[linear * 2] = tile[0];
    output[linear * 2 + 1] = 0.0f;
    // Skips coefficient 0, so index 0 below means coefficient 1 of this tile.
    ValueRef base = output[outStride * 2 + linear * 2].Address();

    i = 0;
    BeginFor(i, kTile, 1, "L4");
    j = 1;
    BeginFor(j, 4, 1, "L5");
    {
      // For i = 2, j = 3 this is slot 8, coefficient 9; its real part comes from tile element 17
      // and its imaginary part from 18.
      ValueRef k = ((i * 3 + (j - 1)) * outStride) * 2;
      base[k] = tile[i * kTile + j];
      base[k + 1] = tile[(i * kTile - j) + kTile];
    }
    EndFor();
    EndFor();

    i = 1;
    BeginFor(i, 4, 1, "L6");
    {
      // Slots 21 to 23, coefficients 22 to 24. Column 0 takes no part in the quads: for i = 1 the
      // parts lie at elements 7 and 42.
      ValueRef k = (((i - 1) + kColumnZeroCoefficients) * outStride) * 2;
      base[k] = tile[i * kTile];
      base[k + 1] = tile[(-i + kTile) * kTile];
    }
    EndFor();
    Return();
  }
};

class TiledIFFTC2R7X7Generator : public OpenCLBuiltinBuilder {
public:
  using OpenCLBuiltinBuilder::OpenCLBuiltinBuilder;

  void Generate() override {
    ValueRef output = Argument(1, "sTimeDomInput"), input = Argument(0, "sFreqDomOutput");
    ValueRef inStride = Argument(2, "sInStride");
    ValueRef resHt = Argument(3, "sResImageHt"), resWd = Argument(4, "sResImageWd");
    ValueRef colOffset = Argument(5, "sImageColOffset"), rowOffset = Argument(6, "sImageRowOffset");
    ValueRef linear = CastTo(Call(get_global_linear_id, {}), int32Type);
    ValueRef g2 = GlobalId(2), g1 = GlobalId(1), g0 = GlobalId(0);

    Type *element = input.GetType()->getNonOpaquePointerElementType();
    ValueRef tile = CreatePrivateArray(*this, element, kTileElements);
    Variable i = IntVariable("i"), j = IntVariable("j");

    // The imaginary part of coefficient 0 is zero by construction: not read.
    tile[0] = input[linear * 2];
    // Same base and slot order as the forward's store; a change to one side must be made to the
    // other.
    ValueRef base = input[inStride * 2 + linear * 2].Address();
    i = 0;
    BeginFor(i, kTile, 1, "L0");
    j = 1;
    BeginFor(j, 4, 1, "L1");
    {
      ValueRef k = ((i * 3 + (j - 1)) * inStride) * 2;
      tile[i * kTile + j] = base[k];
      tile[(i * kTile - j) + kTile] = base[k + 1];
    }
    EndFor();
    EndFor();
    i = 1;
    BeginFor(i, 4, 1, "L2");
    {
      ValueRef k = (((i - 1) + kColumnZeroCoefficients) * inStride) * 2;
      tile[i * kTile] = base[k];
      tile[(-i + kTile) * kTile] = base[k + 1];
    }
    EndFor();

    // Has to come before the column pass, which expects separate real-part and imaginary-part
    // columns.
    EmitFixup(tile);
    i = 0;
    BeginFor(i, kTile, 1, "L3");
    // Columns first, then rows: the reverse of the forward's order.
    EmitInverseDft7(tile, i, kTile);
    EndFor();
    j = 0;
    BeginFor(j, kTile, 1, "L4");
    EmitInverseDft7(tile, j * kTile, 1);
    EndFor();

    ValueRef plane = (g2 * resHt) * resWd;
    i = 0;
    BeginFor(i, kTile, 1, "L5");
    j = 0;
    BeginFor(j, kTile, 1, "L6");
    {
      ValueRef column = colOffset[g0 * kTile + j];
      ValueRef row = rowOffset[g1 * kTile + i];
      // Tiles can reach past the result image; elements whose offset is not below its size are
      // dropped.
      BeginIf(column < resWd && row < resHt);
      // Dividing by 49 once here normalises both inverse passes together.
      output[(plane + row * resWd) + column] = tile[i * kTile + j] / float(kTileElements);
      EndIf();
    }
    EndFor();
    EndFor();
    Return();
  }

  /// Undoes the mirror quads: each quadruple back to row-then-column DFT form.
  void EmitFixup(const ValueSource &tile) {
    Variable i = IntVariable("i"), j = IntVariable("j");
    // Row 0 and column 0 are left out, as their values are already in packed DFT form. For i = 1,
    // j = 2 the quadruple is elements 9, 12, 44 and 47.
    j = 1;
    BeginFor(j, 4, 1, "L1Fixup");
    i = 1;
    BeginFor(i, 4, 1, "L2Fixup");
    {
      ValueRef mirrorRow = (-i + kTile) * kTile;
      ValueRef a = tile[i * kTile + j].Address();
      ValueRef b = tile[(i * kTile - j) + kTile].Address();
      ValueRef c = tile[mirrorRow + j].Address();
      ValueRef d = tile[mirrorRow + (-j + kTile)].Address();
      // All four values are taken before the first store, because the results overwrite the same
      // elements.
      ValueRef va = a[0] + 0.0f, vc = c[0] + 0.0f, vb = b[0] + 0.0f, vd = d[0] + 0.0f;
      // With va = -1, vb = 3, vc = 7, vd = 1 the results are a = 3, c = 1, b = 2, d = 4.
      // Recombining gives a - d = -1, b + c = 3, a + d = 7 and b - c = 1, the values read.
      a[0] = (va + vc) * 0.5f;
      c[0] = (vb - vd) * 0.5f;
      b[0] = (vb + vd) * 0.5f;
      d[0] = (va - vc) * -0.5f;
    }
    EndFor();
    EndFor();
  }
};

} // namespace

bool GenerateTiledFFTR2C7X7(const BuiltinBuildOptions *options) {
  return RunBuiltinGenerator<TiledFFTR2C7X7Generator>(options);
}

bool GenerateTiledIFFTC2R7X7(const BuiltinBuildOptions *options) {
  return RunBuiltinGenerator<TiledIFFTC2R7X7Generator>(options);
}
