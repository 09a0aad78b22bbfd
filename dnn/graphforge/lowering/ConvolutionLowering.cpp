//===- ConvolutionLowering.cpp - The four forms of a 2-D convolution ------===//
//
// A convolution record (filter [K, C, kH, kW] first, input [1, C, H, W]
// second) becomes, in order of preference:
//   - the tiled FFT form, for a fixed filter on the two sizes it has tables for;
//   - the Winograd F(2x2, 3x3) form, for a fixed 3x3 filter with unit strides
//     on 14x14 inputs, and on 28x28, 56x56 and 112x112 inputs once the
//     process-wide Winograd flag is set;
//   - the 1x1 form (a reshape and a matrix product);
//   - column expansion followed by a matrix product.
// The filter side of the first two forms is later evaluated on the host by
// constant folding. Partial subgraphs of a failed form stay in the arena.
//
//===----------------------------------------------------------------------===//

#include "lowering/LoweringInternal.h"
#include "lowering/ConvolutionSizes.h"
#include "lowering/FftTables.h"

namespace {

struct ConvShape {
  uint64_t k, c, kh, kw; ///< filter
  uint64_t h, w;         ///< input plane
  uint64_t sh, sw, ph, pw;
};

ConvShape ShapeOf(const ksxtenraTensor *record) {
  const uint64_t *f = record->inputs[0]->desc.dims;
  const uint64_t *in = record->inputs[1]->desc.dims;
  const ksxtenraPoolingParams &conv = record->params.convolution;
  return ConvShape{f[0],           f[1],           f[2],        f[3],       in[2], in[3],
                   conv.stride[0], conv.stride[1], conv.pad[0], conv.pad[1]};
}

int32_t ComplexTypeOf(int32_t type) {
  return type == DT_F16 ? DT_CMPLX_F16 : type == DT_F32 ? DT_CMPLX_F32 : DT_INVALID;
}

int32_t RealTypeOf(int32_t type) {
  return type == DT_CMPLX_F16 ? DT_F16 : type == DT_CMPLX_F32 ? DT_F32 : DT_INVALID;
}

/// Whether the filter record itself (not a view of it) is a fixed tensor.
bool HasFixedFilter(const ksxtenraTensor *record) {
  return record->inputs[0]->kind == KSXTENRA_KIND_FIXED;
}

bool TakesWinograd(const ksxtenraTensor *record, const ConvShape &s, bool wide) {
  if (!HasFixedFilter(record) || s.sh != 1 || s.sw != 1 || s.kh != 3 || s.kw != 3 || s.h != s.w)
    return false;
  return s.h == 14 || (wide && (s.h == 28 || s.h == 56 || s.h == 112));
}

/// A node of the given kind over the lowered operand; null (status set) when
/// either cannot be made.
UopNode *NewNodeOver(const ksxtenraTensor *operand, UopKind kind, LoweringState &state,
                     int *status) {
  UopNode *lowered = LowerOperand(operand, state, status);
  if (!lowered)
    return nullptr;
  UopNode *node = NewLoweredNode(state, kind, status);
  if (!node)
    return nullptr;
  node->inputs[0] = lowered;
  return node;
}

/// The filter extents, strides and padding a convolution-shaped node carries.
void SetConvParams(ConvParams &conv, const ConvShape &s) {
  conv.filterDims[0] = s.k;
  conv.filterDims[1] = s.c;
  conv.filterDims[2] = s.kh;
  conv.filterDims[3] = s.kw;
  conv.stride[0] = s.sh;
  conv.stride[1] = s.sw;
  conv.pad[0] = s.ph;
  conv.pad[1] = s.pw;
}

/// The last step of a matrix-product form: the product of a and b, then a node
/// of the given kind over it laid out as the record, remembered for the record.
UopNode *FinishWithProduct(const ksxtenraTensor *record, UopNode *a, UopNode *b,
                           const TensorLayout &productLayout, UopKind kind,
                           LoweringState &state, int *status) {
  UopNode *product = NewMatMulNode(state.arena, a, b, productLayout);
  UopNode *result = product ? NewLoweredNode(state, kind, status) : nullptr;
  if (!result) {
    *status = CL_OUT_OF_HOST_MEMORY;
    return nullptr;
  }
  result->layout = MakeLayout(&record->desc);
  result->inputs[0] = product;
  state.memo[record] = result;
  return result;
}

UopNode *LowerFftForm(const ksxtenraTensor *record, const ConvShape &s, LoweringState &state,
                      int *status) {
  const FftTableSet &tables = FftTablesFor(s.w);
  const uint32_t n = (s.h == 27 || s.h == 28) ? 11 : 7;
  const uint64_t bins = n == 11 ? 61 : 25;
  const uint64_t tilesPerPlane = uint64_t(tables.tiles) * tables.tiles;

  UopNode *inputFft = NewNodeOver(record->inputs[1], UOP_FFT, state, status);
  if (!inputFft)
    return nullptr;
  FftParams &in = inputFft->params.fft;
  in.tileH = in.tileW = n;
  in.imageH = uint32_t(s.h);
  in.imageW = uint32_t(s.w);
  in.tilesY = in.tilesX = tables.tiles;
  in.startTable[0] = in.startTable[1] = tables.startTable;
  in.clampTable[0] = in.clampTable[1] = tables.clampTable;
  in.firstIndexTable = n == 11 ? tables.firstIndexTable : nullptr;
  in.pairCount = uint32_t(s.c * tilesPerPlane);
  inputFft->layout =
      MakeLayout(ComplexTypeOf(inputFft->inputs[0]->layout.type), {bins, s.c, tilesPerPlane});

  // Filter side: zero-pad each plane to n x n and reverse it circularly, so
  // that the product of the spectra is the circular correlation of each tile
  // with the filter; the outIndexTable picks the valid positions.
  UopNode *filter = LowerOperand(record->inputs[0], state, status);
  if (!filter)
    return nullptr;
  UopNode *padded = NewPadNode(state.arena, filter, ReshapeLayout(filter->layout, n, n));
  UopNode *reversed = padded ? NewReverseNode(state.arena, padded) : nullptr;
  UopNode *filterFft = reversed ? NewLoweredNode(state, UOP_FFT, status) : nullptr;
  if (!filterFft) {
    *status = CL_OUT_OF_HOST_MEMORY;
    return nullptr;
  }
  filterFft->params.fft.tileH = filterFft->params.fft.tileW = n;
  filterFft->params.fft.pairCount = uint32_t(s.k * s.c);
  filterFft->layout = MakeLayout(ComplexTypeOf(filter->layout.type), {bins, s.k, s.c});
  filterFft->inputs[0] = reversed;

  UopNode *product = NewMatMulNode(state.arena, filterFft, inputFft,
                                   MakeLayout(inputFft->layout.type, {bins, s.k, tilesPerPlane}));
  UopNode *output = product ? NewLoweredNode(state, UOP_IFFT, status) : nullptr;
  if (!output) {
    *status = CL_OUT_OF_HOST_MEMORY;
    return nullptr;
  }
  IfftParams &out = output->params.ifft;
  out.imageH = uint32_t(s.h);
  out.imageW = uint32_t(s.w);
  out.tileH = out.tileW = n;
  out.tilesY = out.tilesX = tables.tiles;
  out.outIndexTable[0] = out.outIndexTable[1] = tables.outIndexTable;
  out.firstIndexTable = n == 11 ? tables.firstIndexTable : nullptr;
  out.pairCount = uint32_t(s.k * tilesPerPlane);
  output->layout = MakeLayout(RealTypeOf(product->layout.type), {1, s.k, s.h, s.w});
  output->inputs[0] = product;
  state.memo[record] = output;
  return output;
}

UopNode *LowerWinogradForm(const ksxtenraTensor *record, const ConvShape &s, LoweringState &state,
                           int *status) {
  const uint64_t tiles = ((s.h + 2 * s.ph - 2) >> 1) * ((s.w + 2 * s.pw - 2) >> 1);
  UopNode *u = NewNodeOver(record->inputs[0], UOP_WINOGRAD_UTRANSFORM, state, status);
  if (!u)
    return nullptr;
  u->layout = MakeLayout(u->inputs[0]->layout.type, {16, s.k, s.c});

  UopNode *v = NewNodeOver(record->inputs[1], UOP_WINOGRAD_VTRANSFORM, state, status);
  if (!v)
    return nullptr;
  const int32_t type = v->inputs[0]->layout.type;
  SetConvParams(v->params.conv, s);
  v->layout = MakeLayout(type, {16, s.c, tiles});

  return FinishWithProduct(record, u, v, MakeLayout(type, {16, s.k, tiles}),
                           UOP_WINOGRAD_ATRANSFORM, state, status);
}

/// Column expansion, or for a 1x1 filter with unit strides and no padding a
/// plain reshape of the input; then [K, columns] x [columns, positions].
UopNode *LowerColumnForm(const ksxtenraTensor *record, const ConvShape &s, bool oneByOne,
                         LoweringState &state, int *status) {
  const uint64_t *out = record->desc.dims;
  uint64_t positions = out[0] * out[2] * out[3];
  const uint64_t columnLength = s.kh * s.kw * s.c;

  UopNode *columns =
      NewNodeOver(record->inputs[1], oneByOne ? UOP_RESHAPE : UOP_CONVOLUTION, state, status);
  if (!columns)
    return nullptr;
  const int32_t type = columns->inputs[0]->layout.type;
  if (!oneByOne && TakesAlignedColumns(type, positions, columnLength))
    positions = (positions & ~uint64_t(31)) + 32;
  if (!oneByOne)
    SetConvParams(columns->params.conv, s);
  columns->layout = MakeLayout(type, {columnLength, positions});

  UopNode *rows = NewNodeOver(record->inputs[0], UOP_RESHAPE, state, status);
  if (!rows)
    return nullptr;
  rows->layout = MakeLayout(type, {s.k, columnLength});

  return FinishWithProduct(record, rows, columns, MakeLayout(type, {s.k, positions}),
                           UOP_RESHAPE, state, status);
}

} // namespace

UopNode *LowerConvolution(const ksxtenraTensor *record, LoweringState &state, int *status) {
  const ConvShape s = ShapeOf(record);
  if (HasFixedFilter(record) && IsFftConvolution(record))
    return LowerFftForm(record, s, state, status);
  const bool wide = state.wideWinograd < 0 ? WinogradFlag() : state.wideWinograd != 0;
  if (TakesWinograd(record, s, wide))
    return LowerWinogradForm(record, s, state, status);
  const bool oneByOne = s.sh == 1 && s.sw == 1 && s.kh == 1 && s.kw == 1 && s.ph == 0 && s.pw == 0;
  return LowerColumnForm(record, s, oneByOne, state, status);
}
