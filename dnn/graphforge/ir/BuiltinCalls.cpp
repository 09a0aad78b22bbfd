//===- BuiltinCalls.cpp - Calls from generated builtins --------------------===//

#include "ir/BuiltinBuilder.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Module.h>

#include "ir/BuiltinMangling.h"

using namespace llvm;

namespace {

// The mangling code spells this same number as "U10CLconstant", which is also what the printf name
// below contains, so the name and the pointer type have to change together.
constexpr unsigned kConstantAddressSpace = 2;

/// The overload types of an intrinsic called with operands of `types`: the
/// first signature (result void or one of the operand types) that fits.
bool MatchOverloads(Intrinsic::ID id, ArrayRef<Type *> types, LLVMContext &context,
                    SmallVectorImpl<Type *> &overloads) {
  // Void is tried first, then each operand type in order. For two float operands the candidates
  // are void, float and float, so an intrinsic that returns its operand type matches on the second
  // try.
  SmallVector<Type *, 4> results{Type::getVoidTy(context)};
  results.append(types.begin(), types.end());
  for (Type *result : results) {
    SmallVector<Intrinsic::IITDescriptor, 8> table;
    // Matching consumes `entries` as it goes and may leave types in `overloads` after a mismatch,
    // so both start afresh for each candidate.
    Intrinsic::getIntrinsicInfoTableEntries(id, table);
    ArrayRef<Intrinsic::IITDescriptor> entries = table;
    overloads.clear();
    FunctionType *type = FunctionType::get(result, types, false);
    if (Intrinsic::matchIntrinsicSignature(type, entries, overloads) ==
            Intrinsic::MatchIntrinsicTypes_Match &&
        !Intrinsic::matchIntrinsicVarArg(false, entries))
      return true;
  }
  return false;
}

} // namespace

ValueRef BuiltinBuilder::FailedCall(Type *result) {
  MarkFailed();
  // With no known result type a 32-bit integer stands in, so the generator still gets a value to
  // work with.
  return ValueRef(this, true, UndefValue::get(result ? result : ir.getInt32Ty()));
}

ValueRef BuiltinBuilder::Call(Function *callee, ArrayRef<Operand> operands) {
  if (!callee)
    return FailedCall(nullptr);
  FunctionType *type = callee->getFunctionType();
  // The count is checked before any operand is turned into a value, so a mismatch emits no casts.
  // Variadic callees do not fit this check, which is why Printf builds its call itself.
  if (operands.size() != type->getNumParams())
    return FailedCall(type->getReturnType());
  SmallVector<Value *, 8> args;
  for (unsigned i = 0; i < operands.size(); ++i)
    args.push_back(operands[i].ToValue(type->getParamType(i)));
  return ValueRef(this, true, ir.CreateCall(callee, args));
}

ValueRef BuiltinBuilder::CallBuiltin(StringRef base, ArrayRef<Operand> operands, Type *result) {
  SmallVector<BuiltinParam, 8> params;
  for (const Operand &operand : operands) {
    if (!operand.type) // a constant has no type to mangle
      return FailedCall(result);
    params.push_back({operand.type, operand.isSigned});
  }
  // The name and the parameter types come from the same list, so the call below finds as many
  // parameters as operands, each of the operand's own type. An untyped literal must first be given
  // a type by the caller.
  Function *callee = GetOrInsertBuiltin(GetModule(), base, params.data(), params.size(), result);
  if (!callee)
    return FailedCall(result);
  return Call(callee, operands);
}

ValueRef BuiltinBuilder::CallIntrinsic(Intrinsic::ID id, ArrayRef<Operand> operands) {
  Function *callee = nullptr;
  // Only an overloaded intrinsic needs typed operands, because its types select the declaration.
  // For the others the id fixes the signature, and Call casts literals to the parameter types.
  if (Intrinsic::isOverloaded(id)) {
    SmallVector<Type *, 4> types;
    for (const Operand &operand : operands) {
      if (!operand.type)
        return FailedCall(nullptr);
      types.push_back(operand.type);
    }
    SmallVector<Type *, 4> overloads;
    if (!MatchOverloads(id, types, *context, overloads))
      return FailedCall(nullptr);
    callee = Intrinsic::getDeclaration(GetModule(), id, overloads);
  } else {
    callee = Intrinsic::getDeclaration(GetModule(), id);
  }
  return Call(callee, operands);
}

ValueRef BuiltinBuilder::Printf(StringRef format, ArrayRef<Operand> operands) {
  Type *i8 = ir.getInt8Ty();
  PointerType *formatType = PointerType::get(i8, kConstantAddressSpace);
  // The format pointer is the only fixed parameter; the rest is variadic, which the "z" at the end
  // of the mangled name states.
  FunctionType *type = FunctionType::get(ir.getInt32Ty(), {formatType}, true);
  Function *printf = GetOrInsertNamedBuiltin(GetModule(), "_Z6printfPU10CLconstantcz", type);
  if (!printf)
    return FailedCall(ir.getInt32Ty());

  // The last argument appends a terminating zero, so "hi" becomes an array of 3 bytes.
  Constant *text = ConstantDataArray::getString(*context, format, true);
  // The module owns the new global. Each call adds one, and LLVM makes the name unique when ".str"
  // is already taken.
  auto *global = new GlobalVariable(*GetModule(), text->getType(), true,
                                    GlobalValue::PrivateLinkage, text, ".str", nullptr,
                                    GlobalValue::NotThreadLocal, kConstantAddressSpace);
  Value *formatValue = global;
  // The global points to an array such as [3 x i8] while the parameter wants a pointer to i8, so
  // with typed pointers a cast is needed.
  if (global->getType() != formatType)
    formatValue = ir.CreateBitCast(global, formatType);
  SmallVector<Value *, 8> args{formatValue};
  // Variadic arguments have no parameter type to be cast to, so null is passed as the wanted type.
  for (const Operand &operand : operands)
    args.push_back(operand.ToValue(nullptr));
  return ValueRef(this, true, ir.CreateCall(printf, args));
}
