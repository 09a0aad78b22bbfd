// Filling generated builtins into a module: which declarations a table row
// takes (used, whole base name, first table first), what a generated function
// becomes, the repeated passes, and the refusals that leave a declaration
// alone and fail the kernel.

#include <gtest/gtest.h>

#include <string>

#include <llvm/IR/Instructions.h>
#include <llvm/IR/IRBuilder.h>

#include "builtin_generator.h"
#include "builtins/BuiltinGenerators.h"
#include "ir/BuiltinMangling.h"

using namespace llvm;

namespace {

// (global float *p, int n): p[i] = i for i < n, over the work-item functions.
class FillGenerator : public OpenCLBuiltinBuilder {
public:
  using OpenCLBuiltinBuilder::OpenCLBuiltinBuilder;
  void Generate() override {
    ValueRef p = Argument(0, "p"), n = Argument(1, "n");
    Variable i = IntVariable("i");
    i = 0;
    BeginFor(i, n, 1, "Fill");
    p[i] = ConvertTo(i, Type::getFloatTy(*context), true);
    EndFor();
    Return();
  }
};

// The same parameters; writes 1 to p[0]. Tells which table was searched first.
class OneGenerator : public BuiltinBuilder {
public:
  using BuiltinBuilder::BuiltinBuilder;
  void Generate() override {
    ValueRef p = Argument(0, "p");
    p[0] = 1.0f;
    Return();
  }
};

// Calls the "__TSL_TestFill" builtin, which the next pass then generates.
class OuterGenerator : public BuiltinBuilder {
public:
  using BuiltinBuilder::BuiltinBuilder;
  void Generate() override {
    ValueRef p = Argument(0, "p"), n = Argument(1, "n");
    auto *type = FunctionType::get(Type::getVoidTy(*context), {p.GetType(), n.GetType()}, false);
    Call(GetOrInsertNamedBuiltin(GetModule(), "__TSL_TestFill", type), {p, n});
    Return();
  }
};

const BuiltinGeneratorEntry kFirstRows[] = {
    {"__TSL_TestFill", 2, RunBuiltinGenerator<FillGenerator>},
    {"__TSL_TestOuter", 2, RunBuiltinGenerator<OuterGenerator>},
};
const BuiltinGeneratorEntry kSecondRows[] = {
    {"__TSL_TestFill", 2, RunBuiltinGenerator<OneGenerator>},
    {"__TSL_TestOne", 2, RunBuiltinGenerator<OneGenerator>},
};
const BuiltinGeneratorTable kFirst = {kFirstRows, 2};
const BuiltinGeneratorTable kSecond = {kSecondRows, 2};
const BuiltinGeneratorTable *const kTables[] = {&kFirst, &kSecond};

class Materialize : public ::testing::Test {
public:
  /// A kernel that calls each named builtin with (p, n).
  Function *Kernel(std::initializer_list<const char *> callees, Module *module = nullptr) {
    module = module ? module : m.module.get();
    Type *p = m.Global(m.F32()), *n = m.I32();
    auto *type = FunctionType::get(Type::getVoidTy(m.context), {p, n}, false);
    Function *kernel = Function::Create(type, GlobalValue::ExternalLinkage, " ", module);
    IRBuilder<> ir(BasicBlock::Create(m.context, "KERNEL_ENTRY", kernel));
    for (const char *name : callees)
      ir.CreateCall(module->getOrInsertFunction(name, type), {kernel->getArg(0), kernel->getArg(1)});
    ir.CreateRetVoid();
    return kernel;
  }

  /// A kernel that calls `name` declared with the first `params` of (p, n, n).
  void KernelCalling(const char *name, unsigned params) {
    SmallVector<Type *, 3> types = {m.Global(m.F32()), m.I32(), m.I32()};
    types.resize(params);
    Function *callee = m.Declare(name, types);
    Function *kernel = Kernel({});
    Value *args[] = {kernel->getArg(0), kernel->getArg(1), kernel->getArg(1)};
    CallInst::Create(callee, makeArrayRef(args, params), "", kernel->getEntryBlock().getTerminator());
  }

  bool IsGenerated(const char *name, Module *module = nullptr) {
    Function *f = (module ? module : m.module.get())->getFunction(name);
    return f && !f->isDeclaration() && f->hasPrivateLinkage() && f->hasDefaultVisibility() &&
           !f->hasGlobalUnnamedAddr() && VerifyFunction(*f).empty();
  }

