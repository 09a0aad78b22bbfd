// The stand-in's front end for OpenCL C source that enables cl_khr_fp16, which the
// runtime's own compiler does not offer: clang compiles the source to SPIR for the
// device's pointer width, and the module then takes the kernel modules' way (device
// builtin library linked, built by the runtime as SPIR).
#pragma once

#include "ModuleRewrite.h"

#include <string>
#include <vector>

namespace ksxocl::spir {

// True when the source has a "#pragma OPENCL EXTENSION cl_khr_fp16 : enable" line (or
// "all" in place of the extension's name).
bool enablesHalfPrecision(const std::string &source);

// A program's build options split by who takes them.
struct SourceOptions {
  std::vector<std::string> clangArguments;  // given to clang as they stand
  std::string runtimeOptions;               // given to the runtime's SPIR build
  std::vector<std::string> ignored;         // neither knows them: noted in the build log
};
SourceOptions translateSourceOptions(const char *options);

struct CompiledSource {
  bool ok = false;
  std::string log;                  // clang's diagnostics and the stand-in's notes
  std::vector<unsigned char> spir;  // the SPIR module with the builtins linked (when ok)
};

// Compiles `source` with the clang at `clang` for a device of `pointerBits` (32 or 64)
// and links the device builtin library of that width.
CompiledSource compileSource(const std::string &clang, const std::string &source,
                             const SourceOptions &options, unsigned pointerBits,
                             DeviceLibrary library);

}  // namespace ksxocl::spir
