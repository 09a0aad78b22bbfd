// The device compiler front without a device: what it makes of the package's modules.
#include "DeviceLibraryBitcode.h"
#include "PackageModule.h"
#include "spir/BuildOptions.h"
#include "spir/BuiltinNames.h"
#include "spir/ModuleRewrite.h"

#include <llvm/Bitcode/BitcodeReader.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/Support/MemoryBuffer.h>

#include <gtest/gtest.h>

using namespace ksxocl_test;
using namespace ksxocl::spir;

namespace {

// Exercises the rewrite of package modules, the translation of build options and the builtin
// naming helpers on the host, without an OpenCL device. The rewrite tests assemble a module with
// PackageModule, pass its bytes through rewrite() and inspect the SPIR that comes back parsed in a
// Result. The test of rejected modules calls rewritePackageModule directly, since it looks only at
// the verdict and the log. The closing tests feed plain strings and LLVM function types to the
// option and naming functions, whose names are the ones the rewrite tests look up in the result.
const DeviceLibrary kLibrary64{ksxocl_device_library64, ksxocl_device_library64_size};
const DeviceLibrary kLibrary32{ksxocl_device_library32, ksxocl_device_library32_size};

// The rewritten module, read back into a context of its own.
struct Result {
  RewrittenModule rewritten;
  // Declared before the module so that it is destroyed after it: an llvm::Module must not outlive
  // its context.
  llvm::LLVMContext context;
  std::unique_ptr<llvm::Module> module;
};

// Returns a null module when the rewrite fails, so callers assert on rewritten.ok before they
// touch it. The 64-bit library can be replaced by a test's own; the 32-bit one is always the real
// library.
std::unique_ptr<Result> rewrite(const std::vector<unsigned char> &bytes,
                                DeviceLibrary library64 = kLibrary64) {
  // An LLVMContext can be neither copied nor moved, so the result lives on the heap and is handed
  // out by pointer.
  auto result = std::make_unique<Result>();
  result->rewritten = rewritePackageModule(bytes.data(), bytes.size(), library64, kLibrary32);
  if (!result->rewritten.ok)
    return result;
  // Has to be set before anything is parsed into the context. With typed pointers a pointer keeps
  // its element type, as the tests' own modules expect.
  result->context.setOpaquePointers(false);
  const std::vector<unsigned char> &spir = result->rewritten.spir;
  auto module = llvm::parseBitcodeFile(
      llvm::MemoryBufferRef(llvm::StringRef(reinterpret_cast<const char *>(spir.data()),
                                            spir.size()),
                            "spir"),
      result->context);
  EXPECT_TRUE(static_cast<bool>(module));
  if (module)
    result->module = std::move(*module);
  return result;
}

// A kernel storing get_global_id(0) through "_Z13get_global_id" at its one parameter.
std::vector<unsigned char> idKernel(const char *name, unsigned addressBits = 64) {
  PackageModule m(name, {intType}, addressBits);
  m.storeGlobalIdAtItsIndex();
  return m.finish();
}

// Keeps the calls in instruction order, which lets a test compare the callees with an ordered
// list. A call through a cast is collected too; it shows up as a null getCalledFunction().
std::vector<llvm::CallBase *> callsIn(llvm::Function &function) {
  std::vector<llvm::CallBase *> calls;
  for (llvm::Instruction &instruction : llvm::instructions(function))
    if (auto *call = llvm::dyn_cast<llvm::CallBase>(&instruction))
      calls.push_back(call);
  return calls;
}

TEST(ModuleRewriteTest, RecognisesOnlyThePackagesModules) {
  std::vector<unsigned char> module64 = idKernel(" ", 64), module32 = idKernel(" ", 32);
  EXPECT_TRUE(isPackageModule(module64.data(), module64.size()));
  EXPECT_TRUE(isPackageModule(module32.data(), module32.size()));
  std::unique_ptr<Result> spir = rewrite(module64);
  ASSERT_TRUE(spir->rewritten.ok) << spir->rewritten.log;
  // The rewriter's own output must not be taken for a package module again, although it is bitcode
  // as well.
  EXPECT_FALSE(isPackageModule(spir->rewritten.spir.data(), spir->rewritten.spir.size()));
  const char source[] = "__kernel void k(__global int *a) { a[0] = 1; }";
  EXPECT_FALSE(isPackageModule(reinterpret_cast<const unsigned char *>(source), sizeof source));
  EXPECT_FALSE(isPackageModule(nullptr, 0));
  // A bitcode header with nothing readable after it.
  std::vector<unsigned char> truncated(module64.begin(), module64.begin() + 8);
  EXPECT_FALSE(isPackageModule(truncated.data(), truncated.size()));
}

// The tuple's lists become the kernel's own metadata; work sizes go; the target,
// version and calling conventions become SPIR's.
TEST(ModuleRewriteTest, ReshapesTheModuleAsSpir) {
  struct Case {
    unsigned bits;
    const char *triple;
    unsigned pointerBits;
  } cases[] = {{64, "spir64-unknown-unknown", 64}, {32, "spir-unknown-unknown", 32}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bits);
    std::unique_ptr<Result> r = rewrite(idKernel(" ", c.bits));
    ASSERT_TRUE(r->rewritten.ok) << r->rewritten.log;
    llvm::Module &m = *r->module;
    EXPECT_EQ(m.getTargetTriple(), c.triple);
    EXPECT_EQ(m.getDataLayout().getPointerSizeInBits(0), c.pointerBits);
    EXPECT_EQ(m.getNamedMetadata("opencl.kernels"), nullptr);
    llvm::NamedMDNode *version = m.getNamedMetadata("opencl.ocl.version");
    ASSERT_NE(version, nullptr);
    ASSERT_EQ(version->getNumOperands(), 1u);
    auto *major = llvm::mdconst::dyn_extract<llvm::ConstantInt>(
        version->getOperand(0)->getOperand(0));
    ASSERT_NE(major, nullptr);
    EXPECT_EQ(major->getZExtValue(), 2u);

    llvm::Function *kernel = m.getFunction(" ");
    ASSERT_NE(kernel, nullptr);
    EXPECT_EQ(kernel->getCallingConv(), llvm::CallingConv::SPIR_KERNEL);
    for (const char *name : {"kernel_arg_addr_space", "kernel_arg_access_qual",
                             "kernel_arg_type", "kernel_arg_base_type",
                             "kernel_arg_type_qual", "kernel_arg_name"}) {
      llvm::MDNode *list = kernel->getMetadata(name);
      ASSERT_NE(list, nullptr) << name;
      // Compared with the rewritten kernel's own parameter count, not with a constant, so a list
      // that falls out of step with the signature is caught.
      EXPECT_EQ(list->getNumOperands(), kernel->arg_size()) << name;
    }
    EXPECT_EQ(kernel->getMetadata("reqd_work_group_size"), nullptr);
    EXPECT_EQ(kernel->getMetadata("reqd_global_work_group_size"), nullptr);
    // Both work size attributes have to be gone from the kernel, but what was dropped must still
    // be named in the log.
    EXPECT_NE(r->rewritten.log.find("reqd_global_work_group_size"), std::string::npos);
    for (llvm::CallBase *call : callsIn(*kernel)) {
      // In LLVM a call whose convention differs from its callee's is undefined behaviour, so the
      // two must change together; both sides are checked.
      EXPECT_EQ(call->getCallingConv(), llvm::CallingConv::SPIR_FUNC);
      ASSERT_NE(call->getCalledFunction(), nullptr);
      EXPECT_EQ(call->getCalledFunction()->getCallingConv(), llvm::CallingConv::SPIR_FUNC);
    }
    ASSERT_EQ(r->rewritten.kernels.size(), 1u);
    EXPECT_EQ(r->rewritten.kernels[0].name, " ");
    // This kernel asks only for its global id, so its one parameter is all there is and no launch
    // record is added. The test of group geometry below shows the opposite case.
    EXPECT_EQ(r->rewritten.kernels[0].visibleArgs, 1u);
    EXPECT_FALSE(r->rewritten.kernels[0].takesLaunchRecord);
  }
}

