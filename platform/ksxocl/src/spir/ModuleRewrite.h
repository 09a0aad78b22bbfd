// The stand-in's device compiler front: turns a kernel module of the package's graph
// compiler (LLVM bitcode with the target triple "vbk64" or "vbk") into a SPIR module the
// runtime's compiler builds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ksxocl::spir {

// Number of hidden parameters appended to a kernel that needs the launch record
// (global offset, global size and work-group size in three dimensions).
inline constexpr unsigned kLaunchRecordFields = 9;

// True when `bytes` is LLVM bitcode whose target triple is "vbk64" or "vbk".
bool isPackageModule(const unsigned char *bytes, size_t size);

struct RewrittenModule {
  bool ok = false;
  std::string log;                  // problems (when !ok) and notes for the build log
  std::vector<unsigned char> spir;  // the SPIR bitcode (when ok)
  // Per kernel, in module order: its name, the number of parameters the caller sees,
  // whether the launch record follows them as hidden parameters, and whether the
  // kernel can tell its work-group shape (WorkGroupShape.h).
  struct Kernel {
    std::string name;
    unsigned visibleArgs = 0;
    bool takesLaunchRecord = false;
    bool observesWorkGroups = true;
  };
  std::vector<Kernel> kernels;
};

// SPIR bitcode of the device builtin library for one pointer width.
struct DeviceLibrary {
  const unsigned char *bytes = nullptr;
  size_t size = 0;
};

// Verifies the module, reshapes it for the runtime and links the device builtin library
// of its pointer width. Never aborts on a bad module: the reasons end up in `log`.
RewrittenModule rewritePackageModule(const unsigned char *bytes, size_t size,
                                     DeviceLibrary library64, DeviceLibrary library32);

}  // namespace ksxocl::spir
