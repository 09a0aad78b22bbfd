//===- UopNode.h - Micro-op graph records --------------------------------===//
//
// Inside libgraphforge a network is a graph of UopNodes (micro-operations).
// Lowering builds it from the caller's ksxtenraTensor records, constant folding,
// fusion and materialisation rewrite and mark it, kernel compilation reads it,
// and the driver drops it (by destroying the UopArena) before
// genKSXTENRAGraph returns.
//
// Entry points the driver calls, in this order (see Lowering.h, Folding.h):
//
//   UopArena arena;                           // owns every node of the call
//   LoweringState lowering(arena);            // memo map + Winograd choice
//   UopNode *root = LowerTensor(outputs[i], lowering, &status);   // per output
//   FoldConstants(root);                      // per root, result unused
//   ...                                       // fusion, compile, planning
//   // arena destructor frees every node once, on success and on failure
//
// Nodes are never freed one by one (see UopArena.h). LowerTensor reports -30
// (CL_INVALID_VALUE) for a record it cannot lower and -6
// (CL_OUT_OF_HOST_MEMORY) when memory runs out.
//
// Records, kinds, names, data-type tables and the small predicates shared by
// the passes live here; lowering and folding need no LLVM, and neither does
// this header.
//
//===----------------------------------------------------------------------===//
#ifndef GRAPHFORGE_UOPNODE_H
#define GRAPHFORGE_UOPNODE_H

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "model/UopArena.h"
#include "ksxtenra.h"

//===----------------------------------------------------------------------===//
// Data types (the ksxtenraDataType codes)
//===----------------------------------------------------------------------===//

enum : int32_t {
  DT_I8 = KSXTENRA_TYPE_I8,
  DT_U8 = KSXTENRA_TYPE_U8,
  DT_I16 = KSXTENRA_TYPE_I16,
  DT_U16 = KSXTENRA_TYPE_U16,
  DT_I32 = KSXTENRA_TYPE_I32,
  DT_U32 = KSXTENRA_TYPE_U32,
  DT_F16 = KSXTENRA_TYPE_F16,
  DT_F32 = KSXTENRA_TYPE_F32,
  DT_CMPLX_F16 = KSXTENRA_TYPE_CMPLX_F16,
  DT_CMPLX_F32 = KSXTENRA_TYPE_CMPLX_F32,
  DT_INVALID = 10, ///< first invalid code; the complex of a non-float type
};

/// Element size in bytes: 1,1,2,2,4,4,2,4,4,8 for codes 0..9, 0 above.
uint32_t DataTypeSize(int32_t type);
/// "i8" ... "cmplx_f32" for 0..9; nullptr above.
const char *DataTypeName(int32_t type);
/// "sign" ... "exp", "reverse" for 0..11; nullptr above.
const char *UnaryOpName(int32_t op);
/// "add" ... "matmul" for 0..9; nullptr above.
const char *BinaryOpName(int32_t op);

/// Unary op made only inside the compiler: circular reversal of each plane of
/// the last two dimensions (index 0 stays in place), see FlipKernel.
enum : int32_t { UNARY_OP_REVERSE = 11 };
enum : int32_t { BINARY_OP_ADD = 0, BINARY_OP_MATMUL = 9 };
enum : int32_t { UNARY_OP_SQRT = 9, UNARY_OP_SOFTMAX = 2 };

//===----------------------------------------------------------------------===//
// Layout
//===----------------------------------------------------------------------===//

struct TensorDim {
  uint64_t size;     ///< extent
  uint64_t stride;   ///< in elements, row-major
  uint64_t reserved; ///< kept 0
};

/// Shape at the start of every node. Entries beyond ndims are all 0.
struct TensorLayout {
  int32_t ndims;       ///< 1 to 6
  int32_t type;        ///< ksxtenraDataType
  uint32_t headerWord; ///< always 16; copied with the layout, never tested
  uint32_t zeroWord;   ///< always 0
  TensorDim dims[6];
};

/// ndims and type copied, sizes from the descriptor, row-major strides. A
/// descriptor of 0 dimensions becomes one dimension of extent 1; ndims above 6
/// is clamped to 6 (lowering rejects such records before calling this).
TensorLayout MakeLayout(const ksxtenraDescriptor *desc);
/// A layout of the given type and extents (1 to 6 of them), row-major.
TensorLayout MakeLayout(int32_t type, std::initializer_list<uint64_t> sizes);
/// Copy with the last two extents replaced and the strides recomputed.
TensorLayout ReshapeLayout(const TensorLayout &layout, uint64_t height, uint64_t width);
/// Recomputes the row-major strides of the first ndims entries.
void ComputeStrides(TensorLayout &layout);
/// Product of the extents (ksxtenraShapeElements); 0 for an empty layout and
/// UINT64_MAX when the product does not fit in 64 bits, so that every limit
/// check refuses it.
uint64_t LayoutElementCount(const TensorLayout &layout);

