//===- Lowering.cpp - Memoised lowering of tensor records -----------------===//
//
// The direct route: one node per record for every kind except matrix products,
// LRNs and convolutions, which expand into small subgraphs (MatMul and LRN
// below, convolutions in ConvolutionLowering.cpp).
//
//===----------------------------------------------------------------------===//

#include "lowering/Lowering.h"

#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "ksxtenra_shape.h"
#include "lowering/LoweringInternal.h"

LoweringState::LoweringState(UopArena &nodeArena) : arena(nodeArena) {}

const ksxtenraTensor *ResolveIdentityView(const ksxtenraTensor *record) {
  // Records may be edited into a ring of views; the slow pointer (one step per
  // two) meets the fast one inside such a ring, and the record reached there is
  // handed on for the lowering walk to refuse.
  const ksxtenraTensor *slow = record;
  for (unsigned steps = 0; record && record->kind == KSXTENRA_KIND_COPY && record->inputs[0];
       ++steps) {
    const ksxtenraTensor *operand = record->inputs[0];
    const ksxtenraCopyParams &copy = record->params.copy;
    if (operand->desc.ndims < 0 || operand->desc.ndims > KSXTENRA_MAX_DIMS)
      break;
    bool covers = true;
    for (int i = 0; i < operand->desc.ndims && covers; ++i)
      covers = copy.start[i] == 0 && copy.end[i] + 1 == operand->desc.dims[i] && copy.step[i] == 1;
    if (!covers)
      break;
    record = operand;
    if (steps % 2 == 1)
      slow = slow->inputs[0];
    if (record == slow)
      break;
  }
  return record;
}

UopNode *LowerOperand(const ksxtenraTensor *operand, LoweringState &state, int *status) {
  return LowerTensor(ResolveIdentityView(operand), state, status);
}

UopNode *NewLoweredNode(LoweringState &state, UopKind kind, int *status) {
  UopNode *node = state.arena.NewNode();
  if (!node) {
    *status = CL_OUT_OF_HOST_MEMORY;
    return nullptr;
  }
  node->kind = kind;
  return node;
}