// The kernel's name and a dot go in front of the array's name: kernel " " and array "pfCache" give
// " .pfCache". The old name must no longer exist in the module.
TEST(ModuleRewriteTest, LocalArraysAreNamedAfterTheirKernel) {
  PackageModule m(" ", {intType});
  auto &b = m.builder();
  llvm::GlobalVariable *tile = m.localArray("pfCache", b.getInt32Ty(), 32);
  llvm::Value *lid = m.workItem("_Z12get_local_idj", 0);
  // The first index, zero, steps through the pointer to the array; the local id then picks the
  // element.
  b.CreateStore(b.getInt32(1), b.CreateGEP(tile->getValueType(), tile, {b.getInt64(0), lid}));
  // No instruction refers to this array; the rewrite has to succeed with it in the module.
  m.localArray("unused", b.getInt32Ty(), 4);
  std::unique_ptr<Result> r = rewrite(m.finish());
  ASSERT_TRUE(r->rewritten.ok) << r->rewritten.log;
  llvm::GlobalVariable *renamed = r->module->getNamedGlobal(" .pfCache");
  ASSERT_NE(renamed, nullptr);
  // Address space 3 is local memory in SPIR.
  EXPECT_EQ(renamed->getAddressSpace(), 3u);
  EXPECT_EQ(r->module->getNamedGlobal("pfCache"), nullptr);
}

