/*
 * Turns one kernel of a builder into callable host code and calls it once per work item. The
 * constructor does all the building and, on failure, leaves a message in error, which makes Run
 * refuse to start. Compiled code calls back into the small host functions here, and these learn
 * the current work item from the file-level arrays that Run sets. Because those arrays are shared
 * by all runners, two Run calls must not overlap.
 */
#include "codegen_host_runner.h"

#include <cmath>
#include <cstdlib>

#include <llvm/Bitcode/BitcodeReader.h>
#include <llvm/ExecutionEngine/ExecutionEngine.h>
#include <llvm/ExecutionEngine/MCJIT.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/Host.h>
#include <llvm/Support/MemoryBuffer.h>
#include <llvm/Support/TargetSelect.h>

#include "codegen/KernelBuilder.h"

using namespace llvm;

namespace {

uint64_t gGlobal[3];
uint64_t gId[3];

// Dimension 0 varies fastest: with sizes {4, 3, 2}, id {1, 2, 1} gives 1 + 2*4 + 1*4*3 = 21.
int32_t HostLinearId() { return int32_t(gId[0] + gId[1] * gGlobal[0] + gId[2] * gGlobal[0] * gGlobal[1]); }
int32_t HostGlobalId(int32_t d) { return d >= 0 && d < 3 ? int32_t(gId[d]) : 0; }
// NaN gives 0, and a zero comes back unchanged, so -0.0 keeps its sign.
float HostSign(float x) { return x > 0 ? 1.0f : x < 0 ? -1.0f : std::isnan(x) ? 0.0f : x; }
float HostExp(float x) { return std::exp(x); }
float HostTanh(float x) { return std::tanh(x); }
float HostMax(float a, float b) { return std::fmax(a, b); }
float HostFabs(float x) { return std::fabs(x); }
float HostLog(float x) { return std::log(x); }
float HostSqrt(float x) { return std::sqrt(x); }
float HostPow(float a, float b) { return std::pow(a, b); }

struct Binding {
  const char *name;
  void *address;
};

// Names are compared exactly with the module's declarations, so a kernel that declares another
// builtin needs a new row here.
const Binding kBindings[] = {
    {"_Z20get_global_linear_id", reinterpret_cast<void *>(&HostLinearId)},
    {"_Z13get_global_id", reinterpret_cast<void *>(&HostGlobalId)},
    {"_Z4signf", reinterpret_cast<void *>(&HostSign)},
    {"_Z3expf", reinterpret_cast<void *>(&HostExp)},
    {"_Z4tanhf", reinterpret_cast<void *>(&HostTanh)},
    {"_Z3maxff", reinterpret_cast<void *>(&HostMax)},
    {"_Z4fabsf", reinterpret_cast<void *>(&HostFabs)},
    {"_Z3logf", reinterpret_cast<void *>(&HostLog)},
    {"_Z4sqrtf", reinterpret_cast<void *>(&HostSqrt)},
    {"_Z3powff", reinterpret_cast<void *>(&HostPow)},
};

} // namespace

// The context is declared before the engine so that it is destroyed after it; the engine owns a
// module living in that context.
struct HostKernelRunner::Impl {
  LLVMContext context;
  std::unique_ptr<ExecutionEngine> engine;
  void *entry = nullptr;
  unsigned params = 0;
};

HostKernelRunner::HostKernelRunner(const KernelBuilder &kb, unsigned kernel) : impl(new Impl) {
  InitializeNativeTarget();
  InitializeNativeTargetAsmPrinter();
  LLVMLinkInMCJIT();
  // Must precede parsing, so that the module's pointers are read as typed ones.
  impl->context.setOpaquePointers(false);
  for (int d = 0; d < 3; ++d)
    global[d] = kb.globalSize[kernel][d];

  uint8_t *bytes = nullptr;
  size_t size = 0;
  if (WriteModuleBitcode(kb, kernel, &bytes, &size) != CL_SUCCESS) {
    error = "no bitcode";
    return;
  }
  // The buffer holds its own copy, so the bytes can be freed at once.
  auto buffer = MemoryBuffer::getMemBufferCopy(StringRef(reinterpret_cast<char *>(bytes), size));
  std::free(bytes);
  Expected<std::unique_ptr<Module>> read = parseBitcodeFile(buffer->getMemBufferRef(), impl->context);
  if (!read) {
    error = toString(read.takeError());
    return;
  }
  std::unique_ptr<Module> module = std::move(*read);
  module->setTargetTriple(sys::getProcessTriple());
  // An empty layout makes MCJIT fill in the host's own.
  module->setDataLayout("");

  Function *kernelFn = nullptr;
  // Declarations are gathered first because erasing functions during the walk would break the
  // iteration.
  std::vector<Function *> declarations;
  for (Function &fn : *module) {
    if (!fn.isDeclaration()) {
      kernelFn = &fn;
      continue;
    }
    declarations.push_back(&fn);
  }
  for (Function *fn : declarations) {
    void *address = nullptr;
    for (const Binding &b : kBindings)
      if (fn->getName() == b.name)
        address = b.address;
    if (!address) {
      error = "no host function for " + fn->getName().str();
      return;
    }
    // The host address becomes a constant cast to the declaration's type, so calls need no symbol
    // lookup.
    Constant *target = ConstantExpr::getIntToPtr(
        ConstantInt::get(Type::getInt64Ty(impl->context), reinterpret_cast<uint64_t>(address)),
        fn->getType());
    fn->replaceAllUsesWith(target);
    fn->eraseFromParent();
  }
  if (!kernelFn) {
    error = "no kernel function";
    return;
  }
  kernelFn->setName("host_kernel");
  impl->params = unsigned(kernelFn->arg_size());

  std::string engineError;
  impl->engine.reset(EngineBuilder(std::move(module))
                         .setErrorStr(&engineError)
                         .setEngineKind(EngineKind::JIT)
                         .create());
  if (!impl->engine) {
    error = engineError;
    return;
  }
  // Code may be run only after relocations and memory permissions are settled.
  impl->engine->finalizeObject();
  impl->entry = reinterpret_cast<void *>(impl->engine->getFunctionAddress("host_kernel"));
  if (!impl->entry)
    error = "kernel not compiled";
}

HostKernelRunner::~HostKernelRunner() = default;

bool HostKernelRunner::Run(const std::vector<void *> &b) {
  if (!error.empty() || b.size() != impl->params)
    return false;
  for (int d = 0; d < 3; ++d)
    gGlobal[d] = global[d];
  // The loop counters are the ids the kernel reads, so they must stay global. A zero size in any
  // dimension means no calls and a true result.
  for (gId[2] = 0; gId[2] < global[2]; ++gId[2])
    for (gId[1] = 0; gId[1] < global[1]; ++gId[1])
      for (gId[0] = 0; gId[0] < global[0]; ++gId[0]) {
        switch (b.size()) {
        case 1: reinterpret_cast<void (*)(void *)>(impl->entry)(b[0]); break;
        case 2: reinterpret_cast<void (*)(void *, void *)>(impl->entry)(b[0], b[1]); break;
        case 3: reinterpret_cast<void (*)(void *, void *, void *)>(impl->entry)(b[0], b[1], b[2]); break;
        case 4:
          reinterpret_cast<void (*)(void *, void *, void *, void *)>(impl->entry)(b[0], b[1], b[2], b[3]);
          break;
        default: return false;
        }
      }
  return true;
}