namespace {

UopKind DirectKind(uint32_t kind) {
  switch (kind) {
  case KSXTENRA_KIND_INPUT: return UOP_INPUT;
  case KSXTENRA_KIND_FIXED: return UOP_FIXED;
  case KSXTENRA_KIND_COPY: return UOP_COPY;
  case KSXTENRA_KIND_JOIN: return UOP_JOIN;
  case KSXTENRA_KIND_BROADCAST: return UOP_BROADCAST;
  case KSXTENRA_KIND_UNARY: return UOP_UNARY;
  case KSXTENRA_KIND_BINARY: return UOP_BINARY;
  case KSXTENRA_KIND_POOLING: return UOP_POOLING;
  case KSXTENRA_KIND_RESHAPE: return UOP_RESHAPE;
  case KSXTENRA_KIND_CAST: return UOP_CAST;
  case KSXTENRA_KIND_TRANSPOSE: return UOP_TRANSPOSE;
  default: return UOP_OTHER;
  }
}

/// The caller data of a fixed record. A caller that vouched for fewer bytes
/// than the tensor holds gets its bytes copied into an owned, zero-padded
/// buffer, so that nothing later reads past what it gave.
bool SetFixedData(UopNode *node, const ksxtenraTensor *record, int *status) {
  const uint64_t size = node->ByteSize();
  const ksxtenraFixedParams &fixed = record->params.fixed;
  node->params.fixed.data = fixed.hostData;
  node->params.fixed.ownsData = false;
  if (size == 0 || (fixed.hostData && fixed.byteCount >= size))
    return true;
  void *copy = std::calloc(1, size);
  if (!copy) {
    *status = CL_OUT_OF_HOST_MEMORY;
    return false;
  }
  if (fixed.hostData && fixed.byteCount)
    std::memcpy(copy, fixed.hostData, fixed.byteCount);
  node->params.fixed.data = copy;
  node->params.fixed.ownsData = true;
  return true;
}

/// CopyOpParams: the record's parameters that the node keeps.
void CopyOpParams(UopNode *node, const ksxtenraTensor *record) {
  UopParams &params = node->params;
  switch (record->kind) {
  case KSXTENRA_KIND_COPY:
    std::memcpy(params.copy.start, record->params.copy.start, sizeof(params.copy.start));
    std::memcpy(params.copy.end, record->params.copy.end, sizeof(params.copy.end));
    std::memcpy(params.copy.step, record->params.copy.step, sizeof(params.copy.step));
    if (record->desc.ndims <= 0) {
      // Lowered as one dimension of extent 1 (MakeLayout): the copy of a tensor
      // without dimensions takes that one element whole.
      params.copy.start[0] = params.copy.end[0] = 0;
      params.copy.step[0] = 1;
    }
    break;
  case KSXTENRA_KIND_JOIN:
    params.join.axis = record->params.join.axis;
    params.join.joinOffset = record->params.join.joinOffset;
    // The checks keep the axis within the first operand's dimensions.
    params.join.joinStride = ksxtenraShapeJoinStride(
        record->inputs[0]->desc.dims[record->params.join.axis], record->params.join.joinStride);
    break;
  case KSXTENRA_KIND_BROADCAST:
    params.broadcast.axis = static_cast<uint64_t>(record->params.broadcast.axis);
    params.broadcast.size = record->params.broadcast.size;
    break;
  case KSXTENRA_KIND_UNARY: params.unary.op = static_cast<int32_t>(record->params.unary.op); break;
  case KSXTENRA_KIND_BINARY:
    params.binary.op = static_cast<int32_t>(record->params.binary.op);
    break;
  case KSXTENRA_KIND_POOLING:
    params.pooling.op = static_cast<int32_t>(record->params.pooling.op);
    for (int i = 0; i < 4; ++i) {
      params.pooling.window[i] = record->params.pooling.window[i];
      params.pooling.stride[i] = record->params.pooling.stride[i];
      params.pooling.pad[i] = record->params.pooling.pad[i];
    }
    break;
  case KSXTENRA_KIND_TRANSPOSE:
    static_assert(sizeof(params.transpose.perm) == sizeof(record->params.transpose.perm),
                  "the node keeps every entry of the record");
    std::memcpy(params.transpose.perm, record->params.transpose.perm,
                sizeof(params.transpose.perm));
    break;
  default: break;
  }
}

/// LowerOperands: layout from the record, then operands 0 and 1 in order.
bool LowerOperands(UopNode *node, const ksxtenraTensor *record, LoweringState &state,
                   int *status) {
  node->layout = MakeLayout(&record->desc);
  for (int i = 0; i < 2; ++i) {
    if (!record->inputs[i])
      continue;
    node->inputs[i] = LowerOperand(record->inputs[i], state, status);
    if (!node->inputs[i])
      return false;
  }
  return true;
}

UopNode *LowerMatMul(const ksxtenraTensor *record, LoweringState &state, int *status) {
  UopNode *a = LowerOperand(record->inputs[0], state, status);
  if (!a)
    return nullptr;
  UopNode *b = LowerOperand(record->inputs[1], state, status);
  if (!b)
    return nullptr;
  UopNode *product = MakeMatMulNode(state.arena, a, b, &record->desc, status);
  if (product)
    state.memo[record] = product;
  return product;
}

/// An LRN becomes an output node over x and a scale node over the same x.
UopNode *LowerLrn(const ksxtenraTensor *record, LoweringState &state, int *status) {
  UopNode *output = NewLoweredNode(state, UOP_LRN_OUTPUT, status);
  if (!output)
    return nullptr;
  state.memo[record] = output;
  LrnParams lrn{record->params.lrn.op, record->params.lrn.size, record->params.lrn.alpha,
                record->params.lrn.beta};
  output->params.lrn = lrn;
  output->layout = MakeLayout(&record->desc);
  output->inputs[0] = LowerOperand(record->inputs[0], state, status);
  if (!output->inputs[0])
    return nullptr;
  UopNode *scale = NewLoweredNode(state, UOP_LRN_SCALE, status);
  if (!scale)
    return nullptr;
  scale->params.lrn = lrn;
  scale->layout = output->layout;
  scale->inputs[0] = output->inputs[0];
  output->inputs[1] = scale;
  return output;
}

UopNode *LowerDirect(const ksxtenraTensor *record, LoweringState &state, int *status) {
  UopNode *node = NewLoweredNode(state, DirectKind(record->kind), status);
  if (!node)
    return nullptr;
  state.memo[record] = node;
  CopyOpParams(node, record);
  if (node->kind == UOP_INPUT) {
    node->layout = MakeLayout(&record->desc);
    node->inputs[0] = reinterpret_cast<UopNode *>(const_cast<ksxtenraTensor *>(record));
    return node;
  }
  if (!LowerOperands(node, record, state, status))
    return nullptr;
  if (node->kind == UOP_FIXED && !SetFixedData(node, record, status))
    return nullptr;
  return node;
}

} // namespace

