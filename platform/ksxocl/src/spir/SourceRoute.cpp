// Which OpenCL C source programs the stand-in compiles: those that enable cl_khr_fp16 or
// name a half type. The runtime's compiler has no half types, and every other program
// is left to it, with its own diagnostics and binaries.
#include "SourceFrontEnd.h"

#include <cctype>
#include <sstream>

namespace ksxocl::spir {
namespace {

bool identifierChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The text with comments, string and character literals made blanks, so that only
// code is searched.
std::string codeOnly(const std::string &text) {
  std::string code(text.size(), ' ');
  for (size_t i = 0; i < text.size();) {
    if (text.compare(i, 2, "//") == 0) {
      i = text.find('\n', i);
      if (i == std::string::npos)
        break;
    } else if (text.compare(i, 2, "/*") == 0) {
      size_t end = text.find("*/", i + 2);
      i = end == std::string::npos ? text.size() : end + 2;
    } else if (text[i] == '"' || text[i] == '\'') {
      char quote = text[i++];
      while (i < text.size() && text[i] != quote && text[i] != '\n')
        i += text[i] == '\\' ? 2 : 1;
      ++i;
    } else {
      code[i] = text[i];
      ++i;
    }
  }
  return code;
}

bool isHalfTypeName(const std::string &word) {
  static const char *const kNames[] = {"half",  "half2", "half3",
                                       "half4", "half8", "half16"};
  for (const char *name : kNames)
    if (word == name)
      return true;
  return false;
}

std::vector<std::string> optionWords(const char *options) {
  std::vector<std::string> words;
  std::istringstream in(options ? options : "");
  for (std::string word; in >> word;)
    words.push_back(word);
  return words;
}

// The macro definitions among the options ("-D NAME=VALUE" or "-DNAME=VALUE").
std::string macroDefinitions(const std::vector<std::string> &words) {
  std::string text;
  for (size_t i = 0; i < words.size(); ++i)
    if (words[i] == "-D" && i + 1 < words.size())
      text += words[++i] + "\n";
    else if (words[i].size() > 2 && words[i].compare(0, 2, "-D") == 0)
      text += words[i].substr(2) + "\n";
  return text;
}

}  // namespace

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

bool namesHalfTypes(const std::string &text) {
  const std::string code = codeOnly(text);
  for (size_t i = 0; i < code.size();) {
    if (!identifierChar(code[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < code.size() && identifierChar(code[end]))
      ++end;
    if (isHalfTypeName(code.substr(i, end - i)))
      return true;
    i = end;
  }
  return false;
}

bool compiledByStandIn(const std::string &source, const char *options) {
  return enablesHalfPrecision(source) || namesHalfTypes(source) ||
         namesHalfTypes(macroDefinitions(optionWords(options)));
}

}  // namespace ksxocl::spir
