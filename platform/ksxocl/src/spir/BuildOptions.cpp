/*
 * Splits the option string at whitespace and sorts its words, in their given order, into those
 * passed on and those dropped. A null string reads as no options.
 */
#include "BuildOptions.h"

#include <sstream>
#include <vector>

namespace ksxocl::spir {
namespace {

void append(std::string &to, const std::string &word) {
  if (!to.empty())
    to += ' ';
  to += word;
}

}  // namespace

TranslatedOptions translateBuildOptions(const char *options) {
  TranslatedOptions result;
  std::vector<std::string> words;
  std::istringstream in(options ? options : "");
  for (std::string word; in >> word;)
    words.push_back(word);
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string &word = words[i];
    if (word == "-unroll-threshold") {
      append(result.droppedOptions, word);
      // The next word is taken as the value whatever it looks like; at the end of the string the
      // option is dropped alone.
      if (i + 1 < words.size())
        append(result.droppedOptions, words[++i]);
    } else if (word == "-cl-uniform-work-group-size") {
      result.uniformWorkGroups = true;
      append(result.droppedOptions, word);
    } else {
      append(result.runtimeOptions, word);
    }
  }
  return result;
}

}  // namespace ksxocl::spir
