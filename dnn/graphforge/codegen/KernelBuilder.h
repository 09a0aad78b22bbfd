//===- KernelBuilder.h - Per-node kernel modules and bodies ----------------===//
//
// KernelBuilder compiles one materialised UopNode into one or two OpenCL
// kernels (a main kernel and, for a matrix product whose column count is 32 or
// more and not a multiple of 32, a stripe kernel), each in an LLVM module of its
// own inside the builder's own LLVMContext. It lives on the stack of the per-node
// compiler for one node:
//
//   KernelBuilder kb;
//   int status = kb.SetupModules(node, device, outputOffset);  // modules built
//   if (status != 0) ...                    // nothing to build for this node
//   kb.ExportArguments(&nodes, &used, &offsets, &count);  // output entry last
//   ... kb.fusedNodes, kb.kernelCount, kb.globalSize[i], kb.localSize[i] ...
//   kb.modules[i]->setModuleIdentifier("<kernelIndex> Main");
//   WriteModuleBitcode(kb, i, &bytes, &size);   // 0 for a verified module; free(bytes)
//
// The kernels are SPIR kernels: triple "vbk64" (or "vbk" on a 32-bit device), a
// function " " (or "opt_kernel" after unread parameters were dropped) with one
// global pointer parameter per argument node and the output last, described by
// the "opencl.kernels" tuple and "opencl.ocl.version". Device builtins are
// declared, never defined, and the device compiler supplies them; the few the
// compiler writes itself are filled in by MaterializeBuiltins.
//
//===----------------------------------------------------------------------===//
#ifndef GRAPHFORGE_KERNELBUILDER_H
#define GRAPHFORGE_KERNELBUILDER_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include <CL/cl.h>

#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>

#include "model/UopNode.h"

/// Status of SetupModules for a node whose kernel this compiler does not write
/// (half-precision and complex products of 32 columns or more, FFT forms other
/// than f32 ones, pooling beyond the last two dimensions, L2 or complex pooling, roots without a body such as softmax; fused operators or
/// element types without a defined element-wise form; tensors beyond the reach
/// of 32-bit element indices).
constexpr int KERNEL_STATUS_UNSUPPORTED = CL_INVALID_OPERATION; // -59

/// One kernel argument of the node being compiled.
struct ArgumentSlot {
  uint64_t offset = 0; ///< element offset of the producer's result in an in-place join
  uint32_t index = 0;  ///< IR parameter index, dense from 0 in registration order
  bool used = true;    ///< cleared when a kernel of the node leaves it unread
};

/// The IR element type of a ksxtenraDataType code; nullptr above 9.
llvm::Type *LlvmTypeForDataType(llvm::LLVMContext &context, int32_t type);

/// The kernel_arg_type text of a parameter type ("float*", "int*", ...).
std::string KernelArgTypeName(llvm::Type *type);

/// {MDString name, i32 s0, i32 s1, i32 s2}; each size truncated to 32 bits.
llvm::MDTuple *MakeDimsMetadata(llvm::LLVMContext &context, const char *name,
                                const uint64_t sizes[3]);

/// The module's global of that name, else a new link-once global (constant
/// exactly in address space 2).
llvm::GlobalVariable *GetOrCreateGlobal(llvm::Module *module, const std::string &name,
                                        llvm::Type *type, unsigned addressSpace,
                                        llvm::Constant *initialiser);

/// The value a pooling of `op` (0 max, 3 min, 2 average) folds its window
/// from: for max the lowest value of the type, for min the highest, 0 for
/// average. nullptr for a type without IR form.
llvm::Constant *PoolingStartValue(llvm::LLVMContext &context, int32_t type, int32_t op);

/// The k of a join that is not realised in place (slices of the second operand
/// interleaved), and through `extentOnAxis` the extent its work size covers on
/// the join's axis (signed 32-bit arithmetic).
int32_t JoinSliceCount(const UopNode *join, int32_t *extentOnAxis);