// One builtin name called at three types (through casts, as getOrInsertFunction gives
// them): each call is bound to the library's variant for its type.
TEST(ModuleRewriteTest, BuiltinCalledAtSeveralTypesBindsToTypeVariants) {
  // A stand-in library with one variant per type.
  PackageModule lib("unused", {});
  lib.module().setTargetTriple("spir64-unknown-unknown");
  // LLVM types belong to the context they were made in, so the library's types come from its own
  // context.
  llvm::LLVMContext &lc = lib.context();
  llvm::Type *elements[] = {llvm::Type::getFloatTy(lc), llvm::Type::getHalfTy(lc),
                            llvm::FixedVectorType::get(llvm::Type::getFloatTy(lc), 2)};
  std::vector<std::string> variants;
  for (llvm::Type *element : elements) {
    auto *type = llvm::FunctionType::get(llvm::Type::getVoidTy(lc),
                                         {llvm::PointerType::get(element, 1),
                                          llvm::Type::getInt32Ty(lc)},
                                         false);
    // Follows the scheme of variantName: prefix, base name, "v" for the void result, then the
    // parameter codes, with the closing "i" for the 32-bit count. Only the pointer's code differs
    // between the three variants.
    std::string name = "__ksxv___TSL_Scale__v_" + typeCode(type->getParamType(0), false) + "i";
    variants.push_back(name);
    auto *f = llvm::Function::Create(type, llvm::GlobalValue::ExternalLinkage, name,
                                     lib.module());
    // An empty body is enough to make the variant a definition, which the isDeclaration check on
    // the callees relies on.
    llvm::ReturnInst::Create(lc, llvm::BasicBlock::Create(lc, "entry", f));
  }
  // The block the builder stands in needs a terminator too before the library is written out.
  lib.builder().CreateRetVoid();
  std::vector<unsigned char> libraryBytes = lib.bitcode();

  PackageModule m(" ", {floatType, halfType});
  auto &b = m.builder();
  llvm::Type *complex = llvm::FixedVectorType::get(b.getFloatTy(), 2);
  llvm::Value *complexPointer =
      b.CreateBitCast(m.param(0), llvm::PointerType::get(complex, 1));
  // In the same order as the library's element types, float, half and float2, because the called
  // names are compared with the variants as ordered lists.
  llvm::Value *pointers[] = {m.param(0), m.param(1), complexPointer};
  for (llvm::Value *pointer : pointers)
    b.CreateCall(m.builtin("__TSL_Scale", b.getVoidTy(), {pointer->getType(), b.getInt32Ty()}),
                 {pointer, b.getInt32(4)});
  std::unique_ptr<Result> r =
      rewrite(m.finish(), DeviceLibrary{libraryBytes.data(), libraryBytes.size()});
  ASSERT_TRUE(r->rewritten.ok) << r->rewritten.log;

  std::vector<std::string> called;
  for (llvm::CallBase *call : callsIn(*r->module->getFunction(" "))) {
    llvm::Function *callee = call->getCalledFunction();
    ASSERT_NE(callee, nullptr) << "a call through a cast is left";
    EXPECT_FALSE(callee->isDeclaration()) << callee->getName().str();
    called.push_back(callee->getName().str());
  }
  EXPECT_EQ(called, variants);
  // With each call bound to a variant, the shared declaration must not stay behind.
  EXPECT_EQ(r->module->getFunction("__TSL_Scale"), nullptr);
}

