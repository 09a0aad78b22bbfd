// Small micro-op graphs for the kernel emission tests, built the way lowering
// and materialisation leave them: inputs and results materialised, the nodes in
// between not.
#ifndef GRAPHFORGE_TESTS_CODEGEN_NODES_H
#define GRAPHFORGE_TESTS_CODEGEN_NODES_H

#include <initializer_list>

#include "lowering/FftTables.h"
#include "model/UopArena.h"
#include "model/UopNode.h"

struct NodeFactory {
  UopArena arena;
  ksxtenraTensor records[8] = {}; // binding keys of the input nodes
  int inputs = 0;

  UopNode *Make(UopKind kind, int32_t type, std::initializer_list<uint64_t> dims) {
    UopNode *node = arena.NewNode();
    node->kind = kind;
    node->layout = MakeLayout(type, dims);
    return node;
  }
  UopNode *Input(int32_t type, std::initializer_list<uint64_t> dims) {
    UopNode *node = Make(UOP_INPUT, type, dims);
    node->materialized = true;
    node->inputs[0] = reinterpret_cast<UopNode *>(&records[inputs++ % 8]);
    return node;
  }
  UopNode *Unary(int32_t op, UopNode *x) {
    UopNode *node = arena.NewNode();
    node->kind = UOP_UNARY;
    node->layout = x->layout;
    node->params.unary.op = op;
    node->inputs[0] = x;
    return node;
  }
  UopNode *Binary(int32_t op, UopNode *a, UopNode *b) {
    UopNode *node = arena.NewNode();
    node->kind = UOP_BINARY;
    node->layout = a->layout;
    node->params.binary.op = op;
    node->inputs[0] = a;
    node->inputs[1] = b;
    return node;
  }
  UopNode *Cast(int32_t type, UopNode *x) {
    UopNode *node = arena.NewNode();
    node->kind = UOP_CAST;
    node->layout = x->layout;
    node->layout.type = type;
    node->inputs[0] = x;
    return node;
  }
  /// A 1-D join that appends b to a along axis 0; `partsInPlace` stands for the
  /// placement pass's choice (else the consumer selects from the parts).
  UopNode *Join(UopNode *a, UopNode *b, bool partsInPlace = false) {
    UopNode *node = Make(UOP_JOIN, a->layout.type, {a->ElementCount() + b->ElementCount()});
    node->params.join.axis = 0;
    node->params.join.joinOffset = a->layout.dims[0].size;
    node->params.join.partsInPlace = partsInPlace;
    node->inputs[0] = a;
    node->inputs[1] = b;
    return node;
  }
  /// A forward fft root over the planes of a 13x13 (7x7 tiles) or 27x27 (11x11
  /// tiles) image, as the FFT convolution form makes it.
  UopNode *TiledFft(uint32_t tile, uint64_t planes, int32_t imageType = DT_F32) {
    const FftTableSet &t = FftTablesFor(tile == 11 ? 27 : 13);
    const uint64_t bins = tile == 11 ? 61 : 25;
    UopNode *fft = Make(UOP_FFT, imageType == DT_F32 ? DT_CMPLX_F32 : DT_CMPLX_F16,
                        {bins, planes, uint64_t(t.tiles) * t.tiles});
    fft->inputs[0] = Input(imageType, {1, planes, t.imageSize, t.imageSize});
    FftParams &p = fft->params.fft;
    p.tileH = p.tileW = tile;
    p.imageH = p.imageW = t.imageSize;
    p.tilesX = p.tilesY = t.tiles;
    p.startTable[0] = p.startTable[1] = t.startTable;
    p.clampTable[0] = p.clampTable[1] = t.clampTable;
    p.firstIndexTable = t.firstIndexTable;
    p.pairCount = uint32_t(planes * t.tiles * t.tiles);
    return Root(fft);
  }
  /// The inverse: tile spectra of the planes back to the image.
  UopNode *TiledIfft(uint32_t tile, uint64_t planes, int32_t imageType = DT_F32) {
    const FftTableSet &t = FftTablesFor(tile == 11 ? 27 : 13);
    const uint64_t bins = tile == 11 ? 61 : 25;
    UopNode *ifft = Make(UOP_IFFT, imageType, {1, planes, t.imageSize, t.imageSize});
    ifft->inputs[0] = Input(imageType == DT_F32 ? DT_CMPLX_F32 : DT_CMPLX_F16,
                            {bins, planes, uint64_t(t.tiles) * t.tiles});
    IfftParams &p = ifft->params.ifft;
    p.tileH = p.tileW = tile;
    p.imageH = p.imageW = t.imageSize;
    p.tilesX = p.tilesY = t.tiles;
    p.outIndexTable[0] = p.outIndexTable[1] = t.outIndexTable;
    p.firstIndexTable = t.firstIndexTable;
    p.pairCount = uint32_t(planes * t.tiles * t.tiles);
    return Root(ifft);
  }
  /// Marks a node as the kernel's root (a requested output).
  static UopNode *Root(UopNode *node) {
    node->materialized = true;
    node->graphOutput = true;
    return node;
  }
};

#endif // GRAPHFORGE_TESTS_CODEGEN_NODES_H
