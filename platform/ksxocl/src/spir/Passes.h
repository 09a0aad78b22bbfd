// The steps of rewritePackageModule, each over one module. Steps that can find a
// problem append a line to `log` and return false.
#pragma once

#include "ModuleRewrite.h"

#include <memory>
#include <set>
#include <string>

namespace llvm {
class LLVMContext;
class Module;
}

namespace ksxocl::spir {

// Moves the argument metadata of the "opencl.kernels" tuples onto the kernel functions
// as kernel_arg_* metadata and removes the tuples, with the work-size entries the
// runtime does not know. The kernels become spir_kernel.
bool attachKernelArgMetadata(llvm::Module &module, std::string &log);

// Target triple and data layout of SPIR for the module's pointer width; the OpenCL
// version as SPIR states it; SPIR calling conventions on every function and call.
bool retargetToSpir(llvm::Module &module, std::string &log);

// Renames each declared builtin, per type it is called at, to the name that the device
// builtin library (`library`) or the runtime defines for that type.
bool resolveBuiltinVariants(llvm::Module &module, const llvm::Module &library,
                            std::string &log);

// The device builtin library, read lazily: a function's body is read only when a
// module links it, so a kernel pays for the builtins it calls, not for the library.
std::unique_ptr<llvm::Module> loadDeviceLibrary(llvm::LLVMContext &context,
                                                DeviceLibrary library, std::string &log);

// Links the definitions the module needs from the device builtin library, which it
// takes over.
bool linkDeviceLibrary(llvm::Module &module, std::unique_ptr<llvm::Module> library,
                       std::string &log);

// Names every work-group-local global after the kernel that uses it,
// "<kernel>.<variable>", so the runtime gives each work-group its own copy.
bool nameLocalGlobalsAfterKernels(llvm::Module &module, std::string &log);

// Appends the launch record parameters to kernels that read it and answers the
// library's record queries from them; names those kernels in `takers`.
bool passLaunchRecord(llvm::Module &module, std::set<std::string> &takers,
                      std::string &log);

}  // namespace ksxocl::spir
