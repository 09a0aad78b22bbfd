//===- NodeKernels.cpp - Bodies of kernels whose root does not fuse --------===//
//
// A root that cannot fuse into its consumer gets a body by its kind: a strided
// copy written here, or one call of a device builtin with the root's geometry
// (pooling, column expansion, LRN scale, joins that are not realised in place,
// the Winograd input and output transforms; the tiled FFTs in FftKernels.cpp).
// The device compiler supplies these builtins; the tables they read are
// constant globals of the module.
//
//===----------------------------------------------------------------------===//

#include "codegen/KernelBuilder.h"

#include <algorithm>
#include <cfloat>
#include <vector>

#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>

#include "codegen/DataTypeConstants.h"
#include "fusion/Materialization.h"
#include "ir/BuiltinMangling.h"
#include "lowering/ConvolutionSizes.h"

using namespace llvm;

namespace {

// Dimensions past the rank get stride 1, which lets the four-entry stride tables below be filled
// for tensors of lower rank.
uint64_t StrideOr1(const TensorLayout &layout, int d) {
  return d < layout.ndims ? layout.dims[d].stride : 1;
}

/// The V transform among the operands of a Winograd product (first or second).
const UopNode *WinogradVOperand(const UopNode *product) {
  // If the first operand is not the V transform, the second is returned untested, whatever its
  // kind and even if null. CheckNodeKernel makes both tests before EmitWinogradATransform relies
  // on the result.
  const UopNode *first = product->inputs[0];
  return first && first->kind == UOP_WINOGRAD_VTRANSFORM ? first : product->inputs[1];
}

// LLVM integer types carry no sign, so it has to come from the data type: PoolingStartValue needs
// it for the extremes and EmitPooling for the element pointers of its declaration.
bool IsUnsigned(int32_t type) { return type == DT_U8 || type == DT_U16 || type == DT_U32; }

/// Pooling over the last two dimensions only: every other dimension must have
/// window 1, stride 1 and padding 0.
bool PoolingFitsLastTwoDimensions(const UopNode *pooling) {
  const int n = pooling->inputs[0]->layout.ndims;
  // EmitPooling indexes dimensions n - 2 and n - 1, so a rank below 2 would go negative. At rank 4
  // the loop tests dimensions 0 and 1; at rank 2 it has nothing to test.
  if (n < 2 || n > 4)
    return false;
  const PoolingParams &p = pooling->params.pooling;
  for (int d = 0; d < n - 2; ++d)
    if (p.window[d] != 1 || p.stride[d] != 1 || p.pad[d] != 0)
      return false;
  return true;
}

} // namespace

// Returns the number of slices taken from the second part. The length written through
// extentOnAxis, which may be null, becomes the axis entry of the IndexDim table in EmitJoin.
int32_t JoinSliceCount(const UopNode *join, int32_t *extentOnAxis) {
  // Lowering keeps the offset within the first part and the stride at most its
  // extent, and every extent within kMaxKernelElements; the arithmetic is
  // 64-bit so that off + k * s cannot wrap on the way.
  const TensorLayout &a = join->inputs[0]->layout, &b = join->inputs[1]->layout;
  const int axis = join->params.join.axis;
  const int64_t na = int64_t(a.dims[axis].size), nb = int64_t(b.dims[axis].size);
  const int64_t off = int64_t(join->params.join.joinOffset);
  const int64_t s = int64_t(join->params.join.joinStride);
  int64_t k, length;
  if (s == 0) {
    // Without a stride the second part goes in as a single slice, or as none when its extent is 0.
    k = std::min<int64_t>(nb, 1);
    length = std::max(off, nb) <= nb - off ? na - off : std::max(off, nb);
  } else {
    // One slice goes in at the offset and one more after each full stride that fits, up to the
    // slices the second part has. With na = 10, off = 1, s = 3 and nb = 2, four would fit but k is
    // 2.
    k = std::min((na - off) / s + 1, nb);
    // Takes the largest of four lengths. For the values na = 10, off = 1, s = 3, nb = 2 they are
    // 3, 0, 1 and 2, giving 3. The first can be negative, as with na = 6, off = 2, s = 2, nb = 3,
    // where k is 3 and 6 - 8 = -2; the maximum then discards it.
    length = std::max(std::max(na - (off + k * s), nb - k), std::max(off, k));
  }
  if (extentOnAxis)
    *extentOnAxis = int32_t(length);
  return int32_t(k);
}

