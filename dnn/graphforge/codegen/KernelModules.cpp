//===- KernelModules.cpp - Kernel modules, functions and metadata ----------===//
//
// One node becomes one or two SPIR kernel modules: a main kernel and, for a
// matrix product whose column count is 32 or more and not a multiple of 32, a
// stripe kernel for the remaining columns. Both share the parameter list: one
// global pointer per argument node, the node's own output last.
//
//===----------------------------------------------------------------------===//

#include "codegen/KernelBuilder.h"

#include <algorithm>

#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Metadata.h>

#include "fusion/MatMulFusion.h"
#include "fusion/Materialization.h"

using namespace llvm;

namespace {

// Turns one root node into LLVM modules ready for the device compiler. SetupModules drives the
// work: it clears the old state, settles the pointer width, gathers the arguments and decides how
// many kernels the node needs. For each kernel it then creates a module, has the body written,
// computes the work sizes and attaches the metadata, in that order, as the metadata records the
// sizes. The context, builder, modules and per-kernel arrays are members shared by these steps,
// and the modules must be deleted before their context.
const char kDataLayout64[] = "e-p:64:64:64-a:0:32-i1:8:8-i8:8:8-i16:16:16-i32:32:32-i64:64:64-"
                             "f16:16:16-f32:32:32-f64:64:64-n8:16:32:64";
// Differs from the 64-bit layout in the pointer width and in leaving 64 out of the native integer
// widths.
const char kDataLayout32[] = "e-p:32:32:32-a:0:32-i1:8:8-i8:8:8-i16:16:16-i32:32:32-i64:64:64-"
                             "f16:16:16-f32:32:32-f64:64:64-n8:16:32";

uint64_t ElementCountOf(const TensorLayout &layout) { return LayoutElementCount(layout); }

} // namespace

KernelBuilder::KernelBuilder() = default;

KernelBuilder::~KernelBuilder() {
  ReleaseModules();
  delete builder;
  delete context; // every IR object above lives in it
}

// Deleting a module also deletes its function, so the function pointer is only cleared. A slot
// that was never filled holds null, which delete accepts, so repeated calls are harmless.
void KernelBuilder::ReleaseModules() {
  for (unsigned i = 0; i < 2; ++i) {
    delete modules[i];
    modules[i] = nullptr;
    functions[i] = nullptr;
  }
  kernelCount = 0;
}

// Everything that points into the old context is dropped before that context is deleted; the maps
// and argument types would otherwise keep dangling pointers. addressBits is not touched here.
void KernelBuilder::ResetState() {
  ReleaseModules();
  valueMap.clear();
  pointerMap.clear();
  argumentMap.clear();
  fusedNodes.clear();
  argumentTypes.clear();
  delete builder;
  delete context;
  context = new LLVMContext();
  // Must come before the first pointer type is made: the index code and KernelArgTypeName read the
  // element type from the pointer type, which opaque pointers do not carry.
  context->setOpaquePointers(false);
  builder = new IRBuilder<>(*context);
  isStripe[0] = isStripe[1] = 0;
  for (unsigned i = 0; i < 2; ++i)
    for (unsigned d = 0; d < 3; ++d)
      localSize[i][d] = globalSize[i][d] = 0;
  width[0] = width[1] = 1;
  blockWidth = 32;
  batchCount = matrixRows = matrixColumns = expansionPositions = 0;
  linearId = elementIndex = loopIndex = nullptr;
  emitFailed = false;
}

// Operand 0 of each list is its name and the per-argument entries follow it. The strings belong to
// the current context, so this has to run after ResetState.
void KernelBuilder::StartMetadataLists() {
  const std::pair<SmallVector<Metadata *, 8> *, const char *> lists[] = {
      {&argAddrSpaces, "kernel_arg_addr_space"}, {&argAccessQuals, "kernel_arg_access_qual"},
      {&argTypes, "kernel_arg_type"},            {&argBaseTypes, "kernel_arg_base_type"},
      {&argTypeQuals, "kernel_arg_type_qual"},   {&argNames, "kernel_arg_name"}};
  for (const auto &list : lists) {
    list.first->clear();
    list.first->push_back(MDString::get(*context, list.second));
  }
}

