// The integer formatter against the C library's printf.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "htb_conversion.h"
#include "printf_reference.h"

using htbtest::Printf;

namespace {

// Runs the parser and the formatter as a pair: the text after the percent sign becomes an
// HtbIntConversion, which then renders one word. MatchesPrintf compares the result with printf,
// and the other tests use the parser alone, whose return value is the number of characters taken,
// or 0 for a refusal.
std::string Formatted(const std::string &conversion, uint32_t word)
{
  HtbIntConversion conv;
  const std::string body = conversion.substr(1);
  // The whole body must be taken: "%08x" is passed as "08x" and has to return 3.
  EXPECT_EQ(htb_parse_int_conversion(body.c_str(), body.size(), &conv), body.size()) << conversion;
  std::string out(HTB_CONVERSION_MAX_OUTPUT, '\0');
  // The buffer starts at the maximum size and is cut to the length the formatter returns.
  out.resize(htb_format_int(&out[0], &conv, word));
  return out;
}

TEST(IntConversion, MatchesPrintf)
{
  // Widths and precisions go up to four digits here; the rejection test covers five.
  const char *conversions[] = {"%d",    "%i",    "%u",     "%o",     "%x",     "%X",     "%08x",
                         "%8.8x", "%010u", "%03d",   "%5d",    "%-5d",   "%+d",    "% d",
                         "%+ d",  "%#x",   "%#X",    "%#o",    "%.0d",   "%.0x",   "%#.0o",
                         "%#.0x", "%-08d", "%08.3d", "%+05d",  "% 05i",  "%.10u",  "%#10x",
                         "%-#10o", "%0-6x", "%00012d", "%.d",  "%+u",    "% x",    "%#08X",
                         "%-+12i", "%9999d", "%.9999x", "%#.3o", "%1d"};
  // Zero matters for precision 0, where "%.0d" prints nothing.
  const uint32_t words[] = {0u,          1u,          7u,          8u,         255u,
                            12345u,      0x7fffffffu, 0x80000000u, 0xffffffffu,
                            0xfffffffbu, 0xdeadbeefu, 100000u};
  for (const char *conversion : conversions)
    for (uint32_t word : words)
      EXPECT_EQ(Formatted(conversion, word), Printf(conversion, word)) << conversion << " with " << word;
}

TEST(IntConversion, RejectsEverythingElse)
{
  const char *texts[] = {"s",   "ld",  "lld", "hd",    "hhd",  "zd",   "jd",   "c",
                         "f",   "5.2f", "p",  "n",     "%",    "*d",   ".*d",  "#d",
                         "#i",  "#u",  "12345d", "1.12345d", "'d", "",     "-",    "08",
                         "I d", "Lx"};
  for (const char *text : texts) {
    HtbIntConversion conv;
    EXPECT_EQ(htb_parse_int_conversion(text, std::strlen(text), &conv), 0u) << text;
  }
}

TEST(IntConversion, TakesOnlyTheConversion)
{
  HtbIntConversion conv;
  // The leading 0 is read as a flag, leaving 8 as the width, and parsing stops after the first x.
  const char text[] = "08x%08x\n";
  EXPECT_EQ(htb_parse_int_conversion(text, sizeof text - 1, &conv), 3u);
  EXPECT_EQ(conv.letter, 'x');
  EXPECT_EQ(conv.width, 8);
  EXPECT_EQ(conv.flags, static_cast<unsigned>(HTB_FLAG_ZERO));
  // The letter must come within the scanned length.
  EXPECT_EQ(htb_parse_int_conversion(text, 2, &conv), 0u);
  // Flags alone may not push the letter past the scan limit.
  const std::string manyFlags = std::string(HTB_CONVERSION_SCAN, '-') + "d";
  EXPECT_EQ(htb_parse_int_conversion(manyFlags.c_str(), manyFlags.size(), &conv), 0u);
  // The letter counts towards the limit: HTB_CONVERSION_SCAN - 1 flags plus d just fit.
  const std::string justFits = std::string(HTB_CONVERSION_SCAN - 1, '-') + "d";
  EXPECT_EQ(htb_parse_int_conversion(justFits.c_str(), justFits.size(), &conv), justFits.size());
}

}  // namespace