// Gives the value a pooling result starts from, chosen so that the first element compared replaces
// or equals it: the lowest finite value for op 0, the highest for op 3, and zero for op 2. Complex
// types must be kept out, as they are neither scalar floats nor integers; CheckNodeKernel does so.
Constant *PoolingStartValue(LLVMContext &context, int32_t type, int32_t op) {
  Type *elem = LlvmTypeForDataType(context, type);
  if (op == 2 || !elem)
    return elem ? Constant::getNullValue(elem) : nullptr;
  const bool isMax = op == 0;
  if (elem->isHalfTy() || elem->isFloatTy()) {
    const float largest = elem->isHalfTy() ? 65504.0f : FLT_MAX;
    return ConstantFP::get(elem, isMax ? -largest : largest);
  }
  const unsigned bits = elem->getIntegerBitWidth();
  // Unsigned types run from 0 to all ones; signed ones from the top bit alone to
  // all other bits.
  if (IsUnsigned(type))
    return isMax ? ConstantInt::get(elem, 0) : ConstantInt::get(elem, APInt::getAllOnes(bits));
  // For 8 bits, signed types start at -128 for a maximum and 127 for a minimum, while the unsigned
  // ones above start at 0 and 255.
  return ConstantInt::get(elem, isMax ? APInt::getSignedMinValue(bits) : APInt::getSignedMaxValue(bits));
}

// Decides whether the root can have a body before any code is emitted. The emitters index
// dimensions and inputs on the strength of these tests, so a new case in EmitNodeKernel needs its
// own conditions here.
bool KernelBuilder::CheckNodeKernel() const {
  const UopNode *in0 = root->inputs[0];
  if (!in0 || !LlvmTypeForDataType(*context, root->layout.type))
    return false;
  const int32_t type = root->layout.type;
  if (IsMatrixProduct(root))
    return root == matrixNode; // checked with the kernel's product
  switch (root->kind) {
  case UOP_COPY:
    // Equal ranks are needed because EmitStridedCopy walks the root's dimensions and reads the
    // input's stride at the same index. Equal types are needed because the value is stored as
    // loaded.
    return in0->layout.type == type && in0->layout.ndims == root->layout.ndims;
  case UOP_POOLING: {
    // EmitPooling uses op as an index into its table of names, where slot 1 is null, so the
    // accepted values must match the filled slots.
    const int32_t op = root->params.pooling.op;
    // L2 pooling and complex data have no start value in this design.
    return (op == 0 || op == 2 || op == 3) && !IsComplex(type) && in0->layout.type == type &&
           PoolingFitsLastTwoDimensions(root);
  }
  case UOP_LRN_SCALE:
    return (type == DT_F32 || type == DT_F16) && in0->layout.type == type &&
           root->layout.ndims <= 4;
  case UOP_JOIN:
    // The axis indexes the dimensions of both parts, and the tables passed to the builtin have
    // four entries, hence the limits on axis and rank.
    return root->inputs[1] && in0->layout.type == type && root->inputs[1]->layout.type == type &&
           root->layout.ndims <= 4 && root->params.join.axis >= 0 &&
           root->params.join.axis < root->layout.ndims;
  case UOP_CONVOLUTION:
    return in0->layout.type == type && in0->layout.ndims == 4 && root->params.conv.op == 0 &&
           GetConvolutionSizes(root).positions != 0;
  case UOP_WINOGRAD_VTRANSFORM:
    return (type == DT_F32 || type == DT_F16) && in0->layout.ndims == 4;
  case UOP_WINOGRAD_ATRANSFORM: {
    // Here in0 is the Winograd product, and the image geometry is found two steps up, at the input
    // of its V transform. Each link of that chain is tested because EmitWinogradATransform follows
    // it without checks.
    const UopNode *v = WinogradVOperand(in0);
    return (type == DT_F32 || type == DT_F16) && v && v->kind == UOP_WINOGRAD_VTRANSFORM &&
           v->inputs[0] && v->inputs[0]->layout.ndims == 4 && in0->layout.ndims == 3;
  }
  case UOP_FFT:
  case UOP_IFFT:
    return TiledFftRootSupported(root);
  default:
    // Softmax, padding, the U transform and every other kind without a
    // body: a kernel that only returned would leave its output unwritten.
    return false;
  }
}