// The library's own builtins and a mangled name declared at the wrong type.
TEST(ModuleRewriteTest, BuiltinNamesResolveToTheirTypes) {
  PackageModule m(" ", {halfType});
  auto &b = m.builder();
  llvm::Type *f16 = b.getHalfTy();
  llvm::Value *x = b.CreateLoad(f16, m.param(0));
  // The name spells two float parameters while the call passes halves. The types of the call
  // decide, so it has to end up at "_Z3powDhDh".
  llvm::Value *p = b.CreateCall(m.builtin("_Z3powff", f16, {f16, f16}), {x, x});
  llvm::Value *e = b.CreateCall(m.builtin("_Z3expDh", f16, {f16}), {p});
  b.CreateStore(e, m.param(0));
  std::unique_ptr<Result> r = rewrite(m.finish());
  ASSERT_TRUE(r->rewritten.ok) << r->rewritten.log;
  for (const char *name : {"_Z3powDhDh", "_Z3expDh"}) {
    llvm::Function *f = r->module->getFunction(name);
    ASSERT_NE(f, nullptr) << name;
    // A body must be present: correcting the name alone would leave a declaration for the runtime
    // to resolve.
    EXPECT_FALSE(f->isDeclaration()) << name;
  }
  // What is left under the old name is the single-precision pow the library calls.
  if (llvm::Function *f = r->module->getFunction("_Z3powff")) {
    EXPECT_TRUE(f->getReturnType()->isFloatTy());
  }
}

// The kernel IR library's printf declaration is the runtime's plain printf.
TEST(ModuleRewriteTest, MangledPrintfBecomesPlainPrintf) {
  PackageModule m(" ", {intType});
  auto &b = m.builder();
  // Address space 2 is constant memory in SPIR, where OpenCL keeps format strings.
  llvm::Type *format = llvm::PointerType::get(b.getInt8Ty(), 2);
  auto callee = m.module().getOrInsertFunction(
      "_Z6printfPU10CLconstantcz", llvm::FunctionType::get(b.getInt32Ty(), {format}, true));
  // A null format will do because the module is only rewritten here and never run.
  b.CreateCall(callee, {llvm::ConstantPointerNull::get(
                            llvm::cast<llvm::PointerType>(format)),
                        b.getInt32(5)});
  std::unique_ptr<Result> r = rewrite(m.finish());
  ASSERT_TRUE(r->rewritten.ok) << r->rewritten.log;
  EXPECT_EQ(r->module->getFunction("_Z6printfPU10CLconstantcz"), nullptr);
  llvm::Function *printf = r->module->getFunction("printf");
  ASSERT_NE(printf, nullptr);
  EXPECT_TRUE(printf->isVarArg());
}

// A kernel that reads its group id gets kLaunchRecordFields extra parameters. They count in
// arg_size and in the metadata lists, while visibleArgs stays at the 1 parameter the kernel was
// written with.
TEST(ModuleRewriteTest, KernelsAskingForGroupGeometryTakeTheLaunchRecord) {
  PackageModule m("opt_kernel", {intType});
  auto &b = m.builder();
  llvm::Value *group = b.CreateTrunc(m.workItem("_Z12get_group_idj", 0), b.getInt32Ty());
  b.CreateStore(group, m.param(0));
  std::unique_ptr<Result> r = rewrite(m.finish());
  ASSERT_TRUE(r->rewritten.ok) << r->rewritten.log;
  ASSERT_EQ(r->rewritten.kernels.size(), 1u);
  EXPECT_TRUE(r->rewritten.kernels[0].takesLaunchRecord);
  EXPECT_EQ(r->rewritten.kernels[0].visibleArgs, 1u);
  llvm::Function *kernel = r->module->getFunction("opt_kernel");
  ASSERT_NE(kernel, nullptr);
  EXPECT_EQ(kernel->arg_size(), 1 + kLaunchRecordFields);
  EXPECT_EQ(kernel->getMetadata("kernel_arg_name")->getNumOperands(), kernel->arg_size());
  EXPECT_EQ(r->module->getFunction("__ksxocl_launch_value"), nullptr);
  // Helpers with this prefix may stay as long as they have a body; one left as a declaration would
  // be an undefined function in the module given to the runtime.
  for (llvm::Function &f : *r->module) {
    if (f.isDeclaration()) {
      EXPECT_EQ(f.getName().find("__ksx"), llvm::StringRef::npos) << f.getName().str();
    }
  }
}