/// The extent of dimension d, 1 past the layout's dimensions.
inline uint64_t ExtentOr1(const TensorLayout &layout, int d) {
  return d < layout.ndims ? layout.dims[d].size : 1;
}

/// Whether a ksxtenraDataType code is one of the complex types.
inline bool IsComplex(int32_t type) { return type == DT_CMPLX_F16 || type == DT_CMPLX_F32; }

/// Tiles of the F(2x2, 3x3) transform along one side (signed 32-bit).
int32_t WinogradTiles(uint64_t extent, uint64_t pad, uint64_t kernelExtent);

/// Parameter i of an IR function.
llvm::Argument *FunctionArgument(llvm::Function *function, unsigned i);

/// How many operands the fused walks follow for the node's kind (0 for inputs
/// and fixed data); -1 for a kind that the fused body does not reach into.
int FusedOperandCount(const UopNode *node);

/// Whether an fft or ifft root has a kernel: f32 image data (cmplx_f32
/// spectra), square 7x7 or 11x11 tiles and the lowering's tables.
bool TiledFftRootSupported(const UopNode *root);

/// Removes trivially dead instructions of the function until none is left.
void EraseDeadInstructions(llvm::Function *function);

/// A binary matmul, or a fused multiply-add of a product and its addend.
bool IsMatrixProduct(const UopNode *node);

/// Which device steps compute a matrix product of an element type. Every
/// decision by element type goes through here.
enum class ProductForm {
  Unsupported, ///< no kernel (the product fails with KERNEL_STATUS_UNSUPPORTED)
  Real,        ///< the 32-column steps, stripes, stores and matrix-vector products
  Complex,     ///< stripes and matrix-vector products only (fewer than 32 columns)
};
ProductForm ProductFormOf(int32_t type);

/// Global and local work sizes of the main (stripe false) or stripe kernel of
/// `batch` products of `rows` by `columns`. The matrix-vector form spreads its
/// rows over at least 32 work items per compute unit of the device (32 items
/// with a null device).
void ComputeMatrixWorkSizes(uint64_t batch, uint64_t rows, uint64_t columns, cl_device_id device,
                            uint64_t global[3], uint64_t local[3], bool stripe);

class KernelBuilder {
public:
  /// Frees the modules and the LLVM context of the last SetupModules (the
  /// builder stays usable), so that a compilation waiting for its producers
  /// holds no IR while they compile.
  void DiscardModules() { ResetState(); }
  using NodeVisitor = void (KernelBuilder::*)(UopNode *node, unsigned kernel);
  using VisitedSet = std::set<const UopNode *>;

  KernelBuilder();
  ~KernelBuilder();
  KernelBuilder(const KernelBuilder &) = delete;
  KernelBuilder &operator=(const KernelBuilder &) = delete;

  /// Builds every module and kernel function of the node. Returns 0, or
  /// KERNEL_STATUS_UNSUPPORTED (no module is left then), or the OpenCL error of
  /// the device's address-bits query. With a null device no query is made and
  /// the preset `addressBits` (64 unless changed) is used.
  int SetupModules(UopNode *root, cl_device_id device, uint64_t outputOffset);

  /// The argument nodes, their used flags and offsets in parameter order, the
  /// output (root) entry last. *nodes is a malloc block (free it); *used and
  /// *offsets are new[] arrays (delete[] them). False when memory runs out, with
  /// nothing allocated.
  bool ExportArguments(UopNode ***nodes, bool **used, uint64_t **offsets,
                       uint32_t *count) const;

  // --- Argument registration ---------------------------------------------
  ArgumentSlot &RegisterArgument(UopNode *node);
  void AddArgument(UopNode *node);
  void CollectArguments();
  void CollectArgumentCallback(UopNode *node, unsigned kernel);
  void FinalizeArguments(unsigned kernel);