// The node must already have an entry in argumentMap; the lookup does not add one.
Value *KernelBuilder::ParameterOf(unsigned kernel, const UopNode *node) {
  return FunctionArgument(functions[kernel], argumentMap.at(node).index);
}

// Applies outputOffset to the root's argument. Taking the root through ParameterOf instead would
// lose that offset.
Value *KernelBuilder::EmitOutputPointer(unsigned kernel) {
  return EmitArgumentPointer(kernel, argumentMap.at(root).index, outputOffset);
}

// Address space 2 is OpenCL constant memory. The two zero indices turn the array into a pointer to
// its first 32-bit entry, so the length is not passed on and the builtin has to know how many
// entries to read.
Value *KernelBuilder::EmitTable(unsigned kernel, const char *name, ArrayRef<uint32_t> values) {
  Constant *init = ConstantDataArray::get(*context, values);
  GlobalVariable *table = GetOrCreateGlobal(modules[kernel], name, init->getType(), 2, init);
  Constant *zero = builder->getInt32(0);
  return ConstantExpr::getInBoundsGetElementPtr(table->getValueType(), table,
                                                ArrayRef<Constant *>{zero, zero});
}

// The signature is made from the arguments alone, so the width of each constant matters: getInt32
// and getInt64 declare different parameters. Calls to one name within a module should therefore
// agree in their argument types.
void KernelBuilder::CallDeviceBuiltin(unsigned kernel, const char *name, ArrayRef<Value *> args) {
  SmallVector<Type *, 16> types;
  for (Value *arg : args)
    types.push_back(arg->getType());
  FunctionCallee callee = modules[kernel]->getOrInsertFunction(
      name, FunctionType::get(builder->getVoidTy(), types, false));
  builder->CreateCall(callee, args);
}

// Returns false when no body was emitted, either because the kind has none or because a step such
// as EmitPooling failed. The kinds listed here have to stay in line with CheckNodeKernel.
bool KernelBuilder::EmitNodeKernel(unsigned kernel) {
  switch (root->kind) {
  case UOP_COPY: EmitStridedCopy(kernel); return true;
  case UOP_POOLING: return EmitPooling(kernel);
  case UOP_CONVOLUTION: EmitColumnExpansion(kernel); return true;
  case UOP_LRN_SCALE: EmitLrnScale(kernel); return true;
  case UOP_JOIN: EmitJoin(kernel); return true;
  case UOP_WINOGRAD_VTRANSFORM: EmitWinogradVTransform(kernel); return true;
  case UOP_WINOGRAD_ATRANSFORM: EmitWinogradATransform(kernel); return true;
  case UOP_FFT: EmitTiledFft(kernel); return true;
  case UOP_IFFT: EmitTiledIfft(kernel); return true;
  case UOP_BINARY:
  case UOP_FMMA:
    // Other binary roots share this kind but have no body here. Only a UOP_FMMA root has an addend
    // to pass as third input.
    if (!IsMatrixProduct(root))
      return false;
    EmitMatMulStore(root->inputs[0], root->inputs[1],
                    root->kind == UOP_FMMA ? root->inputs[2] : nullptr, kernel);
    return true;
  default: return false;
  }
}

void KernelBuilder::EmitStridedCopy(unsigned kernel) {
  Function *linear = DeclareFunction("_Z20get_global_linear_id", builder->getInt32Ty(), {});
  // One work item copies one element, and its linear id is the element's position in the output.
  // It is kept in elementIndex, and the matching input position in loopIndex.
  elementIndex = builder->CreateCall(linear);
  const TensorLayout &out = root->layout, &in = root->inputs[0]->layout;
  const CopyParams &copy = root->params.copy;
  // Coordinates over the root's extents, last dimension fastest.
  Value *rest = elementIndex;
  Value *source = builder->getInt32(0);
  for (int d = out.ndims - 1; d >= 0; --d) {
    Value *extent = builder->getInt32(uint32_t(out.dims[d].size));
    // Peels coordinates off the linear id, last dimension first. With extents {2, 3}, id 5 gives 5
    // % 3 = 2 and then 5 / 3 = 1; the leading dimension takes what is left without a remainder.
    Value *c = d > 0 ? builder->CreateURem(rest, extent) : rest;
    if (d > 0)
      rest = builder->CreateUDiv(rest, extent);
    // Maps the coordinate to the input as start + step * c, then weighs it by the input's stride.
    // Coordinates (1, 2) with start {1, 0}, step {1, 2} and input strides {8, 1} give 2 * 8 + 4 *
    // 1 = 20.
    Value *at = builder->CreateAdd(builder->getInt32(uint32_t(copy.start[d])),
                                   builder->CreateMul(builder->getInt32(uint32_t(copy.step[d])), c));
    source = builder->CreateAdd(source,
                                builder->CreateMul(at, builder->getInt32(uint32_t(in.dims[d].stride))));
  }
  loopIndex = source;
  Value *input = ParameterOf(kernel, root->inputs[0]);
  Type *elem = input->getType()->getNonOpaquePointerElementType();
  Value *value = builder->CreateLoad(elem, builder->CreateGEP(elem, input, source));
  // The output is written densely by linear id; the root's own strides are not consulted.
  builder->CreateStore(value, builder->CreateGEP(elem, EmitOutputPointer(kernel), elementIndex));
}