// One rejected module: a label for the trace, a function that builds the bytes when its turn
// comes, and a fragment the log has to contain.
struct BadModule {
  const char *what;
  std::function<std::vector<unsigned char>()> make;
  const char *logText;
};

TEST(ModuleRewriteTest, BadModulesAreRejectedWithAReason) {
  BadModule cases[] = {
      {"use before definition",
       [] {
         PackageModule m(" ", {intType});
         m.useValueBeforeItsDefinition();
         return m.finish();
       },
       "not valid LLVM IR"},
      {"argument lists of the wrong length",
       [] {
         PackageModule m(" ", {intType, intType});
         // Called for its effect on the module: it writes the "opencl.kernels" tuple that is
         // edited below. The bytes the case returns are taken afterwards with bitcode().
         std::vector<unsigned char> bytes = m.finish();
         // Rebuild with a tuple that names one parameter too few.
         llvm::NamedMDNode *kernels = m.module().getNamedMetadata("opencl.kernels");
         llvm::MDNode *tuple = kernels->getOperand(0);
         auto *list = llvm::cast<llvm::MDNode>(tuple->getOperand(6).get());
         // Two parameters give a list of two entries; without the last one the log has to say
         // "lists 1 entries for 2 parameters".
         std::vector<llvm::Metadata *> shorter(list->op_begin(), list->op_end() - 1);
         tuple->replaceOperandWith(6, llvm::MDNode::get(m.context(), shorter));
         return m.bitcode();
       },
       "lists 1 entries for 2 parameters"},
      {"truncated bitcode",
       [] {
         std::vector<unsigned char> bytes = idKernel(" ");
         // The front half still begins with the bitcode header, so the failure must come from
         // reading the contents.
         bytes.resize(bytes.size() / 2);
         return bytes;
       },
       "cannot be read"},
      {"a library variant of another type",
       [] {
         PackageModule m(" ", {intType});
         auto &b = m.builder();
         // The library's "_Z3expDh" returns half; called here for a float result.
         auto *f16 = b.getHalfTy();
         // Only the result type disagrees with the library; the argument is a half, as the name
         // says. Matching parameters are therefore not enough to accept a call.
         b.CreateCall(m.builtin("_Z3expDh", b.getFloatTy(), {f16}),
                      {llvm::ConstantFP::get(f16, 1.0)});
         return m.finish();
       },
       "the device library defines"},
  };
  for (const BadModule &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> bytes = c.make();
    RewrittenModule r = rewritePackageModule(bytes.data(), bytes.size(), kLibrary64, kLibrary32);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.log.find(c.logText), std::string::npos) << r.log;
  }
}

TEST(BuildOptionsTest, DropsWhatTheRuntimeRefuses) {
  struct Case {
    // An option that takes a value is dropped together with it, so "10000" never reaches the
    // runtime on its own. In the last case the value is missing at the end of the string, and the
    // option alone is dropped. Options passed on are joined by single spaces whatever the spacing
    // given, and a null string counts as no options.
    const char *given, *passed, *dropped;
    // True just for the case with "-cl-uniform-work-group-size": the option is kept from the
    // runtime, but its meaning is reported here.
    bool uniform;
  } cases[] = {
      {"-cl-std=CL2.0 -x spir -cl-fast-relaxed-math -unroll-threshold 10000",
       "-cl-std=CL2.0 -x spir -cl-fast-relaxed-math", "-unroll-threshold 10000", false},
      {"-cl-std=CL2.0 -x spir -cl-fast-relaxed-math -unroll-threshold 10000 "
       "-cl-uniform-work-group-size",
       "-cl-std=CL2.0 -x spir -cl-fast-relaxed-math",
       "-unroll-threshold 10000 -cl-uniform-work-group-size", true},
      {"", "", "", false},
      {nullptr, "", "", false},
      {"  -cl-mad-enable   -unroll-threshold", "-cl-mad-enable", "-unroll-threshold", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.given ? c.given : "(none)");
    TranslatedOptions t = translateBuildOptions(c.given);
    EXPECT_EQ(t.runtimeOptions, c.passed);
    EXPECT_EQ(t.droppedOptions, c.dropped);
    EXPECT_EQ(t.uniformWorkGroups, c.uniform);
  }
}

