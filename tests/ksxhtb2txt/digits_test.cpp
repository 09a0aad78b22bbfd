// The digit writers against printf over every digit count and the extreme
// words. Built twice: as the compiler targets this machine (vector code
// where it has it) and with the vector code switched off, so the word-lane
// code other machines run is checked here too.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "htb_digits.h"

namespace {

std::vector<uint32_t> Words()
{
  std::vector<uint32_t> words = {0u, 1u, 42u, 0x7fffffffu, 0x80000000u, 0xfffffff6u, 0xffffffffu,
                                 0xabcdef12u, 429999999u, 4200000000u, 4294967294u};
  for (uint32_t power = 10u; power != 0u; power = power < 1000000000u ? power * 10u : 0u)
    words.insert(words.end(), {power - 1u, power, power + 1u, 0u - power});
  for (uint32_t word = 1u; word != 0u; word <<= 1)
    words.insert(words.end(), {word, word - 1u, word * 3u});
  return words;
}

std::string Printf(const char *format, uint32_t a, uint32_t b = 0)
{
  char text[32];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

TEST(Digits, WritersMatchPrintf)
{
  for (uint32_t word : Words()) {
    char text[64] = {};
    htb_put_ten_digits(text, word);
    EXPECT_EQ(std::string(text, 10), Printf("%010u", word));

    char *end = htb_put_decimal_digits(text, word, htb_decimal_length(word));
    EXPECT_EQ(std::string(text, static_cast<size_t>(end - text)), Printf("%u", word));

    htb_put_hex8(text, word, 0);
    EXPECT_EQ(std::string(text, 8), Printf("%08x", word));
    htb_put_hex16(text, word, ~word, 1);
    EXPECT_EQ(std::string(text, 16), Printf("%08X%08X", word, ~word));
  }
}

}  // namespace
