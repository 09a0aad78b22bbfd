// A module laid out like a kernel module with one builtin declared in it, and a
// generator whose body is a test's lambda, for the kernel IR library's tests.
#ifndef GRAPHFORGE_TESTS_BUILTIN_GENERATOR_H
#define GRAPHFORGE_TESTS_BUILTIN_GENERATOR_H

#include <functional>
#include <memory>
#include <string>

#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Support/raw_ostream.h>

#include "ir/BuiltinBuilder.h"

template <class Base> class LambdaGenerator : public Base {
public:
  using Body = std::function<void(LambdaGenerator &)>;
  LambdaGenerator(const BuiltinBuildOptions &options, Body body)
      : Base(options), body(std::move(body)) {}
  void Generate() override { body(*this); }

private:
  Body body;
};

using OpenCLGenerator = LambdaGenerator<OpenCLBuiltinBuilder>;
using PlainGenerator = LambdaGenerator<BuiltinBuilder>;

/// Runs a generator entry the way the generator tables do; true unless it failed.
template <class Generator>
bool RunGenerator(llvm::Function *function, typename Generator::Body body,
                  const BuiltinBuildOptions *given = nullptr) {
  BuiltinBuildOptions options = given ? *given : BuiltinBuildOptions{};
  options.function = function;
  Generator generator(options, std::move(body));
  generator.Generate();
  generator.Finish();
  return !generator.Failed();
}

struct GeneratorModule {
  explicit GeneratorModule(unsigned addressBits = 64) {
    context.setOpaquePointers(false);
    module = std::make_unique<llvm::Module>("  main", context);
    module->setDataLayout(addressBits == 64 ? "e-p:64:64:64-i64:64:64-f16:16:16-n8:16:32:64"
                                            : "e-p:32:32:32-i64:64:64-f16:16:16-n8:16:32");
  }

  llvm::Function *Declare(llvm::StringRef name, llvm::ArrayRef<llvm::Type *> params) {
    auto *type = llvm::FunctionType::get(llvm::Type::getVoidTy(context), params, false);
    return llvm::Function::Create(type, llvm::GlobalValue::ExternalLinkage, name, module.get());
  }

  llvm::Type *I32() { return llvm::Type::getInt32Ty(context); }
  llvm::Type *I64() { return llvm::Type::getInt64Ty(context); }
  llvm::Type *F32() { return llvm::Type::getFloatTy(context); }
  llvm::Type *F16() { return llvm::Type::getHalfTy(context); }
  llvm::PointerType *Global(llvm::Type *element) { return llvm::PointerType::get(element, 1); }
  llvm::PointerType *Local(llvm::Type *element) { return llvm::PointerType::get(element, 3); }

  llvm::LLVMContext context;
  std::unique_ptr<llvm::Module> module;
};

/// The verifier's complaints about a function, or "" when it is well formed.
inline std::string VerifyFunction(const llvm::Function &function) {
  std::string errors;
  llvm::raw_string_ostream os(errors);
  if (llvm::verifyFunction(function, &os))
    return os.str();
  return "";
}

/// The function's text, for locating instructions in expectations.
inline std::string PrintFunction(const llvm::Function &function) {
  std::string text;
  llvm::raw_string_ostream os(text);
  function.print(os);
  return os.str();
}

#endif