bool KernelBuilder::EmitPooling(unsigned kernel) {
  static const char *const names[] = {"__TSL_MaxPoolTensor", nullptr, "__TSL_AvgPoolTensor",
                                      "__TSL_MinPoolTensor"};
  const UopNode *in0 = root->inputs[0];
  const int n = in0->layout.ndims;
  const PoolingParams &p = root->params.pooling;
  const int32_t type = root->layout.type;
  const uint32_t hin = uint32_t(in0->layout.dims[n - 2].size), win = uint32_t(in0->layout.dims[n - 1].size);
  const uint32_t channels = n > 2 ? uint32_t(in0->layout.dims[1].size) : 1;
  const uint32_t hout = uint32_t(root->layout.dims[n - 2].size), wout = uint32_t(root->layout.dims[n - 1].size);
  Type *elem = LlvmTypeForDataType(*context, type);
  Type *i32 = builder->getInt32Ty();
  Type *pointer = PointerType::get(elem, 1);
  Type *table = PointerType::get(i32, 2);
  const bool isUnsigned = IsUnsigned(type);
  // These fifteen types are in the order of the fifteen values in args below, so the two lists
  // must be changed together.
  const BuiltinParam params[15] = {
      {pointer, !isUnsigned}, {pointer, !isUnsigned}, {table, true}, {table, true}, {table, true},
      {table, true},          {table, true},          {i32, true},   {i32, true},   {i32, true},
      {i32, true},            {i32, true},            {i32, true},   {elem, true},  {elem, true}};
  Function *pool = GetOrInsertBuiltin(modules[kernel], names[p.op], params, 15, nullptr);
  if (!pool)
    return false; // the name is taken at another type
  Function *linear = DeclareFunction("_Z20get_global_linear_id", i32, {});
  // Number of elements under the window, 9 for 3 x 3, passed as a constant of the element type so
  // that the builtin needs no conversion.
  const uint64_t window = p.window[n - 2] * p.window[n - 1];
  Constant *windowValue = elem->isIntegerTy()
                              ? ConstantInt::get(elem, window)
                              : ConstantFP::get(elem, double(int64_t(window)));
  // The stride tables are products of extents, not the layouts' own strides, so both tensors are
  // taken as dense. A rank 4 input with 3 channels of 8 x 8 gives {192, 64, 8, 1}.
  Value *args[15] = {
      ParameterOf(kernel, in0),
      EmitOutputPointer(kernel),
      EmitTable(kernel, "puiPoolingSizes", {uint32_t(p.window[n - 2]), uint32_t(p.window[n - 1])}),
      EmitTable(kernel, "puiPoolingStrides", {uint32_t(p.stride[n - 2]), uint32_t(p.stride[n - 1])}),
      EmitTable(kernel, "puiPoolingPadding", {uint32_t(p.pad[n - 2]), uint32_t(p.pad[n - 1])}),
      EmitTable(kernel, "puiInputStrides", {channels * hin * win, hin * win, win, 1}),
      EmitTable(kernel, "puiOutputStrides", {channels * hout * wout, hout * wout, wout, 1}),
      builder->getInt32(hin),
      builder->getInt32(win),
      builder->getInt32(channels),
      builder->getInt32(hout),
      builder->getInt32(wout),
      builder->CreateCall(linear),
      PoolingStartValue(*context, type, p.op),
      windowValue};
  builder->CreateCall(pool, args);
  return true;
}

