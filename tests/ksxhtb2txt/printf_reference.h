// The C library's printf as the reference for one integer conversion.
#ifndef KSXHTB2TXT_TESTS_PRINTF_REFERENCE_H
#define KSXHTB2TXT_TESTS_PRINTF_REFERENCE_H

#include <cstdint>
#include <cstdio>
#include <string>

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

}  // namespace htbtest

#endif
