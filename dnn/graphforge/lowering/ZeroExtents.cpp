//===- ZeroExtents.cpp - Records whose zero extents decide their result ---===//
//
// A zero extent is no error. Where one decides a record's result, the record
// is lowered to that result instead of to its kind's kernels, which are written
// for at least one element on every side:
//
//   empty      the result has no element: a node without data or operands; the
//              driver gives a requested output of it a record without kernel.
//   zeros      the result has elements, but each is a sum over nothing: a matrix
//              product over K = 0, a convolution over no channels, no filter
//              positions or an empty image (every window on padding), an
//              average pooling over an empty input (every window on padding).
//              A constant of zeros, written by the output copy like any other
//              constant.
//   other part a join one of whose parts is empty is its other part.
//
// The rules that refuse a record (RecordChecks) run first; nothing here widens
// what is accepted.
//
//===----------------------------------------------------------------------===//

#include <cstdlib>

#include "ksxtenra_shape.h"
#include "lowering/LoweringInternal.h"

namespace {

bool IsEmpty(const ksxtenraDescriptor &desc) {
  uint64_t n = 0;
  return ksxtenraShapeElements(desc.dims, desc.ndims, &n) && n == 0;
}

/// Whether a record with elements sums over nothing for each of them.
bool SumsOverNothing(const ksxtenraTensor *record) {
  switch (record->kind) {
  case KSXTENRA_KIND_BINARY: {
    const ksxtenraDescriptor &a = record->inputs[0]->desc;
    return record->params.binary.op == KSXTENRA_BINARY_MATMUL && a.dims[a.ndims - 1] == 0;
  }
  case KSXTENRA_KIND_CONVOLUTION: {
    const ksxtenraDescriptor &filter = record->inputs[0]->desc;
    const ksxtenraDescriptor &input = record->inputs[1]->desc;
    return filter.dims[1] == 0 || filter.dims[2] == 0 || filter.dims[3] == 0 ||
           input.dims[2] == 0 || input.dims[3] == 0;
  }
  case KSXTENRA_KIND_POOLING: return IsEmpty(record->inputs[0]->desc);
  default: return false;
  }
}

UopNode *NewConstant(const ksxtenraTensor *record, LoweringState &state, int *status) {
  UopNode *node = NewLoweredNode(state, UOP_FIXED, status);
  if (!node)
    return nullptr;
  node->layout = MakeLayout(&record->desc);
  node->params.fixed.data = nullptr;
  node->params.fixed.ownsData = false;
  state.memo[record] = node;
  return node;
}

UopNode *LowerZeros(const ksxtenraTensor *record, LoweringState &state, int *status) {
  UopNode *node = NewConstant(record, state, status);
  if (!node)
    return nullptr;
  void *zeros = std::calloc(1, node->ByteSize());
  if (!zeros) {
    *status = CL_OUT_OF_HOST_MEMORY;
    return nullptr;
  }
  node->params.fixed.data = zeros;
  node->params.fixed.ownsData = true;
  return node;
}

} // namespace

ExtentForm ClassifyExtents(const ksxtenraTensor *record) {
  if (record->kind == KSXTENRA_KIND_INPUT || record->kind == KSXTENRA_KIND_FIXED)
    return ExtentForm::Computed;
  if (IsEmpty(record->desc))
    return ExtentForm::Empty;
  if (record->kind == KSXTENRA_KIND_JOIN) {
    if (IsEmpty(record->inputs[0]->desc))
      return ExtentForm::SecondPart;
    if (IsEmpty(record->inputs[1]->desc))
      return ExtentForm::FirstPart;
  }
  return SumsOverNothing(record) ? ExtentForm::Zeros : ExtentForm::Computed;
}

UopNode *LowerExtentForm(const ksxtenraTensor *record, ExtentForm form, LoweringState &state,
                         int *status) {
  switch (form) {
  case ExtentForm::Empty: return NewConstant(record, state, status);
  case ExtentForm::Zeros: return LowerZeros(record, state, status);
  case ExtentForm::FirstPart:
  case ExtentForm::SecondPart: {
    UopNode *part = LowerOperand(record->inputs[form == ExtentForm::FirstPart ? 0 : 1], state,
                                 status);
    if (part)
      state.memo[record] = part;
    return part;
  }
  case ExtentForm::Computed: break;
  }
  return nullptr;
}
