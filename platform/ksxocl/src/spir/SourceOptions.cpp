// Build options of OpenCL C source programs, split between clang (which preprocesses
// and compiles the source) and the runtime (which builds the SPIR module).
#include "SourceFrontEnd.h"

#include <cctype>
#include <sstream>

namespace ksxocl::spir {
namespace {

// Options of the OpenCL API that clang takes as they stand; those of them that decide
// code generation go to the runtime's build as well.
const char *const kClangFlags[] = {
    "-w", "-Werror", "-cl-opt-disable", "-cl-kernel-arg-info", "-cl-strict-aliasing",
    "-cl-no-subgroup-ifp", "-cl-uniform-work-group-size"};
const char *const kMathFlags[] = {
    "-cl-single-precision-constant", "-cl-denorms-are-zero", "-cl-mad-enable",
    "-cl-no-signed-zeros", "-cl-unsafe-math-optimizations", "-cl-finite-math-only",
    "-cl-fast-relaxed-math", "-cl-fp32-correctly-rounded-divide-sqrt"};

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
    } else if (among(word, kMathFlags, sizeof kMathFlags / sizeof *kMathFlags)) {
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

bool enablesHalfPrecision(const std::string &source) {
  std::istringstream lines(source);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string hash, pragma, opencl, extension, rest;
    words >> hash;
    if (hash == "#")
      words >> pragma;
    else if (hash.size() > 1 && hash[0] == '#')
      pragma = hash.substr(1);
    else
      continue;
    words >> opencl >> extension;
    if (pragma != "pragma" || opencl != "OPENCL" || extension != "EXTENSION")
      continue;
    std::getline(words, rest);
    std::string compact;
    for (char c : rest)
      if (!std::isspace(static_cast<unsigned char>(c)))
        compact += c;
    if (compact == "cl_khr_fp16:enable" || compact == "all:enable")
      return true;
  }
  return false;
}

}  // namespace ksxocl::spir
