//===- UopNode.cpp - Micro-op node names, predicates and constructors -----===//

#include "model/UopNode.h"

#include <new>

#include "ksxtenra_shape.h"

// Answers questions about micro-op nodes and builds a few kinds of them. Element counts and byte
// sizes come from the layout and saturate at UINT64_MAX. The predicates test the kind before they
// read params, because that is a union whose meaning depends on the kind. The constructors take
// zero-filled nodes from the arena and set only the fields they need; operands are linked by
// pointer and stay owned by the arena.
const ksxtenraTensor *UopNode::InputRecord() const {
  return kind == UOP_INPUT ? reinterpret_cast<const ksxtenraTensor *>(inputs[0]) : nullptr;
}

uint64_t LayoutElementCount(const TensorLayout &layout) {
  if (layout.ndims <= 0)
    return 0;
  // The extents sit between strides in the layout, so they are gathered into a plain array for
  // ksxtenraShapeElements.
  uint64_t sizes[6] = {0, 0, 0, 0, 0, 0};
  const int32_t n = layout.ndims > 6 ? 6 : layout.ndims;
  for (int32_t d = 0; d < n; ++d)
    sizes[d] = layout.dims[d].size;
  uint64_t count = 0;
  return ksxtenraShapeElements(sizes, n, &count) ? count : UINT64_MAX;
}

uint64_t UopNode::ElementCount() const { return LayoutElementCount(layout); }

uint64_t UopNode::ByteSize() const {
  uint64_t bytes = 0;
  // A count already saturated at UINT64_MAX stays there for one-byte types and overflows for wider
  // ones, so both cases report UINT64_MAX.
  if (__builtin_mul_overflow(ElementCount(), uint64_t(DataTypeSize(layout.type)), &bytes))
    return UINT64_MAX;
  return bytes;
}

const char *UopNode::KindName() const {
  switch (kind) {
  case UOP_INPUT: return "input";
  case UOP_FIXED: return "fixed";
  case UOP_COPY: return "copy";
  case UOP_UNARY: return UnaryOpName(params.unary.op);
  case UOP_BINARY: return BinaryOpName(params.binary.op);
  case UOP_FMMA: return params.fmma.op == 0 ? "fmma" : nullptr;
  case UOP_POOLING:
    switch (params.pooling.op) {
    case 0: return "max-pooling";
    case 2: return "avg-pooling";
    case 3: return "min-pooling";
    case 4: return "l2-pooling";
    default: return nullptr;
    }
  case UOP_CONVOLUTION: return "convolution";
  case UOP_LRN_SCALE: return "lrn_scale";
  case UOP_LRN_OUTPUT: return "lrn_output";
  case UOP_JOIN: return "join";
  case UOP_BROADCAST: return "broadcast";
  case UOP_RESHAPE: return "reshape";
  case UOP_PAD: return "pad";
  case UOP_FFT: return "fft";
  case UOP_IFFT: return "ifft";
  case UOP_WINOGRAD_VTRANSFORM: return "winograd_vtransform";
  case UOP_WINOGRAD_UTRANSFORM: return "winograd_utransform";
  case UOP_WINOGRAD_ATRANSFORM: return "winograd_atransform";
  case UOP_CAST: return "cast";
  case UOP_TRANSPOSE: return "transpose";
  case UOP_OTHER: return nullptr;
  }
  return nullptr;
}

bool UopNode::IsInPlaceJoin() const {
  if (materialized || kind != UOP_JOIN)
    return false;
  const JoinParams &join = params.join;
  if (join.axis < 0 || join.axis >= layout.ndims || !inputs[0])
    return false;
  // With only extents of 1 before the axis, each part fills one contiguous range: 1x2x4 and 1x3x4
  // joined on axis 1 take elements 0 to 7 and 8 to 19. A leading extent of 2 would interleave the
  // parts.
  for (int i = 0; i < join.axis; ++i)
    if (layout.dims[i].size != 1)
      return false;
  // The offset counts positions along the axis, 2 in that example, so the second part starts right
  // where the first ends.
  return join.joinStride == 0 && join.joinOffset == inputs[0]->layout.dims[join.axis].size;
}