// Returns CL_SUCCESS, the OpenCL error of the device query, or KERNEL_STATUS_UNSUPPORTED. On
// either failure kernelCount is 0 and no module is left. Without a device, addressBits keeps its
// earlier value.
int KernelBuilder::SetupModules(UopNode *node, cl_device_id clDevice, uint64_t offset) {
  ResetState();
  root = matrixNode = node;
  device = clDevice;
  outputOffset = offset;

  if (device) {
    cl_uint bits = 0;
    cl_int error = clGetDeviceInfo(device, CL_DEVICE_ADDRESS_BITS, sizeof(bits), &bits, nullptr);
    if (error != CL_SUCCESS)
      return error;
    addressBits = bits;
  }
  indexType = IntegerType::get(*context, addressBits == 32 ? 32 : 64);
  StartMetadataLists();

  // Arguments: the materialised nodes the kernel reads, then the root itself.
  const bool fused = CanFuseIntoConsumer(root);
  if (fused) {
    VisitedSet visited;
    VisitFusedNodes(visited, &KernelBuilder::CollectArgumentCallback, 0);
  } else {
    CollectArguments();
  }
  AddArgument(root);
  if (!CheckSupported())
    return KERNEL_STATUS_UNSUPPORTED;

  // Built only once the root has been added, because the argument types must be complete; both
  // kernels use this one type.
  FunctionType *kernelType = FunctionType::get(Type::getVoidTy(*context), argumentTypes, false);

  // The matrix product decides the split into main and stripe kernels.
  const uint64_t columns = matrixColumns;
  // A batchCount of zero means no matrix product, hence one kernel with the default width.
  // Otherwise 20 columns give a single stripe kernel of width 20, 64 give a single main kernel of
  // width 32, and 70 give a main kernel of width 32 plus a stripe of width 6, which
  // EmitWorkItemIndex starts at column 70 / 32 * 32 = 64.
  if (batchCount == 0) {
    kernelCount = 1;
  } else if (columns < blockWidth) {
    kernelCount = 1;
    isStripe[0] = 1;
    width[0] = uint32_t(columns);
  } else if (columns % blockWidth == 0) {
    kernelCount = 1;
    width[0] = blockWidth;
  } else {
    kernelCount = 2;
    width[0] = blockWidth;
    isStripe[1] = 1;
    width[1] = uint32_t(columns % blockWidth);
  }

  for (unsigned i = 0; i < kernelCount; ++i) {
    modules[i] = new Module(isStripe[i] ? "  stripe" : "  main", *context);
    modules[i]->setTargetTriple(addressBits == 32 ? "vbk" : "vbk64");
    modules[i]->setDataLayout(addressBits == 64 ? kDataLayout64 : kDataLayout32);
    functions[i] = Function::Create(kernelType, GlobalValue::ExternalLinkage, " ", modules[i]);

    BuildKernelBody(i);
    // A failure in the second kernel discards the finished first one too, so callers never see
    // half a node.
    if (emitFailed) {
      ReleaseModules();
      return KERNEL_STATUS_UNSUPPORTED;
    }
    ComputeWorkSizes(i);
    AddKernelMetadata(i);
    // The cached values belong to the function just finished; the next kernel lives in another
    // module and must not refer to them.
    valueMap.clear();
    pointerMap.clear();
  }
  return CL_SUCCESS;
}

