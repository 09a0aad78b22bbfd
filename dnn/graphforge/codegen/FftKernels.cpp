//===- FftKernels.cpp - Kernels of the tiled FFT convolution form ----------===//
//
// The forward kernel turns the C planes of an image into 7x7 or 11x11 tile
// spectra, the inverse kernel turns the frequency-domain products back into the
// K result planes. Each is one call of a builtin that the compiler generates
// itself (MaterializeBuiltins fills it into the module), with the tables of the
// lowering as constant globals and, for 11x11 tiles, a work-group array that
// holds the tiles of the work-group's planes.
//
// The builtins treat both sides as float data: the complex spectrum buffer of
// either kernel is passed as a pointer to its floats. The forward's mask step
// is only valid at single precision, so only f32 image data (and cmplx_f32
// spectra) reach these kernels.
//
//===----------------------------------------------------------------------===//

#include "codegen/KernelBuilder.h"

#include <vector>

#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>

using namespace llvm;

namespace {

/// Entries of each table the builtins read: the start per tile, the mask and
/// result offset per tile position, the first coefficient per work-item.
struct TiledFftShape {
  uint32_t tiles;     ///< per row and per column
  uint32_t positions; ///< tiles x tile
};

TiledFftShape ShapeOf(uint32_t tile) {
  return tile == 7 ? TiledFftShape{3, 21} : TiledFftShape{4, 44};
}

bool IsSupportedTile(uint32_t tileH, uint32_t tileW) {
  return tileH == tileW && (tileH == 7 || tileH == 11);
}

std::vector<uint32_t> TableEntries(const int32_t *table, uint32_t count) {
  return std::vector<uint32_t>(table, table + count);
}

} // namespace

bool TiledFftRootSupported(const UopNode *root) {
  const UopNode *in0 = root->inputs[0];
  if (!in0)
    return false;
  if (root->kind == UOP_FFT) {
    const FftParams &p = root->params.fft;
    // The filter's transform has no tables: it is folded on the host, never a
    // kernel. The builtins take one start and one mask table for rows and columns.
    return in0->layout.type == DT_F32 && root->layout.type == DT_CMPLX_F32 &&
           root->layout.ndims == 3 && IsSupportedTile(p.tileH, p.tileW) && p.startTable[1] &&
           p.clampTable[1] && p.startTable[0] == p.startTable[1] &&
           p.clampTable[0] == p.clampTable[1] && (p.tileW == 7 || p.firstIndexTable);
  }
  if (root->kind == UOP_IFFT) {
    const IfftParams &p = root->params.ifft;
    return in0->layout.type == DT_CMPLX_F32 && root->layout.type == DT_F32 &&
           root->layout.ndims == 4 && IsSupportedTile(p.tileH, p.tileW) && p.outIndexTable[1] &&
           p.outIndexTable[0] == p.outIndexTable[1] && (p.tileW == 7 || p.firstIndexTable);
  }
  return false;
}

void KernelBuilder::EmitTiledFft(unsigned kernel) {
  const FftParams &p = root->params.fft;
  const TiledFftShape shape = ShapeOf(p.tileW);
  Type *elem = LlvmTypeForDataType(*context, root->inputs[0]->layout.type);
  Value *image = ParameterOf(kernel, root->inputs[0]);
  Value *spectra = builder->CreatePointerCast(EmitOutputPointer(kernel), PointerType::get(elem, 1));
  Value *startX = EmitTable(kernel, "puiStartX", TableEntries(p.startTable[1], shape.tiles));
  Value *clamp = EmitTable(kernel, "puiClampVals", TableEntries(p.clampTable[1], shape.positions));
  if (p.tileW == 7) {
    CallDeviceBuiltin(kernel, "__TSL_TiledFFTR2C7X7",
                      {image, spectra, builder->getInt32(p.pairCount), startX, startX, clamp,
                       clamp, builder->getInt32(p.imageH), builder->getInt32(p.imageW)});
    return;
  }
  // One 121-float tile per plane of the work-group: two planes when the plane
  // count is even (the local size of dimension 2).
  const uint64_t planes = root->layout.dims[1].size;
  Value *shared = EmitWorkGroupArray(kernel, "psFFTSharedArray", elem, planes % 2 ? 121 : 242);
  CallDeviceBuiltin(kernel, "__TSL_TiledFFTR2C11X11",
                    {image, spectra, builder->getInt32(p.pairCount), shared, startX, startX,
                     clamp, clamp, builder->getInt32(p.imageH), builder->getInt32(p.imageW),
                     builder->getInt32(p.tilesX), builder->getInt32(p.tilesY),
                     EmitTable(kernel, "puiFirstOutIndices", TableEntries(p.firstIndexTable, 11))});
}

void KernelBuilder::EmitTiledIfft(unsigned kernel) {
  const IfftParams &p = root->params.ifft;
  const TiledFftShape shape = ShapeOf(p.tileW);
  Type *elem = LlvmTypeForDataType(*context, root->layout.type);
  Value *spectra = builder->CreatePointerCast(ParameterOf(kernel, root->inputs[0]),
                                              PointerType::get(elem, 1));
  Value *image = EmitOutputPointer(kernel);
  Value *offsets =
      EmitTable(kernel, "puiImageRowColOffsets", TableEntries(p.outIndexTable[1], shape.positions));
  if (p.tileW == 7) {
    CallDeviceBuiltin(kernel, "__TSL_TiledIFFTC2R7X7",
                      {spectra, image, builder->getInt32(p.pairCount), builder->getInt32(p.imageH),
                       builder->getInt32(p.imageW), offsets, offsets});
    return;
  }
  Value *shared = EmitWorkGroupArray(kernel, "psIFFTSharedArray", elem, 242);
  CallDeviceBuiltin(kernel, "__TSL_TiledIFFTC2R11X11",
                    {spectra, image, builder->getInt32(p.pairCount), shared,
                     builder->getInt32(p.imageH), builder->getInt32(p.imageW), offsets, offsets,
                     builder->getInt32(p.tilesX), builder->getInt32(p.tilesY),
                     EmitTable(kernel, "puiFirstInIndices", TableEntries(p.firstIndexTable, 11))});
}
