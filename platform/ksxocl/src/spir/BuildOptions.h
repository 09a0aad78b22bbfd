// Build options of the package's kernel modules, as the runtime's compiler takes them.
#pragma once

#include <string>

namespace ksxocl::spir {

struct TranslatedOptions {
  std::string runtimeOptions;      // what is passed on to the runtime
  std::string droppedOptions;      // what was left out ("" when nothing)
  bool uniformWorkGroups = false;  // "-cl-uniform-work-group-size" was given
};

// Passes on the options the runtime's compiler knows and drops the others:
// "-unroll-threshold" with its value (refused with CL_INVALID_BUILD_OPTIONS) and
// "-cl-uniform-work-group-size" (unknown to it; the stand-in enforces it at launch).
TranslatedOptions translateBuildOptions(const char *options);

}  // namespace ksxocl::spir
