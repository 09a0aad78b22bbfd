//===- TiledFft11x11.cpp - 11x11 real tile FFT and inverse -----------------===//
//
// Eleven work-items share a tile (local id 0 = row, then column): each keeps
// one row or column in a private 11-float array, and the tile passes between
// the row and the column pass through the work-group array, one 121-float
// region per plane of the group (local id 2). Dimension 1 counts the tiles of
// a plane: column g1 % tilesX, row g1 / tilesX.
//
// A spectrum holds 61 coefficients per tile: X(0, v) for v = 0..5, then X(u, v)
// at 6 + 5v + (u - 1) for v = 0..10, u = 1..5. Work-item x writes and reads
// column frequency x; for x > 5 it holds the imaginary-part column of 11 - x,
// and pairs with the partner column 11 - x to form complex coefficients.
//
//===----------------------------------------------------------------------===//

#include "builtins/FftCodelets.h"
#include "builtins/TiledFftGenerators.h"

#include <llvm/ADT/SmallVector.h>

#include "builtins/BuiltinGenerators.h"

using namespace llvm;

namespace {

constexpr unsigned kTile = 11;
constexpr unsigned kTileElements = kTile * kTile;
constexpr unsigned kHalf = 5;
/// Coefficients X(u, v), u >= 1, follow the six of row 0.
constexpr unsigned kRowZeroCoefficients = 6;

/// What both directions share: named parameters (0 to `named` - 1), the
/// private row and the tile position of this work-group.
class TiledFft11x11Base : public OpenCLBuiltinBuilder {
public:
  TiledFft11x11Base(const BuiltinBuildOptions &options, std::initializer_list<const char *> names,
                    unsigned tilesXIndex)
      : OpenCLBuiltinBuilder(options), params(NameAll(names)),
        priv(CreatePrivateArray(*this, params[0].GetType()->getNonOpaquePointerElementType(),
                                kTile)),
        tileX(IntVariable("sTileX")), tileY(IntVariable("sTileY")) {
    ValueRef tilesX = params[tilesXIndex];
    tileX = GlobalId(1) % tilesX;
    tileY = GlobalId(1) / tilesX;
  }

  ~TiledFft11x11Base() override = default;

protected:
  ValueRef LocalId(unsigned dimension) {
    return CastTo(Call(get_local_id, {dimension}), int32Type);
  }

  /// The eleven element addresses of the private row.
  SmallVector<ValueRef, kTile> Row() const {
    SmallVector<ValueRef, kTile> p;
    for (unsigned k = 0; k < kTile; ++k)
      p.push_back(priv[k].Address());
    return p;
  }

  /// This tile's complex values in the spectrum: element 2T, T = plane * tiles + tile.
  ValueRef TileSpectrum(const ValueRef &spectrum) {
    ValueRef g2 = GlobalId(2);
    ValueRef tiles = CastTo(Call(get_global_size, {1}), int32Type);
    ValueRef tile = g2 * tiles + GlobalId(1);
    return spectrum[tile * 2].Address();
  }

  /// 1 for work-items holding imaginary-part columns (x > 5), else 0.
  Variable OddOffset(const ValueRef &lx) {
    Variable odd = IntVariable("sOddOffset");
    BeginIf(lx > kHalf);
    odd = 1;
    Else();
    odd = 0;
    EndIf();
    return odd;
  }

  SmallVector<ValueRef, 13> params;
  ValueRef priv;
  Variable tileX, tileY;

private:
  SmallVector<ValueRef, 13> NameAll(std::initializer_list<const char *> names) {
    SmallVector<ValueRef, 13> named;
    for (const char *name : names)
      named.push_back(Argument(unsigned(named.size()), name));
    return named;
  }
};

class TiledFFTR2C11X11Generator : public TiledFft11x11Base {
public:
  explicit TiledFFTR2C11X11Generator(const BuiltinBuildOptions &options)
      : TiledFft11x11Base(options,
                          {"sTimeDomInput", "sFreqDomOutput", "sOutStride", "sSharedArray",
                           "sStartX", "sStartY", "sClampXArray", "sClampYArray", "sImageHt",
                           "sImageWd", "sNumTilesX", "sNumTilesY"},
                          10) {}