  // --- Bodies --------------------------------------------------------------
  void BuildKernelBody(unsigned kernel);
  void VisitFusedNodes(VisitedSet &visited, NodeVisitor callback, unsigned kernel);
  bool CanFuse(UopNode *node);
  void CollectFusedInputs(UopNode *node, unsigned kernel);
  void EmitFusedNode(UopNode *node, unsigned kernel);
  void EmitMainLoop(unsigned kernel);
  llvm::Value *EmitUnary(int32_t op, llvm::Value *x);
  llvm::Value *EmitFloatBinary(int32_t op, llvm::Value *a, llvm::Value *b);
  void EmitJoinSelect(UopNode *join, unsigned kernel);
  void AddJoinParts(UopNode *join);
  void AddJoinPart(UopNode *join, UopNode *part, uint64_t first);
  /// Whether a fixed node is a folded broadcast that holds one value per result
  /// row of the kernel's matrix product (never without a product).
  bool IsRowBroadcast(const UopNode *node) const;

  // --- Bodies of roots that do not fuse -------------------------------------
  /// False when the root's kind has no body (the kernel would only return).
  bool EmitNodeKernel(unsigned kernel);
  void EmitStridedCopy(unsigned kernel);
  bool EmitPooling(unsigned kernel); ///< false when its builtin cannot be declared
  void EmitColumnExpansion(unsigned kernel);
  void EmitLrnScale(unsigned kernel);
  void EmitJoin(unsigned kernel);
  void EmitWinogradVTransform(unsigned kernel);
  void EmitWinogradATransform(unsigned kernel);
  void EmitTiledFft(unsigned kernel);
  void EmitTiledIfft(unsigned kernel);
  llvm::Value *ParameterOf(unsigned kernel, const UopNode *node);
  llvm::Value *EmitOutputPointer(unsigned kernel);
  /// A constant i32 table of the module, passed as its first element's address.
  llvm::Value *EmitTable(unsigned kernel, const char *name, llvm::ArrayRef<uint32_t> values);
  /// A call of a device builtin declared under its plain name at the
  /// arguments' types, returning void.
  void CallDeviceBuiltin(unsigned kernel, const char *name, llvm::ArrayRef<llvm::Value *> args);

  // --- Matrix products --------------------------------------------------------
  /// A private array of `count` elements of `type`: the addend's row for rows
  /// below matrixRows (zeros past them), or zeros without addend.
  llvm::Value *EmitInitCache(const UopNode *addend, llvm::Type *type, unsigned kernel,
                             uint32_t count);
  /// The work item's 32 results of a main kernel, in a private array.
  llvm::Value *EmitMatMulParts(const UopNode *a, const UopNode *b, const UopNode *addend,
                               unsigned kernel);
  /// The work item's N mod 32 results of a stripe kernel, in a private array.
  llvm::Value *EmitMatMulStripe(const UopNode *a, const UopNode *b, const UopNode *addend,
                                unsigned kernel);
  /// The whole body of a kernel whose root is a matrix product.
  void EmitMatMulStore(const UopNode *a, const UopNode *b, const UopNode *addend, unsigned kernel);

  // --- Index operations (i32 arithmetic) -----------------------------------
  llvm::Value *EmitGlobalId(unsigned dimension);
  llvm::Value *EmitWorkItemIndex(unsigned kernel);
  llvm::Value *EmitRangeCheck(unsigned kernel);
  llvm::Value *EmitArgumentPointer(unsigned kernel, unsigned parameter, uint64_t offset);
  llvm::Value *EmitStridedIndex(llvm::Value *index);
  llvm::Value *EmitTransposeIndex(llvm::Value *index);
  llvm::Value *EmitRowOffset(llvm::Value *pointer, const TensorLayout &layout, llvm::Value *z);

