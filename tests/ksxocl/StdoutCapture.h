// Captures what the process writes to standard output between construction and take().
#pragma once

#include <cstdio>
#include <string>
#include <unistd.h>

namespace ksxocl_test {

// Redirects the file descriptor itself to a temporary file, so writes that bypass stdio are caught
// too. take() puts the old output back before reading the text, and the destructor does so if
// take() was not called.
class StdoutCapture {
public:
  StdoutCapture() {
    // Text still buffered from before would otherwise land in the capture.
    std::fflush(stdout);
    file_ = std::tmpfile();
    saved_ = dup(STDOUT_FILENO);
    dup2(fileno(file_), STDOUT_FILENO);
  }
  ~StdoutCapture() { restore(); }

  std::string take() {
    restore();
    std::string text;
    std::rewind(file_);
    for (int c; (c = std::fgetc(file_)) != EOF;)
      text += static_cast<char>(c);
    return text;
  }

private:
  void restore() {
    // A saved_ of -1 means already restored, so the destructor does nothing after take().
    if (saved_ < 0)
      return;
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    saved_ = -1;
  }
  std::FILE *file_ = nullptr;
  int saved_ = -1;
};

}  // namespace ksxocl_test
