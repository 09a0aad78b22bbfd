//===- BuiltinBuilder.h - Filling one builtin function with a body ---------===//
//
// The kernel IR library is the small language the compiler's own device
// builtins are written in. A generator derives from BuiltinBuilder (or
// OpenCLBuiltinBuilder), is given one declared function and writes its body in
// Generate with the control-flow, call and variable operations below and the
// values and operators of ir/KernelValues.h. Its table entry constructs it,
// calls Generate, then Finish, then destroys it.
//
// The builder always appends at the end of its current block. Scopes nest:
//
//   Variable i = IntVariable("i");
//   i = 0;
//   BeginFor(i, n, 1, "L0");          // blocks L0Entry, L0Body, L0Increment, L0Exit
//     BeginIf(x[i] < 0.0f);           // blocks IfBranch, ElseBranch, IfExit
//       y[i] = -x[i];
//     Else();
//       y[i] = x[i];
//     EndIf();
//   EndFor();
//   Return();                          // every path ends in a return
//
// The loop is tested at the top; the caller gives the counter its first value.
// Generated bodies name their blocks this way, so the names show in dumps.
//
// A declaration the body needs that clashes with a function of the same name at
// another type cannot be called; the builder then marks itself failed, carries
// on with undefined values of the expected types, and the caller discards the
// body (Failed()).
//
//===----------------------------------------------------------------------===//
#ifndef GRAPHFORGE_BUILTINBUILDER_H
#define GRAPHFORGE_BUILTINBUILDER_H

#include <cstdint>
#include <utility>
#include <vector>

#include <llvm/ADT/ArrayRef.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/ADT/StringRef.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Intrinsics.h>

#include "ir/KernelValues.h"

/// The one argument of every generator entry. The compiler passes the function
/// with every other field zero, so generated builtins carry no fast-math flags.
struct BuiltinBuildOptions {
  llvm::Function *function = nullptr; ///< the declaration to fill
  void *reserved = nullptr;           ///< always none
  bool unsafeMath = false;
  bool finiteMath = false;
  uint8_t unusedFlag = 0; ///< not read by the builder
  uint8_t fpContract = 0; ///< 0 off, 1 on, 2 fast
};

class BuiltinBuilder {
public:
  explicit BuiltinBuilder(const BuiltinBuildOptions &options);
  virtual ~BuiltinBuilder();
  BuiltinBuilder(const BuiltinBuilder &) = delete;
  BuiltinBuilder &operator=(const BuiltinBuilder &) = delete;

  /// Writes the whole body; every path must end with Return.
  virtual void Generate() = 0;

  /// Tidies the finished body: blocks that only branch on are folded into their
  /// target, conditional branches with one target become unconditional.
  void Finish();

  /// Whether a declaration the body calls clashed with an existing function of
  /// another type (or a call did not fit its callee); the body is then unusable.
  bool Failed() const { return failed; }
  void MarkFailed() { failed = true; }

  // --- Arguments and variables ---------------------------------------------------
  /// Names argument `index` and returns its wrapper. Signedness comes from the
  /// function's demangled name; arguments past it (all of a plain name) are signed.
  ValueRef Argument(unsigned index, llvm::StringRef name);
  /// An unsigned 32-bit variable.
  Variable IntVariable(llvm::StringRef name);

  // --- Control flow --------------------------------------------------------------
  void BeginIf(const Condition &condition);
  void Else();
  void EndIf();
  void BeginFor(Variable &counter, const Operand &bound, const Operand &step,
                llvm::StringRef name);
  void EndFor();
  void Return();

  // --- Calls (exactly one operand per parameter) -----------------------------------
  /// Calls `callee`, each operand cast to its parameter's type. Result signed.
  ValueRef Call(llvm::Function *callee, llvm::ArrayRef<Operand> operands);
  /// Declares the builtin mangled from the operands' own types and signedness
  /// (so each operand must hold a value) and calls it. A null result is void.
  ValueRef CallBuiltin(llvm::StringRef base, llvm::ArrayRef<Operand> operands,
                       llvm::Type *result = nullptr);
  /// Calls an intrinsic; an overloaded one is chosen by the operands' types.
  ValueRef CallIntrinsic(llvm::Intrinsic::ID id, llvm::ArrayRef<Operand> operands);
  /// OpenCL printf with a constant-space format text.
  ValueRef Printf(llvm::StringRef format, llvm::ArrayRef<Operand> operands);

  /// Prints the function being built to standard error.
  void Dump() const;

  // --- For the value classes --------------------------------------------------------
  llvm::IRBuilder<> &IR() { return ir; }
  llvm::LLVMContext &Context() const { return *context; }
  llvm::Function *GetFunction() const { return function; }
  llvm::Module *GetModule() const { return function->getParent(); }
  llvm::BasicBlock *CurrentBlock() const { return ir.GetInsertBlock(); }

protected:
  llvm::IRBuilder<> ir; ///< insertion point always at the end of the current block
  llvm::LLVMContext *context;
  /// Open scopes: an if pushes {IfExit, ElseBranch}, a loop {Increment, Exit}.
  llvm::SmallVector<std::pair<llvm::BasicBlock *, llvm::BasicBlock *>, 8> scopes;
  llvm::Function *function;
  std::vector<ValueRef> arguments;

private:
  /// An undefined value for the result of a call that could not be made.
  ValueRef FailedCall(llvm::Type *result);
  bool failed = false;
};

/// A builder with the OpenCL work-item functions and barrier declared (under
/// their mangled names, at pointer width of the global address space).
class OpenCLBuiltinBuilder : public BuiltinBuilder {
public:
  explicit OpenCLBuiltinBuilder(const BuiltinBuildOptions &options);
  ~OpenCLBuiltinBuilder() override;

  /// get_global_id(dimension) truncated to a signed 32-bit value.
  ValueRef GlobalId(unsigned dimension);
  /// A work-group barrier with the local and global memory fences: generators
  /// exchange data through local memory, which only the local fence orders.
  void Barrier();
  /// A generated loop "Copy": dst[i * dstStride] = src[i * srcStride] for
  /// i < count, the strides and count fixed now.
  void EmitCopyLoop(const ValueSource &dst, unsigned dstStride, const ValueSource &src,
                    unsigned srcStride, unsigned count);

  // Null where a function of that name already exists at another type.
  llvm::Function *get_global_id = nullptr;
  llvm::Function *get_global_size = nullptr;
  llvm::Function *get_global_linear_id = nullptr;
  llvm::Function *get_group_id = nullptr;
  llvm::Function *get_local_id = nullptr;
  llvm::Function *barrier = nullptr;
  llvm::IntegerType *int32Type = nullptr;
};

#endif // GRAPHFORGE_BUILTINBUILDER_H