namespace {

UopNode *LowerRecord(const ksxtenraTensor *record, LoweringState &state, int *status) {
  auto found = state.memo.find(record);
  if (found != state.memo.end())
    return found->second;
  const int checked = RecordStatus(record);
  if (checked != CL_SUCCESS) {
    *status = checked;
    return nullptr;
  }
  const ExtentForm form = ClassifyExtents(record);
  if (form != ExtentForm::Computed)
    return LowerExtentForm(record, form, state, status);
  switch (record->kind) {
  case KSXTENRA_KIND_BINARY:
    if (record->params.binary.op == KSXTENRA_BINARY_MATMUL)
      return LowerMatMul(record, state, status);
    return LowerDirect(record, state, status);
  case KSXTENRA_KIND_CONVOLUTION: return LowerConvolution(record, state, status);
  case KSXTENRA_KIND_LRN: return LowerLrn(record, state, status);
  default: return LowerDirect(record, state, status);
  }
}

/// The operands a record's lowering reads, as LowerOperand reaches them.
const ksxtenraTensor *LoweredOperand(const ksxtenraTensor *record, int i) {
  if (record->kind == KSXTENRA_KIND_INPUT || !record->inputs[i])
    return nullptr;
  return ResolveIdentityView(record->inputs[i]);
}

} // namespace

/// Operands are lowered before their readers in an explicit depth-first walk,
/// so that each record's own lowering finds its operands in the memo map and
/// the depth of the network never reaches the call stack. A record reached
/// again while its operands are still being walked reads itself: -30.
UopNode *LowerTensor(const ksxtenraTensor *record, LoweringState &state, int *status) {
  if (!record) {
    *status = CL_INVALID_VALUE;
    return nullptr;
  }
  auto found = state.memo.find(record);
  if (found != state.memo.end())
    return found->second;

  struct Frame {
    const ksxtenraTensor *record;
    int next;
  };
  enum : char { kOnPath = 1, kDone = 2 };
  std::unordered_map<const ksxtenraTensor *, char> marks;
  std::vector<Frame> stack;
  int deferred = CL_SUCCESS;
  stack.push_back({record, 0});
  marks[record] = kOnPath;
  UopNode *node = nullptr;
  while (!stack.empty()) {
    Frame &top = stack.back();
    if (top.next < 2) {
      const ksxtenraTensor *operand = LoweredOperand(top.record, top.next++);
      if (!operand || state.memo.count(operand))
        continue;
      char &mark = marks[operand];
      if (mark == kOnPath) {
        *status = CL_INVALID_VALUE;
        return nullptr;
      }
      if (mark == kDone)
        continue;
      mark = kOnPath;
      stack.push_back({operand, 0});
      continue;
    }
    const ksxtenraTensor *done = top.record;
    stack.pop_back();
    marks[done] = kDone;
    // A record past the kernels' element limit (-59) is reported only once the
    // rest of the walk has been checked: a malformed record anywhere, such as a
    // byte size past 64 bits, takes precedence with -30. Nothing more is made
    // after the first such record.
    const int checked = RecordStatus(done);
    if (checked == CL_INVALID_VALUE) {
      *status = checked;
      return nullptr;
    }
    if (checked != CL_SUCCESS || deferred != CL_SUCCESS) {
      if (deferred == CL_SUCCESS)
        deferred = checked;
      continue;
    }
    node = LowerRecord(done, state, status);
    if (!node)
      return nullptr;
  }
  if (deferred != CL_SUCCESS) {
    *status = deferred;
    return nullptr;
  }
  return node;
}