TEST(BuiltinNamesTest, ReadsBaseNameAndSignedness) {
  struct Case {
    const char *name, *base;
    // False for a name taken as it stands. "_Z123" is such a name despite its prefix, because the
    // length it announces has no identifier behind it.
    bool mangled;
    // One flag for each parameter the name spells, none if it spells none. In
    // "_Z4testPU8CLglobaltS_Dv16_ij" the pointer to "t" is unsigned, "S_" refers back to that type
    // and is unsigned too, the vector of "i" is signed and "j" is unsigned. The "z" of printf adds
    // no entry.
    std::vector<bool> unsignedParams;
  } cases[] = {
      {"_Z13get_global_idj", "get_global_id", true, {true}},
      {"_Z13get_global_id", "get_global_id", true, {}},
      {"_Z20get_global_linear_id", "get_global_linear_id", true, {}},
      {"__TSL_MatMul16_Real_StoreResult", "__TSL_MatMul16_Real_StoreResult", false, {}},
      {"_Z3maxDhDh", "max", true, {false, false}},
      {"_Z4testPU8CLglobaltS_Dv16_ij", "test", true, {true, true, false, true}},
      {"_Z6printfPU10CLconstantcz", "printf", true, {false}},
      {"_Z123", "_Z123", false, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    BuiltinName name = readBuiltinName(c.name);
    EXPECT_EQ(name.base, c.base);
    EXPECT_EQ(name.mangled, c.mangled);
    EXPECT_EQ(name.unsignedParams, c.unsignedParams);
  }
}

TEST(BuiltinNamesTest, VariantAndStandardNamesFollowTheCallType) {
  llvm::LLVMContext context;
  // The variant names spell what a pointer points to, such as the "s" in "PU8CLglobals", and
  // opaque pointers would not carry that.
  context.setOpaquePointers(false);
  llvm::Type *i32 = llvm::Type::getInt32Ty(context), *i64 = llvm::Type::getInt64Ty(context);
  llvm::Type *f16 = llvm::Type::getHalfTy(context);
  llvm::Type *global16 = llvm::PointerType::get(llvm::Type::getInt16Ty(context), 1);
  auto fn = [](llvm::Type *result, std::vector<llvm::Type *> params) {
    return llvm::FunctionType::get(result, params, false);
  };
  struct Case {
    const char *name;
    llvm::FunctionType *type;
    // The variant name joins base, result code and parameter codes, so "_Z3powff" called at half
    // gives "__ksxv_pow__Dh_DhDh". The standard name is the plain mangled form for the call's
    // parameters, and is empty in the cases that have no parameters or a pointer among them.
    const char *variant, *standard;
  } cases[] = {
      {"_Z13get_global_id", fn(i32, {i32}), "__ksxv_get_global_id__i_i", "_Z13get_global_idi"},
      {"_Z12get_group_idj", fn(i64, {i32}), "__ksxv_get_group_id__l_j", "_Z12get_group_idj"},
      {"_Z20get_global_linear_id", fn(i32, {}), "__ksxv_get_global_linear_id__i_", ""},
      {"_Z3powff", fn(f16, {f16, f16}), "__ksxv_pow__Dh_DhDh", "_Z3powDhDh"},
      {"__TSL_Copy", fn(llvm::Type::getVoidTy(context), {global16, i32}),
       "__ksxv___TSL_Copy__v_PU8CLglobalsi", ""},
      {"_Z4copyPU8CLglobaltj", fn(i32, {global16, i32}), "__ksxv_copy__i_PU8CLglobaltj", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // LLVM integers carry no sign, so the parsed name has to supply it: the same 16-bit pointer
    // becomes "t" for "_Z4copyPU8CLglobaltj" but "s" for "__TSL_Copy", which spells no types. A
    // parameter the name does not mention counts as signed, which is why "_Z13get_global_id"
    // called with an i32 ends in "i".
    BuiltinName name = readBuiltinName(c.name);
    EXPECT_EQ(variantName(name, c.type), c.variant);
    EXPECT_EQ(standardName(name, c.type), c.standard);
  }
}

}  // namespace
