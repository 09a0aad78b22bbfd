// The C library's printf as the reference for integer conversions.
#ifndef KSXHTB2TXT_TESTS_PRINTF_REFERENCE_H
#define KSXHTB2TXT_TESTS_PRINTF_REFERENCE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "htb_conversion.h"

namespace htbtest {

// `conversion` holds one integer conversion ("%-5x", "[%d]\n"), applied to the
// word as an int.
inline std::string Printf(const std::string &conversion, uint32_t word)
{
  char buffer[HTB_CONVERSION_MAX_OUTPUT + 1];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::snprintf(buffer, sizeof buffer, conversion.c_str(), static_cast<int>(word));
#pragma GCC diagnostic pop
  return buffer;
}

// The C library's printf over a format with up to four conversions, each
// taking the next of four words as an int.
inline std::string PrintfWords(const std::string &format, const std::vector<uint32_t> &w)
{
  char text[256];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
  std::snprintf(text, sizeof text, format.c_str(), static_cast<int>(w[0]), static_cast<int>(w[1]),
                static_cast<int>(w[2]), static_cast<int>(w[3]));
#pragma GCC diagnostic pop
  return text;
}

}  // namespace htbtest

#endif
