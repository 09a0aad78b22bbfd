//===- FusedOperators.cpp - Element-wise operators of fused kernels --------===//
//
// Unary operators call OpenCL C builtins declared under their mangled names,
// except relu, a compare and a select; binary operators are plain
// floating-point instructions. Only the forms below
// have a defined element-wise body: CheckSupported refuses a kernel that would
// need any other (integer arithmetic other than negation, logical operators,
// max/min, softmax, complex element products, other conversions), so such a graph fails
// to compile instead of producing a kernel that computes garbage.
//
//===----------------------------------------------------------------------===//

#include "codegen/KernelBuilder.h"
#include "fusion/Materialization.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>

#include "ir/BuiltinMangling.h"
#include "model/KernelLimits.h"

using namespace llvm;

namespace {

enum : int32_t {
  UNARY_SIGN = 0, UNARY_SIGMOID = 1, UNARY_TANH = 3, UNARY_RELU = 4, UNARY_NEGATE = 5,
  UNARY_ABS = 6, UNARY_LOG = 8, UNARY_EXP = 10,
};
enum : int32_t { BINARY_ADD = 0, BINARY_SUB = 1, BINARY_MUL = 2, BINARY_DIV = 3 };

bool IsRealFloat(int32_t type) { return type == DT_F16 || type == DT_F32; }
bool IsInteger(int32_t type) { return type >= DT_I8 && type <= DT_U32; }

bool UnarySupported(int32_t op, int32_t type) {
  switch (op) {
  case UNARY_NEGATE:
    return IsRealFloat(type) || IsInteger(type);
  case UNARY_SIGN:
  case UNARY_SIGMOID:
  case UNARY_TANH:
  case UNARY_RELU:
  case UNARY_ABS:
  case UNARY_LOG:
  case UNARY_OP_SQRT:
  case UNARY_EXP:
    return IsRealFloat(type);
  default:
    return false; // softmax, not, reverse
  }
}

/// Whether a broadcast's extents are its operand's with `size` inserted before
/// `axis`. The store places every copy by the root's strides, so any other
/// shape would write elements the root's buffer does not hold.
bool BroadcastShapeFits(const UopNode *node, const UopNode *in0) {
  const TensorLayout &out = node->layout, &in = in0->layout;
  const uint64_t axis = node->params.broadcast.axis;
  if (axis >= uint64_t(out.ndims) || out.dims[axis].size != node->params.broadcast.size)
    return false;
  if (out.ndims == 1)
    return in0->ElementCount() == 1; // a 0-dimensional operand holds one element
  if (in.ndims != out.ndims - 1)
    return false;
  for (int d = 0; d < in.ndims; ++d)
    if (in.dims[d].size != out.dims[uint64_t(d) < axis ? d : d + 1].size)
      return false;
  return true;
}

bool BinarySupported(int32_t op, int32_t type) {
  switch (op) {
  case BINARY_ADD:
  case BINARY_SUB:
    return IsRealFloat(type) || IsComplex(type); // complex add/sub are lane-wise
  case BINARY_MUL:
  case BINARY_DIV:
    return IsRealFloat(type);
  default:
    return false; // logical operators, max, min, matmul
  }
}

bool SameDataType(const UopNode *a, const UopNode *b) { return b && a->layout.type == b->layout.type; }

} // namespace

Value *KernelBuilder::CallUnaryBuiltin(const char *name, ArrayRef<Value *> args) {
  Type *type = args.front()->getType();
  SmallVector<BuiltinParam, 2> params(args.size(), BuiltinParam{type, true});
  Module *module = builder->GetInsertBlock()->getModule();
  Function *callee = GetOrInsertBuiltin(module, name, params.data(), params.size(), type);
  if (!callee) {
    emitFailed = true;
    return UndefValue::get(type);
  }
  return builder->CreateCall(callee, args);
}

Value *KernelBuilder::EmitUnary(int32_t op, Value *x) {
  Type *type = x->getType();
  switch (op) {
  case UNARY_SIGN:
    return CallUnaryBuiltin("sign", {x});
  case UNARY_SIGMOID: {
    Value *one = ConstantFP::get(type, 1.0);
    Value *e = CallUnaryBuiltin("exp", {builder->CreateFSub(ConstantFP::get(type, 0.0), x)});
    return builder->CreateFDiv(one, builder->CreateFAdd(one, e));
  }
  case UNARY_TANH:
    return CallUnaryBuiltin("tanh", {x});
  case UNARY_RELU: {
    // x where x > 0 or x is NaN, else +0: a NaN passes through and -0 becomes
    // +0. The builtin max leaves NaN operands undefined (and the f32 and f16
    // library versions disagree), so the rule is written out as an unordered
    // compare and a select; both take vector operands lane by lane.
    Value *zero = ConstantFP::get(type, 0.0);
    return builder->CreateSelect(builder->CreateFCmpUGT(x, zero), x, zero);
  }
  case UNARY_NEGATE:
    if (type->isFPOrFPVectorTy())
      return builder->CreateFSub(ConstantFP::get(type, 0.0), x);
    return builder->CreateSub(ConstantInt::get(type, 0), x);
  case UNARY_ABS:
    return CallUnaryBuiltin("fabs", {x});
  case UNARY_LOG:
    return CallUnaryBuiltin("log", {x});
  case UNARY_OP_SQRT:
    return CallUnaryBuiltin("sqrt", {x});
  case UNARY_EXP:
    return CallUnaryBuiltin("exp", {x});
  default:
    emitFailed = true;
    return UndefValue::get(type);
  }
}

