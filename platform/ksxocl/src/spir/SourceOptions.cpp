// Build options of OpenCL C source programs, split between clang (which preprocesses
// and compiles the source) and the runtime (which builds the SPIR module).
#include "SourceFrontEnd.h"

#include <sstream>

namespace ksxocl::spir {
namespace {

// Options of the OpenCL API that clang takes as they stand; those of them that decide
// code generation, and the one that keeps argument information (which the runtime
// answers only for a program built with it), go to the runtime's build as well.
const char *const kClangFlags[] = {
    "-w", "-Werror", "-cl-opt-disable", "-cl-strict-aliasing", "-cl-no-subgroup-ifp",
    "-cl-uniform-work-group-size"};
const char *const kSharedFlags[] = {
    "-cl-kernel-arg-info", "-cl-single-precision-constant", "-cl-denorms-are-zero",
    "-cl-mad-enable", "-cl-no-signed-zeros", "-cl-unsafe-math-optimizations",
    "-cl-finite-math-only", "-cl-fast-relaxed-math", "-cl-fp32-correctly-rounded-divide-sqrt"};

bool among(const std::string &word, const char *const *list, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (word == list[i])
      return true;
  return false;
}

void append(std::string &to, const std::string &word) {
  if (!to.empty())
    to += ' ';
  to += word;
}

}  // namespace

SourceOptions translateSourceOptions(const char *options) {
  SourceOptions result;
  std::vector<std::string> words;
  std::istringstream in(options ? options : "");
  for (std::string word; in >> word;)
    words.push_back(word);
  append(result.runtimeOptions, "-x spir");
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string &word = words[i];
    if (word == "-D" || word == "-I") {
      if (i + 1 < words.size()) {
        result.clangArguments.push_back(word);
        result.clangArguments.push_back(words[++i]);
      } else {
        result.ignored.push_back(word);
      }
    } else if (word.size() > 2 && (word.compare(0, 2, "-D") == 0 || word.compare(0, 2, "-I") == 0)) {
      result.clangArguments.push_back(word);
    } else if (word.compare(0, 9, "-cl-std=C") == 0) {
      result.clangArguments.push_back(word);
      append(result.runtimeOptions, word);
      result.openclC3 = word == "-cl-std=CL3.0";
    } else if (among(word, kSharedFlags, sizeof kSharedFlags / sizeof *kSharedFlags)) {
      result.clangArguments.push_back(word);
      append(result.runtimeOptions, word);
    } else if (among(word, kClangFlags, sizeof kClangFlags / sizeof *kClangFlags)) {
      result.clangArguments.push_back(word);
    } else {
      result.ignored.push_back(word);
    }
  }
  return result;
}

}  // namespace ksxocl::spir