//===----------------------------------------------------------------------===//
// Kinds and parameter blocks
//===----------------------------------------------------------------------===//

enum UopKind : int32_t {
  UOP_INPUT = 0,
  UOP_FIXED = 1,
  UOP_COPY = 2,
  UOP_UNARY = 3,
  UOP_BINARY = 4,
  UOP_FMMA = 5, ///< matrix product plus addend: inputs A, B, C
  UOP_POOLING = 6,
  UOP_CONVOLUTION = 7, ///< column expansion
  UOP_LRN_SCALE = 8,
  UOP_LRN_OUTPUT = 9,
  UOP_JOIN = 10,
  UOP_BROADCAST = 11,
  UOP_RESHAPE = 12,
  UOP_PAD = 13,
  UOP_FFT = 14,
  UOP_IFFT = 15,
  UOP_WINOGRAD_VTRANSFORM = 16,
  UOP_WINOGRAD_UTRANSFORM = 17,
  UOP_WINOGRAD_ATRANSFORM = 18,
  UOP_CAST = 19,
  UOP_TRANSPOSE = 20,
  UOP_OTHER = 21, ///< a caller kind above 12
};

struct UopNode;

/// One operand of a join, as recorded by the join kernel builder.
struct JoinPart {
  UopNode *part;
  uint64_t first; ///< first element in the join's buffer
  uint64_t last;  ///< last element (inclusive)
};

struct FixedParams {
  const void *data;       ///< host data: the caller's, or owned when ownsData
  bool ownsData;          ///< data made by the compiler; freed with the node
  uint64_t repeatCount;   ///< folded broadcast over the last dimension: repeats
  bool foldedBroadcast;   ///< set on the fold result of such a broadcast
};

struct CopyParams {
  uint64_t start[6];
  uint64_t end[6]; ///< inclusive
  uint64_t step[6];
};

struct OpParams {
  int32_t op; ///< ksxtenraUnaryOp (11 = reverse) or ksxtenraBinaryOp; 0 for fmma
};

struct PoolingParams {
  int32_t op; ///< 0 max, 2 average, 3 min, 4 L2
  uint64_t window[4];
  uint64_t stride[4];
  uint64_t pad[4];
};

/// UOP_CONVOLUTION (column expansion) and UOP_WINOGRAD_VTRANSFORM.
struct ConvParams {
  int32_t op;              ///< always 0
  uint64_t filterDims[4];  ///< filters K, channels C, kernel height, kernel width
  uint64_t stride[2];      ///< height, width
  uint64_t zero[2];        ///< kept 0
  uint64_t pad[2];         ///< height, width
};

/// UOP_LRN_SCALE and UOP_LRN_OUTPUT.
struct LrnParams {
  uint64_t region;
  uint64_t size;
  float alpha;
  float beta;
};

struct JoinParams {
  int32_t axis;
  uint64_t joinOffset;
  uint64_t joinStride;
  bool joinNeedsKernel;          ///< written by the join kernel builder
  bool partsInPlace;             ///< the parts write into the consumer's buffer (InPlaceJoins)
  std::vector<JoinPart> *parts;  ///< created by AppendJoinPart; owned by the node
};

struct BroadcastParams {
  uint64_t axis; ///< the caller's whole word
  uint64_t size;
};

/// Tiled forward FFT. The tables are static constants of the lowering (they are
/// never freed): startTable has tilesX entries, clampTable tilesX * tileW,
/// firstIndexTable 11 entries (11x11 input tiles only, else nullptr).
struct FftParams {
  uint32_t tileH, tileW;   ///< 7 or 11
  uint32_t imageH, imageW;
  uint32_t tilesY, tilesX;
  const int32_t *startTable[2]; ///< rows, columns
  const int32_t *clampTable[2]; ///< rows, columns; -1 keep, 0 zero
  const int32_t *firstIndexTable;
  uint32_t pairCount;
};