void KernelBuilder::EmitColumnExpansion(unsigned kernel) {
  const UopNode *in0 = root->inputs[0];
  const ConvParams &conv = root->params.conv;
  const TensorLayout &in = in0->layout;
  const uint32_t kh = uint32_t(conv.filterDims[2]), kw = uint32_t(conv.filterDims[3]);
  const uint32_t h = uint32_t(in.dims[2].size), w = uint32_t(in.dims[3].size);
  const uint32_t sh = uint32_t(conv.stride[0]), sw = uint32_t(conv.stride[1]);
  const uint32_t ph = uint32_t(conv.pad[0]), pw = uint32_t(conv.pad[1]);
  // Filter positions along each side: w = 5, pw = 1, kw = 3 and sw = 2 give (5 + 2 - 3) / 2 + 1 =
  // 3. A stride of 0 yields 0 instead of a division by zero. The subtraction is unsigned, so the
  // filter must fit into the padded input.
  const uint32_t ow = sw ? (w + 2 * pw - kw) / sw + 1 : 0, oh = sh ? (h + 2 * ph - kh) / sh + 1 : 0;
  const ConvolutionSizes sizes = GetConvolutionSizes(root);
  const uint32_t positions = ow * oh;
  const bool aligned =
      TakesAlignedColumns(root->layout.type, sizes.positions, sizes.columnLength);
  std::vector<uint32_t> extents, strides;
  for (int d = 0; d < 4; ++d) {
    extents.push_back(uint32_t(ExtentOr1(in, d)));
    strides.push_back(uint32_t(StrideOr1(in, d)));
  }
  // Both builtins take the same arguments, so only the name depends on aligned. The padded row
  // length is always above the number of positions: 9 becomes 32, 100 becomes 128, and 96 also
  // becomes 128, a whole block more.
  CallDeviceBuiltin(kernel, aligned ? "__TSL_Tensor2AlignedColVectors" : "__TSL_Tensor2ColVectors",
                    {ParameterOf(kernel, in0), EmitTable(kernel, "In1Sizes", extents),
                     EmitTable(kernel, "In1Strides", strides), builder->getInt32(kw),
                     builder->getInt32(kh), builder->getInt32(ow), builder->getInt32(oh),
                     builder->getInt32(sw), builder->getInt32(sh), builder->getInt32(pw),
                     builder->getInt32(ph), builder->getInt32(positions),
                     builder->getInt32(positions / 32 * 32 + 32), EmitOutputPointer(kernel)});
}

void KernelBuilder::EmitLrnScale(unsigned kernel) {
  const TensorLayout &out = root->layout;
  Type *elem = LlvmTypeForDataType(*context, out.type);
  auto extent = [&](int d) { return ConstantInt::get(indexType, ExtentOr1(out, d)); };
  // Divided once here rather than in each work item: alpha 0.0001 over size 5 is passed as
  // 0.00002. The size must not be 0.
  const float alphaOverSize = root->params.lrn.alpha / float(root->params.lrn.size);
  // Extents go in from the last dimension to the first, the reverse of the tables used by the
  // other emitters.
  CallDeviceBuiltin(kernel, "__TSL_LRN_Compute_Scaled_Values",
                    {EmitOutputPointer(kernel), ParameterOf(kernel, root->inputs[0]), extent(3),
                     extent(2), extent(1), extent(0),
                     ConstantInt::get(indexType, root->params.lrn.size),
                     ConstantFP::get(elem, double(alphaOverSize)), ConstantFP::get(elem, 1.0)});
}