// Cases that return set their own local size; those that break set only global[0] and share the
// one-dimensional ending below.
void KernelBuilder::ComputeWorkSizes(unsigned kernel) {
  const UopNode *x = matrixNode;
  uint64_t *global = globalSize[kernel];
  uint64_t *local = localSize[kernel];
  const TensorLayout &in0 = x->inputs[0] ? x->inputs[0]->layout : x->layout;
  if (IsMatrixProduct(x)) {
    ComputeMatrixWorkSizes(batchCount, matrixRows, matrixColumns, device, global, local,
                           isStripe[kernel] != 0);
    return;
  }
  switch (x->kind) {
  case UOP_JOIN:
    if (x->IsInPlaceJoin()) {
      global[0] = ElementCountOf(x->layout);
    } else {
      // The join axis counts slices instead of elements: extents 2, 6, 4, 4 joined on axis 1 with
      // a length of 3 give 2 * 3 * 4 * 4 = 96 work-items.
      int32_t length = 0;
      JoinSliceCount(x, &length);
      global[0] = 1;
      for (int d = 0; d < 4; ++d)
        global[0] *= d == x->params.join.axis ? uint64_t(int64_t(length)) : ExtentOr1(in0, d);
    }
    break;
  case UOP_CONVOLUTION:
    global[0] = x->layout.dims[1].size / in0.dims[0].size;
    global[1] = x->params.conv.filterDims[1] * x->params.conv.filterDims[2] *
                x->params.conv.filterDims[3];
    global[2] = in0.dims[0].size;
    local[0] = 32;
    local[1] = local[2] = 1;
    return;
  case UOP_LRN_SCALE:
    // Dimension 1 is left out, so the range does not grow with its extent.
    global[0] = ExtentOr1(x->layout, 0) * ExtentOr1(x->layout, 2) * ExtentOr1(x->layout, 3);
    break;
  case UOP_WINOGRAD_VTRANSFORM: {
    const ConvParams &conv = x->params.conv;
    const int32_t tilesH = WinogradTiles(in0.dims[2].size, conv.pad[0], conv.filterDims[2]);
    const int32_t tilesW = WinogradTiles(in0.dims[3].size, conv.pad[1], conv.filterDims[3]);
    global[0] = uint64_t(int64_t(tilesH * tilesW)) * in0.dims[1].size;
    global[1] = global[2] = 1;
    local[0] = local[1] = local[2] = 1;
    return;
  }
  case UOP_WINOGRAD_ATRANSFORM:
    global[0] = in0.dims[1].size * in0.dims[2].size;
    global[1] = global[2] = 1;
    local[0] = local[1] = local[2] = 1;
    return;
  case UOP_FFT:
  case UOP_IFFT: {
    // Planes along dimension 2. 11x11: eleven work-items share a tile, one or
    // two planes per work-group; 7x7: one work-item per tile.
    const uint64_t planes = x->layout.dims[1].size;
    const uint32_t tile = x->kind == UOP_FFT ? x->params.fft.tileW : x->params.ifft.tileW;
    if (tile == 11) {
      global[0] = 11, global[1] = 16, global[2] = planes;
      // The local size has to divide the global one: 6 planes go in pairs, 5 planes one at a time.
      local[0] = 11, local[1] = 1, local[2] = planes % 2 ? 1 : 2;
    } else if (tile == 7) {
      global[0] = 3, global[1] = 3, global[2] = planes;
      local[0] = 1, local[1] = 1, local[2] = std::min<uint64_t>(planes, 32);
    }
    return;
  }
  case UOP_BROADCAST:
    // Counts the operand's elements, not the larger result's, to match the index that
    // EmitStridedIndex takes.
    global[0] = ExtentOr1(in0, 0) * ExtentOr1(in0, 1) * ExtentOr1(in0, 2) * ExtentOr1(in0, 3);
    break;
  case UOP_INPUT:
  case UOP_FIXED:
  case UOP_COPY:
  case UOP_UNARY:
  case UOP_BINARY:
  case UOP_POOLING:
  case UOP_LRN_OUTPUT:
  case UOP_RESHAPE:
  case UOP_CAST:
  case UOP_TRANSPOSE: {
    uint64_t count = ElementCountOf(x->layout);
    if (CanFuseIntoConsumer(x))
      count = (count + width[kernel] - 1) / width[kernel];
    global[0] = count;
    break;
  }
  default:
    return; // no kernel of this compiler has such a root
  }
  global[1] = global[2] = 1;
  local[0] = 32;
  local[1] = local[2] = 1;
}

// Needs the final sizes from ComputeWorkSizes and uses up the argument lists, so it runs once per
// kernel, after the body.
void KernelBuilder::AddKernelMetadata(unsigned kernel) {
  Module *module = modules[kernel];
  Metadata *tuple[] = {
      ValueAsMetadata::get(functions[kernel]),
      MDNode::get(*context, argAddrSpaces),
      MDNode::get(*context, argAccessQuals),
      MDNode::get(*context, argTypes),
      MDNode::get(*context, argBaseTypes),
      MDNode::get(*context, argTypeQuals),
      MDNode::get(*context, argNames),
      MakeDimsMetadata(*context, "reqd_work_group_size", localSize[kernel]),
      MakeDimsMetadata(*context, "reqd_global_work_group_size", globalSize[kernel]),
  };
  module->getOrInsertNamedMetadata("opencl.kernels")->addOperand(MDNode::get(*context, tuple));
  Metadata *version[] = {MDString::get(*context, "2.0")};
  module->getOrInsertNamedMetadata("opencl.ocl.version")->addOperand(MDNode::get(*context, version));
  // Back to just their names for the next kernel of the node.
  for (auto *list : {&argAddrSpaces, &argAccessQuals, &argTypes, &argBaseTypes, &argTypeQuals,
                     &argNames})
    list->resize(1);
}