/// Tiled inverse FFT. outIndexTable has tilesX * tileW entries; an entry equal
/// to the image extent means "discard". firstIndexTable as in FftParams.
struct IfftParams {
  uint32_t imageH, imageW;
  uint32_t tileH, tileW;
  uint32_t tilesY, tilesX;
  const int32_t *outIndexTable[2]; ///< rows, columns
  const int32_t *firstIndexTable;
  uint32_t pairCount;
};

/// One entry for each dimension a descriptor may carry.
struct TransposeParams {
  int64_t perm[KSXTENRA_MAX_DIMS]; ///< output dimension i takes operand dimension perm[i]
};

/// The kind-specific block: 18 eight-byte words.
union UopParams {
  FixedParams fixed;
  CopyParams copy;
  OpParams unary;
  OpParams binary;
  OpParams fmma;
  PoolingParams pooling;
  ConvParams conv;  ///< UOP_CONVOLUTION, UOP_WINOGRAD_VTRANSFORM
  LrnParams lrn;
  JoinParams join;
  BroadcastParams broadcast;
  FftParams fft;
  IfftParams ifft;
  TransposeParams transpose;
  uint64_t words[18];
};
static_assert(sizeof(UopParams) == 18 * 8, "parameter block is 18 words");

//===----------------------------------------------------------------------===//
// The node
//===----------------------------------------------------------------------===//

/// One zero-filled record per node, allocated by UopArena::NewNode.
struct UopNode {
  TensorLayout layout;
  UopKind kind;
  UopParams params;
  bool materialized;      ///< gets its own output buffer and ends a kernel
  bool nestedInPlaceJoin; ///< operand of an in-place join that is one itself
  bool graphOutput;       ///< the lowering of a requested output
  /// Operands in order. For UOP_INPUT inputs[0] is the caller's input record
  /// (the binding key), not a node: read it with InputRecord().
  UopNode *inputs[3];

  /// The caller's ksxtenraTensor of a UOP_INPUT node, else nullptr.
  const ksxtenraTensor *InputRecord() const;

  /// LayoutElementCount of the node's layout.
  uint64_t ElementCount() const;
  /// ElementCount times the element size; 0 for a type above 9, UINT64_MAX
  /// when the product does not fit in 64 bits.
  uint64_t ByteSize() const;
  /// The name used in dumps and kernel descriptions; nullptr where none (a
  /// pooling node of op 1, UOP_OTHER, unknown ops).
  const char *KindName() const;
  /// Not materialized, a UOP_JOIN, every dimension before axis of extent 1,
  /// joinStride 0 and joinOffset equal to the first operand's extent at axis.
  bool IsInPlaceJoin() const;
  /// Binary other than matmul, unary other than softmax, cast, LRN output, and
  /// a copy that is an identity view of its operand.
  bool IsElementWise() const;
  /// False when no operand is a column-expansion node; else TakesAlignedColumns
  /// of the node's type and the ConvolutionSizes of that operand.
  bool NeedsAlignedColumns() const;
};

/// Appends a part to a join node's list (created on first use). False when
/// memory runs out or the node is not a join.
bool AppendJoinPart(UopNode *join, UopNode *part, uint64_t first, uint64_t last);

//===----------------------------------------------------------------------===//
// Constructors (each returns nullptr when memory runs out)
//===----------------------------------------------------------------------===//

/// Kind UOP_PAD over x with the given (padded) layout.
UopNode *NewPadNode(UopArena &arena, UopNode *x, const TensorLayout &layout);
/// Kind UOP_UNARY, op reverse, x's layout, over x.
UopNode *NewReverseNode(UopArena &arena, UopNode *x);
/// Kind UOP_BINARY op matmul over a and b with the given layout.
UopNode *NewMatMulNode(UopArena &arena, UopNode *a, UopNode *b, const TensorLayout &layout);
/// As NewMatMulNode with the layout made from a descriptor; -6 into status on
/// allocation failure.
UopNode *MakeMatMulNode(UopArena &arena, UopNode *a, UopNode *b,
                        const ksxtenraDescriptor *desc, int *status);

//===----------------------------------------------------------------------===//
// Walks and predicates
//===----------------------------------------------------------------------===//

/// Follows inputs[0] while the node is a UOP_RESHAPE.
UopNode *SkipReshapes(UopNode *node);

/// Whether a UOP_COPY node is an identity view of its operand.
bool IsIdentityCopy(const UopNode *node);

/// Whether a UOP_TRANSPOSE node moves its operand's elements and no others: as
/// many dimensions as its operand, each operand dimension named once, and each
/// result extent the extent of the dimension it names.
bool IsPermutingTranspose(const UopNode *node);

#endif // GRAPHFORGE_UOPNODE_H