void KernelBuilder::EmitJoin(unsigned kernel) {
  const UopNode *a = root->inputs[0], *b = root->inputs[1];
  const int axis = root->params.join.axis;
  const int32_t na = int32_t(a->layout.dims[axis].size), nb = int32_t(b->layout.dims[axis].size);
  const int32_t off = int32_t(root->params.join.joinOffset);
  const int32_t s = int32_t(root->params.join.joinStride);
  int32_t length = 0;
  const int32_t k = JoinSliceCount(root, &length);
  // The stride is tested first, so the three other names apply only when it is 0. With na = 4,
  // offset 4 appends, 0 prepends and 2 inserts in the middle; if na is 0 as well as the offset,
  // append wins.
  const char *name = s != 0      ? "__TSL_TensorJoin"
                     : off == na ? "__TSL_TensorJoinAppend"
                     : off == 0  ? "__TSL_TensorJoinPrepend"
                                 : "__TSL_TensorJoinStride0";
  auto strides = [](const TensorLayout &layout) {
    std::vector<uint32_t> values;
    for (int d = 0; d < 4; ++d)
      values.push_back(uint32_t(StrideOr1(layout, d)));
    return values;
  };
  // The first part's extents with the axis replaced by the length from JoinSliceCount: a 2 x 10
  // part joined on axis 1 with length 3 gives {2, 3} followed by the fill for missing dimensions.
  // Off the axis the second part is not looked at, so it has to match the first.
  std::vector<uint32_t> index;
  for (int d = 0; d < 4; ++d)
    index.push_back(d == axis ? uint32_t(length) : uint32_t(ExtentOr1(a->layout, d)));
  CallDeviceBuiltin(kernel, name,
                    {ParameterOf(kernel, a), ParameterOf(kernel, b),
                     EmitTable(kernel, "In1Strides", strides(a->layout)),
                     EmitTable(kernel, "In2Strides", strides(b->layout)),
                     EmitTable(kernel, "OutStrides", strides(root->layout)),
                     EmitTable(kernel, "IndexDim", index), builder->getInt32(na),
                     builder->getInt32(nb), builder->getInt32(axis), builder->getInt32(off),
                     builder->getInt32(s), builder->getInt32(k), EmitOutputPointer(kernel)});
}

// Counts tiles along one side at two output positions per tile: extent 224 with pad 1 and a filter
// of 3 has 224 positions and so 112 tiles. The casts make the sum signed, so a filter larger than
// the padded input does not wrap to a huge count.
int32_t WinogradTiles(uint64_t extent, uint64_t pad, uint64_t kernelExtent) {
  return (int32_t(extent) + 2 * int32_t(pad) - int32_t(kernelExtent) + 1) / 2;
}

void KernelBuilder::EmitWinogradVTransform(unsigned kernel) {
  const UopNode *in0 = root->inputs[0];
  const TensorLayout &in = in0->layout;
  const ConvParams &conv = root->params.conv;
  // Index 1 of pad belongs to the width and index 0 to the height, while filterDims has them at 3
  // and 2. EmitWinogradATransform has to compute the same two counts, or it would read the product
  // with another tile grid.
  const int32_t tilesW = WinogradTiles(in.dims[3].size, conv.pad[1], conv.filterDims[3]);
  const int32_t tilesH = WinogradTiles(in.dims[2].size, conv.pad[0], conv.filterDims[2]);
  CallDeviceBuiltin(kernel, "__TSL_Tensor2WinoGradVTransform",
                    {ParameterOf(kernel, in0), builder->getInt32(uint32_t(in.dims[1].size)),
                     builder->getInt32(uint32_t(in.dims[2].size)),
                     builder->getInt32(uint32_t(in.dims[3].size)),
                     builder->getInt32(uint32_t(conv.pad[1])),
                     builder->getInt32(uint32_t(conv.pad[0])), builder->getInt32(4),
                     builder->getInt32(2), builder->getInt32(tilesW), builder->getInt32(tilesH),
                     EmitOutputPointer(kernel)});
}

void KernelBuilder::EmitWinogradATransform(unsigned kernel) {
  const UopNode *x = root->inputs[0];
  // The product no longer shows the image's size or padding, so the tile counts are worked out
  // again from the V transform's parameters and its input.
  const UopNode *v = WinogradVOperand(x);
  const TensorLayout &in = v->inputs[0]->layout;
  const ConvParams &conv = v->params.conv;
  const int32_t tilesW = WinogradTiles(in.dims[3].size, conv.pad[1], conv.filterDims[3]);
  const int32_t tilesH = WinogradTiles(in.dims[2].size, conv.pad[0], conv.filterDims[2]);
  CallDeviceBuiltin(kernel, "__TSL_Tensor2WinoGradATransform",
                    {ParameterOf(kernel, x), builder->getInt32(uint32_t(x->layout.dims[2].size)),
                     builder->getInt32(tilesW), builder->getInt32(tilesH),
                     builder->getInt32(uint32_t(x->layout.dims[1].size)),
                     EmitOutputPointer(kernel)});
}