  // --- State (read by the per-node compiler and the body writers) -----------
  UopNode *root = nullptr;
  UopNode *matrixNode = nullptr;
  llvm::LLVMContext *context = nullptr; ///< owned; destroyed last
  llvm::Module *modules[2] = {nullptr, nullptr}; ///< owned, first kernelCount
  int32_t isStripe[2] = {0, 0};
  uint32_t kernelCount = 0;
  uint64_t localSize[2][3] = {};
  uint64_t globalSize[2][3] = {};
  uint64_t batchCount = 0;
  uint64_t matrixRows = 0;
  uint64_t matrixColumns = 0;
  uint64_t expansionPositions = 0;
  llvm::IRBuilder<> *builder = nullptr; ///< owned
  cl_device_id device = nullptr;
  uint64_t outputOffset = 0;
  llvm::Function *functions[2] = {nullptr, nullptr};
  llvm::Value *linearId = nullptr;
  llvm::Value *elementIndex = nullptr;
  llvm::Value *loopIndex = nullptr;
  uint32_t width[2] = {1, 1};
  uint32_t blockWidth = 32;
  uint32_t addressBits = 64;
  llvm::IntegerType *indexType = nullptr;
  std::map<const UopNode *, llvm::Value *> valueMap;
  std::map<const UopNode *, llvm::Value *> pointerMap;
  std::map<const UopNode *, ArgumentSlot> argumentMap;
  llvm::SmallVector<UopNode *, 8> fusedNodes;
  llvm::SmallVector<llvm::Type *, 8> argumentTypes;
  llvm::SmallVector<llvm::Metadata *, 8> argAddrSpaces;  ///< "kernel_arg_addr_space"
  llvm::SmallVector<llvm::Metadata *, 8> argAccessQuals; ///< "kernel_arg_access_qual"
  llvm::SmallVector<llvm::Metadata *, 8> argTypes;       ///< "kernel_arg_type"
  llvm::SmallVector<llvm::Metadata *, 8> argBaseTypes;   ///< "kernel_arg_base_type"
  llvm::SmallVector<llvm::Metadata *, 8> argTypeQuals;   ///< "kernel_arg_type_qual"
  llvm::SmallVector<llvm::Metadata *, 8> argNames;       ///< "kernel_arg_name"

private:
  void ResetState();
  void ReleaseModules();
  void StartMetadataLists();
  void ComputeWorkSizes(unsigned kernel);
  void AddKernelMetadata(unsigned kernel);
  bool CheckSupported();
  bool CheckNodeKernel() const;
  bool CheckFusedNode(const UopNode *node) const;
  /// `product` is matrixNode, batchCount already counted from its first operand.
  bool CheckMatrixProduct(const UopNode *product) const;
  llvm::Value *EmitOperandRows(const UopNode *operand, unsigned kernel);
  llvm::Value *EmitWorkGroupArray(unsigned kernel, const char *name, llvm::Type *element,
                                  uint64_t count);
  llvm::Value *ValueOf(const UopNode *node);
  llvm::Value *LoadAt(const UopNode *node, llvm::Value *pointer, llvm::Value *index);
  void LoadOnce(const UopNode *node, llvm::Value *index);
  llvm::Type *ElementType(const UopNode *node);
  llvm::Function *DeclareFunction(const char *name, llvm::Type *result,
                                  llvm::ArrayRef<llvm::Type *> params);
  llvm::Value *CallUnaryBuiltin(const char *name, llvm::ArrayRef<llvm::Value *> args);

  bool emitFailed = false; ///< a fused node produced no value
};

/// Serialises module `kernel` of the builder as bitcode into a fresh malloc
/// block of exactly *size bytes (the caller frees it). The module is verified
/// first: the device compiler must never see IR this compiler got wrong. Returns
/// 0; KERNEL_STATUS_UNSUPPORTED for a module that fails verification (the
/// verifier's text goes to *invalidReason when given); CL_INVALID_VALUE for a
/// kernel the builder does not have; CL_OUT_OF_HOST_MEMORY. Nothing is written
/// unless it returns 0.
int WriteModuleBitcode(const KernelBuilder &kb, unsigned kernel, uint8_t **bytes, size_t *size,
                       std::string *invalidReason = nullptr);

#endif // GRAPHFORGE_KERNELBUILDER_H