  void Generate() override {
    const ValueRef &input = params[0], &output = params[1], &outStride = params[2];
    const ValueRef &shared = params[3], &startX = params[4], &startY = params[5];
    const ValueRef &clampX = params[6], &clampY = params[7];
    const ValueRef &imageHt = params[8], &imageWd = params[9];

    Variable j1 = IntVariable("j1"), corrected = IntVariable("sCorrectedIndex");
    ValueRef lz = LocalId(2), lx = LocalId(0);
    Variable multFactor(this, "sMultFactor", priv.GetType()->getNonOpaquePointerElementType(),
                        true);
    ValueRef tile = shared[lz * kTileElements].Address();
    Variable j = IntVariable("j");

    ValueRef g2 = GlobalId(2);
    ValueRef plane = input[(g2 * imageHt) * imageWd].Address();
    ValueRef r = LocalId(0);
    ValueRef rowStart = startY[tileY] + r;
    ValueRef maskRow = tileY * kTile + r;
    ValueRef source = plane[rowStart * imageWd].Address()[startX[tileX]].Address();
    j = 0;
    BeginFor(j, kTile, 1, "Load");
    priv[j] = source[j];
    EmitMaskElement(*this, priv[j].Address(), clampY[maskRow] & clampX[tileX * kTile + j]);
    EndFor();

    EmitDft11(Row());
    EmitCopyLoop(tile[lx * kTile].Address(), 1, priv, 1, kTile);
    Barrier();
    EmitCopyLoop(priv, 1, tile[lx].Address(), kTile, kTile);
    EmitDft11(Row());
    Barrier();
    // Column 0 is its own partner and stays private.
    BeginIf(lx != 0);
    EmitCopyLoop(tile[lx].Address(), kTile, priv, 1, kTile);
    EndIf();
    Barrier();

    BeginIf(lx != 0);
    {
      ValueRef partner = -lx + kTile;
      for (unsigned k = 1; k <= kHalf; ++k) {
        ValueRef c = priv[k], d = tile[partner + kTile * k];
        ValueRef e = priv[kTile - k], f = tile[partner + kTile * (kTile - k)];
        EmitCrossButterfly(priv[k].Address(), priv[kTile - k].Address(), c, d, e, f);
      }
    }
    EndIf();

    ValueRef firstIndex = Argument(12, "sFirstOutputIndexArray");
    ValueRef out = TileSpectrum(output);
    Variable odd = OddOffset(lx);
    // Work-items 0..5 write the real part of X(0, x), 6..10 the imaginary part
    // of X(0, 11 - x).
    out[(firstIndex[lx] * 2) * outStride + odd] = priv[0];
    BeginIf(lx == 0);
    out[1] = 0.0f;
    EndIf();

    ValueRef base = out[((lx * kHalf + kRowZeroCoefficients) * 2) * outStride].Address();
    j1 = 0;
    BeginFor(j1, kHalf, 1, "store_result");
    {
      // An imaginary-part column reads its values mirrored and negates the
      // imaginary part: X(u, v) = conj X(11 - u, 11 - v).
      BeginIf(lx > kHalf);
      corrected = -j1 + 10;
      multFactor = -1.0f;
      Else();
      corrected = j1 + 1;
      multFactor = 1.0f;
      EndIf();
      ValueRef k = (j1 * 2) * outStride;
      base[k] = priv[corrected];
      base[k + 1] = priv[-corrected + kTile] * multFactor;
    }
    EndFor();
    Return();
  }
};

class TiledIFFTC2R11X11Generator : public TiledFft11x11Base {
public:
  explicit TiledIFFTC2R11X11Generator(const BuiltinBuildOptions &options)
      : TiledFft11x11Base(options,
                          {"sFreqDomInput", "sTimeDomOutput", "sInStride", "sSharedArray",
                           "sResImageHt", "sResImageWd", "sImageRowOffset", "sImageColOffset",
                           "sNumTilesX", "sNumTilesY"},
                          8) {}