Value *KernelBuilder::EmitFloatBinary(int32_t op, Value *a, Value *b) {
  switch (op) {
  case BINARY_ADD: return builder->CreateFAdd(a, b);
  case BINARY_SUB: return builder->CreateFSub(a, b);
  case BINARY_MUL: return builder->CreateFMul(a, b);
  case BINARY_DIV: return builder->CreateFDiv(a, b);
  default:
    emitFailed = true;
    return UndefValue::get(a->getType());
  }
}

bool KernelBuilder::CheckFusedNode(const UopNode *node) const {
  const int32_t type = node->layout.type;
  if (!LlvmTypeForDataType(*context, type))
    return false;
  const bool isRoot = node == root;
  if (node->materialized && !isRoot)
    return true; // read from its buffer
  const UopNode *in0 = node->inputs[0];
  if (IsMatrixProduct(node))
    return node == matrixNode; // the kernel's one product, checked on its own
  switch (node->kind) {
  case UOP_COPY:
  case UOP_RESHAPE:
    return SameDataType(node, in0);
  // Their index arithmetic lives in the store of the root; inside a chain they
  // would be read as plain copies.
  case UOP_BROADCAST:
    // Its index arithmetic covers four operand dimensions.
    return isRoot && SameDataType(node, in0) && in0->layout.ndims <= 4 &&
           BroadcastShapeFits(node, in0);
  case UOP_TRANSPOSE:
    return isRoot && SameDataType(node, in0) && IsPermutingTranspose(node);
  case UOP_UNARY:
    return SameDataType(node, in0) && UnarySupported(node->params.unary.op, type);
  case UOP_BINARY:
    return SameDataType(node, in0) && SameDataType(node, node->inputs[1]) &&
           BinarySupported(node->params.binary.op, type);
  case UOP_LRN_OUTPUT:
    return (type == DT_F32 || type == DT_F16) && SameDataType(node, in0) &&
           SameDataType(node, node->inputs[1]);
  case UOP_CAST: {
    if (!in0)
      return false;
    const int32_t from = in0->layout.type;
    return from == type || (type == DT_F16 && from == DT_F32) || (type == DT_F32 && from == DT_F16);
  }
  case UOP_JOIN:
    // The in-place read takes the element the work item stores over; a
    // broadcast or transpose root stores elsewhere. The select reads the parts'
    // own buffers, so any root may store what it picks.
    if (node->params.join.partsInPlace &&
        (root->kind == UOP_BROADCAST || root->kind == UOP_TRANSPOSE))
      return false;
    return node->IsInPlaceJoin() && SameDataType(node, in0) && SameDataType(node, node->inputs[1]);
  default:
    // Inputs and fixed data as roots (an output that folds to a constant), and
    // every kind without an element-wise form.
    return false;
  }
}

bool KernelBuilder::CheckSupported() {
  if (batchCount != 0 && !CheckMatrixProduct(matrixNode))
    return false;
  // Element indices are 32-bit signed values in every body.
  const uint64_t kMaxElements = kMaxKernelElements;
  for (const auto &entry : argumentMap)
    if (!LlvmTypeForDataType(*context, entry.first->layout.type) ||
        entry.first->ElementCount() > kMaxElements)
      return false;
  if (outputOffset > kMaxElements || root->ElementCount() > kMaxElements - outputOffset)
    return false;
  if (!CanFuseIntoConsumer(root))
    return CheckNodeKernel();
  // Same reach as the body visit: every node that is not materialised, and the
  // root.
  VisitedSet visited;
  SmallVector<const UopNode *, 16> work{root};
  while (!work.empty()) {
    const UopNode *node = work.pop_back_val();
    if (!visited.insert(node).second)
      continue;
    if (!CheckFusedNode(node))
      return false;
    if (node->materialized && node != root)
      continue;
    const int operands = FusedOperandCount(node);
    for (int i = 0; i < operands; ++i) {
      if (!node->inputs[i])
        return false;
      work.push_back(node->inputs[i]);
    }
  }
  return true;
}
