// The stand-in's front end for OpenCL C source that uses half precision, which the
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

// True when the text names a half type (half, half2 ... half16) outside comments and
// literals.
bool namesHalfTypes(const std::string &text);

// True when the stand-in compiles the source built with these options: it enables
// cl_khr_fp16, or it (or a macro defined in the options) names a half type.
bool compiledByStandIn(const std::string &source, const char *options);

// A program's build options split by who takes them.
struct SourceOptions {
  std::vector<std::string> clangArguments;  // given to clang as they stand
  std::string runtimeOptions;               // given to the runtime's SPIR build
  std::vector<std::string> ignored;         // neither knows them: noted in the build log
  bool openclC3 = false;  // the last "-cl-std=" asks for OpenCL C 3.0
};
SourceOptions translateSourceOptions(const char *options);

struct CompiledSource {
  bool ok = false;
  std::string log;                  // clang's diagnostics and the stand-in's notes
  std::vector<unsigned char> spir;  // the SPIR module with the builtins linked (when ok)
};

// What clang compiles for: the device's pointer width (32 or 64), and the extensions and
// OpenCL C features it lists, which alone are defined and offered by the headers.
struct SourceTarget {
  unsigned pointerBits = 64;
  std::vector<std::string> features;
};

// Compiles `source` with the clang at `clang` for the target and links the device
// builtin library of the target's width. In OpenCL C 3.0, which takes the optional
// features a device lists without pragmas, cl_khr_fp16 is enabled from the first line;
// before it, as the source enables it.
CompiledSource compileSource(const std::string &clang, const std::string &source,
                             const SourceOptions &options, const SourceTarget &target,
                             DeviceLibrary library);

}  // namespace ksxocl::spir