  void Generate() override {
    const ValueRef &output = params[1], &shared = params[3];
    const ValueRef &resHt = params[4], &resWd = params[5];
    const ValueRef &rowOffset = params[6], &colOffset = params[7];
    Type *element = priv.GetType()->getNonOpaquePointerElementType();

    Variable j1 = IntVariable("j1");
    ValueRef lx = LocalId(0);
    Variable multFactor(this, "sMultFactor", element, true);
    Variable temp(this, "sTemp", element, true);
    ValueRef lz = LocalId(2);
    ValueRef tile = shared[lz * kTileElements].Address();

    EmitTileLoad();
    BeginIf(lx > 0);
    EmitCopyLoop(tile[lx * kTile + 1].Address(), 1, priv[1].Address(), 1, kTile - 1);
    EndIf();
    Barrier();

    // Back to the column transforms the forward had: the real-part column
    // (X(u, x) + X(u, 11 - x)) / 2 for x <= 5, the imaginary-part column
    // (X(u, 11 - x) - X(u, x)) / 2i for x > 5.
    BeginIf(lx != 0);
    {
      BeginIf(lx > kHalf);
      multFactor = -1.0f;
      Else();
      multFactor = 1.0f;
      EndIf();
      ValueRef partnerRow = (-lx + kTile) * kTile;
      for (unsigned k = 1; k <= kHalf; ++k) {
        ValueRef a = priv[k].Address(), b = priv[kTile - k].Address();
        EmitHalfCombine(a, b, a, b, tile[partnerRow + k].Address(),
                        tile[partnerRow + (kTile - k)].Address(), multFactor);
      }
      BeginIf(lx > kHalf);
      for (unsigned k = 1; k <= kHalf; ++k) {
        temp = priv[k] + 0.0f;
        priv[k] = priv[kTile - k] + 0.0f;
        priv[kTile - k] = temp + 0.0f;
      }
      EndIf();
    }
    EndIf();
    Barrier();

    EmitInverseDft11(Row());
    EmitCopyLoop(tile[lx].Address(), kTile, priv, 1, kTile);
    Barrier();
    EmitCopyLoop(priv, 1, tile[lx * kTile].Address(), 1, kTile);
    Barrier();
    EmitInverseDft11(Row());

    ValueRef g2 = GlobalId(2);
    ValueRef outPlane = output[(g2 * resHt) * resWd].Address();
    ValueRef rowIndex = tileY * kTile + lx;
    BeginIf(rowOffset[rowIndex] < resHt);
    {
      ValueRef row = outPlane[rowOffset[rowIndex] * resWd].Address();
      j1 = 0;
      BeginFor(j1, kTile, 1, "store");
      ValueRef columnIndex = tileX * kTile + j1;
      BeginIf(colOffset[columnIndex] < resWd);
      row[colOffset[columnIndex]] = priv[j1] / float(kTileElements);
      EndIf();
      EndFor();
    }
    EndIf();
    Return();
  }

private:
  /// Work-item x loads X(u, x), u = 1..5 (real at u, imaginary at 11 - u), and
  /// in element 0 the real part of X(0, x) (x <= 5) or the imaginary part of
  /// X(0, 11 - x) (x > 5).
  void EmitTileLoad() {
    const ValueRef &input = params[0], &inStride = params[2];
    ValueRef lx = LocalId(0);
    ValueRef firstIndex = Argument(10, "sFirstElementIndexArray");
    ValueRef in = TileSpectrum(input);
    Variable odd = OddOffset(lx);
    priv[0] = in[(firstIndex[lx] * 2) * inStride + odd];
    Variable j = IntVariable("j");
    ValueRef base = in[((lx * kHalf + kRowZeroCoefficients) * inStride) * 2].Address();
    j = 1;
    BeginFor(j, kHalf + 1, 1, "Load");
    {
      ValueRef k = ((j - 1) * 2) * inStride;
      priv[j] = base[k];
      priv[-j + kTile] = base[k + 1];
    }
    EndFor();
  }
};

} // namespace

bool GenerateTiledFFTR2C11X11(const BuiltinBuildOptions *options) {
  return RunBuiltinGenerator<TiledFFTR2C11X11Generator>(options);
}

bool GenerateTiledIFFTC2R11X11(const BuiltinBuildOptions *options) {
  return RunBuiltinGenerator<TiledIFFTC2R11X11Generator>(options);
}