  GeneratorModule m;
};

TEST_F(Materialize, NothingToDo) {
  bool failed = true;
  EXPECT_FALSE(MaterializeBuiltinsFrom(*m.module, kTables, &failed));
  EXPECT_FALSE(failed);

  // Declared but unused, named by no row, or only a row's name as a prefix.
  m.Declare("__TSL_TestFill", {m.Global(m.F32()), m.I32()});
  Kernel({"__TSL_MatMul32_Real_Part1", "__TSL_TestFillX"});
  EXPECT_FALSE(MaterializeBuiltinsFrom(*m.module, kTables, &failed));
  EXPECT_FALSE(failed);
  for (const char *name : {"__TSL_TestFill", "__TSL_MatMul32_Real_Part1", "__TSL_TestFillX"})
    EXPECT_TRUE(m.module->getFunction(name)->isDeclaration()) << name;
}

TEST_F(Materialize, UsedDeclarationGetsAPrivateBody) {
  Function *kernel = Kernel({"__TSL_TestFill"});
  auto *call = cast<CallInst>(&kernel->getEntryBlock().front());
  Function *callee = call->getCalledFunction();
  bool failed = true;
  EXPECT_TRUE(MaterializeBuiltinsFrom(*m.module, kTables, &failed));
  EXPECT_FALSE(failed);
  EXPECT_TRUE(IsGenerated("__TSL_TestFill"));
  // The call site is unchanged; the work-item functions the body declared stay
  // declarations for the driver.
  EXPECT_EQ(cast<CallInst>(&kernel->getEntryBlock().front()), call);
  EXPECT_EQ(call->getCalledFunction(), callee);
  EXPECT_TRUE(m.module->getFunction("_Z12get_local_idj")->isDeclaration());
  EXPECT_EQ(callee->getArg(0)->getName(), "p");
  // A second walk finds nothing left to generate.
  EXPECT_FALSE(MaterializeBuiltinsFrom(*m.module, kTables, &failed));
}

TEST_F(Materialize, FirstTableFirstWholeBaseName) {
  // A mangled name matches by its base name; the first table's row wins.
  Kernel({"_Z14__TSL_TestFillPU8CLglobalfj", "__TSL_TestOne"});
  EXPECT_TRUE(MaterializeBuiltinsFrom(*m.module, kTables));
  EXPECT_TRUE(IsGenerated("_Z14__TSL_TestFillPU8CLglobalfj"));
  EXPECT_TRUE(IsGenerated("__TSL_TestOne"));
  // The loop of the first table's generator, not the second's single store.
  Function *fill = m.module->getFunction("_Z14__TSL_TestFillPU8CLglobalfj");
  bool loop = false;
  for (BasicBlock &block : *fill)
    loop |= block.getName() == "FillBody";
  EXPECT_TRUE(loop);
}

TEST_F(Materialize, BodiesThatDeclareMoreAreWalkedAgain) {
  Kernel({"__TSL_TestOuter"});
  EXPECT_TRUE(MaterializeBuiltinsFrom(*m.module, kTables));
  EXPECT_TRUE(IsGenerated("__TSL_TestOuter"));
  EXPECT_TRUE(IsGenerated("__TSL_TestFill")); // declared by the first body, filled next pass
}

TEST_F(Materialize, EachModuleGetsItsOwnBody) {
  Module other("  main", m.context);
  other.setDataLayout(m.module->getDataLayout());
  Kernel({"__TSL_TestFill"});
  Kernel({"__TSL_TestFill"}, &other);
  EXPECT_TRUE(MaterializeBuiltinsFrom(*m.module, kTables));
  EXPECT_TRUE(MaterializeBuiltinsFrom(other, kTables));
  EXPECT_TRUE(IsGenerated("__TSL_TestFill"));
  EXPECT_TRUE(IsGenerated("__TSL_TestFill", &other));
  EXPECT_NE(m.module->getFunction("__TSL_TestFill"), other.getFunction("__TSL_TestFill"));
}

TEST_F(Materialize, DeclarationsThatCannotBeFilledFailTheKernel) {
  struct Case {
    const char *what;
    std::function<void(Materialize &)> setUp;
    const char *refused;
  };
  const Case cases[] = {
      {"fewer parameters than the row's generator reads",
       [](Materialize &t) { t.KernelCalling("__TSL_TestOne", 1); }, "__TSL_TestOne"},
      {"more parameters than the row's",
       [](Materialize &t) { t.KernelCalling("__TSL_TestFill", 3); }, "__TSL_TestFill"},
      {"a work-item function the generator declares is taken at another type",
       [](Materialize &t) {
         auto *type = FunctionType::get(t.m.I32(), {t.m.I32()}, false);
         Function::Create(type, GlobalValue::ExternalLinkage, "_Z12get_local_idj", *t.m.module);
         t.Kernel({"__TSL_TestFill"});
       },
       "__TSL_TestFill"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    m.module = std::make_unique<Module>("  main", m.context);
    c.setUp(*this);
    bool failed = false;
    EXPECT_FALSE(MaterializeBuiltinsFrom(*m.module, kTables, &failed));
    EXPECT_TRUE(failed);
    Function *f = m.module->getFunction(c.refused);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->isDeclaration());
    EXPECT_TRUE(f->hasExternalLinkage());
  }
}

} // namespace