bool IsIdentityCopy(const UopNode *node) {
  if (!node || node->kind != UOP_COPY || !node->inputs[0])
    return false;
  const TensorLayout &operand = node->inputs[0]->layout;
  const CopyParams &copy = node->params.copy;
  // The end is inclusive, so an extent of 5 is covered in full by start 0, end 4, step 1.
  for (int i = 0; i < operand.ndims; ++i)
    if (copy.start[i] != 0 || copy.end[i] + 1 != operand.dims[i].size || copy.step[i] != 1)
      return false;
  return true;
}

bool IsPermutingTranspose(const UopNode *node) {
  if (!node || node->kind != UOP_TRANSPOSE || !node->inputs[0])
    return false;
  const TensorLayout &operand = node->inputs[0]->layout;
  const int n = node->layout.ndims;
  if (n < 1 || n > KSXTENRA_MAX_DIMS || operand.ndims != n)
    return false;
  bool named[KSXTENRA_MAX_DIMS] = {};
  for (int i = 0; i < n; ++i) {
    // The range test must come first, as p indexes both arrays after it. For a 2x3x4 operand, perm
    // 2, 0, 1 needs a 4x2x3 result; perm 0, 0, 1 fails at the second 0. With n distinct values
    // below n, no operand dimension is left out.
    const int64_t p = node->params.transpose.perm[i];
    if (p < 0 || p >= n || named[p] || operand.dims[p].size != node->layout.dims[i].size)
      return false;
    named[p] = true;
  }
  return true;
}

bool UopNode::IsElementWise() const {
  switch (kind) {
  case UOP_BINARY: return params.binary.op != BINARY_OP_MATMUL;
  case UOP_UNARY: return params.unary.op != UNARY_OP_SOFTMAX;
  case UOP_CAST:
  case UOP_LRN_OUTPUT: return true;
  // A copy that selects a part or steps over elements shifts positions, so output element i would
  // no longer come from operand element i.
  case UOP_COPY: return IsIdentityCopy(this);
  default: return false;
  }
}

bool AppendJoinPart(UopNode *join, UopNode *part, uint64_t first, uint64_t last) {
  if (!join || join->kind != UOP_JOIN)
    return false;
  // Creating the list, reserving and appending can each throw, and callers get false instead. A
  // list already created stays on the join and is freed with it by the arena.
  try {
    if (!join->params.join.parts) {
      join->params.join.parts = new std::vector<JoinPart>;
      join->params.join.parts->reserve(8);
    }
    join->params.join.parts->push_back(JoinPart{part, first, last});
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

UopNode *SkipReshapes(UopNode *node) {
  // A chain that ends in a null operand yields nullptr, so callers must check the result.
  while (node && node->kind == UOP_RESHAPE)
    node = node->inputs[0];
  return node;
}

UopNode *NewPadNode(UopArena &arena, UopNode *x, const TensorLayout &layout) {
  UopNode *node = arena.NewNode();
  if (!node)
    return nullptr;
  node->kind = UOP_PAD;
  node->layout = layout;
  node->inputs[0] = x;
  return node;
}

UopNode *NewReverseNode(UopArena &arena, UopNode *x) {
  UopNode *node = arena.NewNode();
  if (!node)
    return nullptr;
  node->kind = UOP_UNARY;
  node->params.unary.op = UNARY_OP_REVERSE;
  // Reversal moves elements within each plane but leaves every extent as it was.
  node->layout = x->layout;
  node->inputs[0] = x;
  return node;
}

UopNode *NewMatMulNode(UopArena &arena, UopNode *a, UopNode *b, const TensorLayout &layout) {
  UopNode *node = arena.NewNode();
  if (!node)
    return nullptr;
  node->kind = UOP_BINARY;
  node->params.binary.op = BINARY_OP_MATMUL;
  node->layout = layout;
  node->inputs[0] = a;
  node->inputs[1] = b;
  return node;
}

UopNode *MakeMatMulNode(UopArena &arena, UopNode *a, UopNode *b, const ksxtenraDescriptor *desc,
                        int *status) {
  UopNode *node = NewMatMulNode(arena, a, b, MakeLayout(desc));
  // The status is written only on failure, so an earlier error code survives a successful call,
  // and a null status is accepted.
  if (!node && status)
    *status = CL_OUT_OF_HOST_MEMORY;
  return node;
}
