// Bounded random inputs: random word streams read in passes through rings of
// random sizes must decode exactly as the whole-stream reference does, and
// random integer conversions must print exactly as printf prints them. Run
// under AddressSanitizer and UBSan in the sanitizer build.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>

#include "htb_conversion.h"
#include "htb_decoder.h"
#include "htb_format_table.h"
#include "htb_trace_input.h"
#include "printf_reference.h"
#include "trace_words.h"

using namespace htbtest;

namespace {

struct Decoded {
  std::string out;
  std::string diag;
  int passes = 0;
};

// Runs the decoder over a file as a stream: each round lets the reader fill a ring of `ringSize`
// words and then has one pass decode from it. Both output streams are in memory, so the texts can
// be compared directly.
Decoded DecodeFile(const std::string &path, uint32_t ringSize, uint64_t fileBytes)
{
  char *outText = nullptr, *diagText = nullptr;
  size_t outSize = 0, diagSize = 0;
  FILE *out = open_memstream(&outText, &outSize);
  FILE *diag = open_memstream(&diagText, &diagSize);
  HtbDecoder *decoder = htb_decoder_create(HTBFormatTable, HTBFormatTableRows, out, diag);
  TraceInput input{read_trace_chunk, const_cast<char *>(path.c_str()), 0, trace_ring_create(ringSize)};

  Decoded result;
  // Every pass but the last reads at least one word.
  const int passLimit = static_cast<int>(fileBytes / 4) + 2;
  // The pass runs even in the round where the reader sets `end`, since that round may still have
  // delivered words.
  for (int end = 0; !end;) {
    EXPECT_EQ(input.reader(&input, &end), 1);
    htb_decode_pass(decoder, input.ring);
    // Stops a decoder that makes no progress. A file of 10 bytes gives a limit of 10 / 4 + 2 = 4,
    // so a fifth pass fails the test; the break still leads through the clean-up below.
    if (++result.passes > passLimit) {
      ADD_FAILURE() << "decoding does not end";
      break;
    }
  }
  EXPECT_EQ(htb_decoder_flush(decoder), 0);
  htb_decoder_destroy(decoder);
  trace_ring_destroy(input.ring);
  // open_memstream settles the buffer pointer and size only on a flush or close, so both streams
  // are closed before the texts are copied, and the buffers are freed after that.
  std::fclose(out);
  std::fclose(diag);
  result.out.assign(outText, outSize);
  result.diag.assign(diagText, diagSize);
  std::free(outText);
  std::free(diagText);
  return result;
}

// Records, cut records, id-like and other unknown words, in random order.
Words RandomStream(std::mt19937 &rng)
{
  Words words;
  const size_t items = rng() % 200;
  for (size_t i = 0; i < items; ++i) {
    switch (rng() % 8) {
    case 0:
      words.push_back(0x70000000u | (rng() & 0xfffffu));
      break;
    case 1:
      words.push_back(static_cast<uint32_t>(rng()));
      break;
    case 2: {
      Words record;
      AppendRandomRecord(record, rng);
      // Keeps between one and all of the record's words, so a five-word record ends up with 1 to
      // 5. The record must not be empty here, or the modulo would divide by zero.
      record.resize(1 + rng() % record.size());
      words.insert(words.end(), record.begin(), record.end());
      break;
    }
    case 3:
      words.push_back(HTB_SF_LAST);
      break;
    default:
      AppendRandomRecord(words, rng);
    }
  }
  return words;
}

TEST(Fuzz, PassedDecodingMatchesWholeStreamReference)
{
  TempDir dir;
  const std::string path = dir.File("fuzz.bin");
  std::mt19937 rng(1217);
  for (int iteration = 0; iteration < 400; ++iteration) {
    const Words words = RandomStream(rng);
    // Zero to three extra bytes never make up a word, so the reference gets `words` alone and the
    // decoder has to keep the tail out of its output.
    const std::string trailing(rng() % 4, static_cast<char>(rng()));
    const std::string bytes = ToBytes(words, trailing);
    WriteFile(path, bytes);
    // Rings from one word more than the longest record up to the real size.
    const uint32_t ringSize = iteration % 10 == 0
                                  ? HTB_RING_WORDS
                                  : HTB_MAX_RECORD_WORDS + 1 + static_cast<uint32_t>(rng() % 64);
    const Decoded decoded = DecodeFile(path, ringSize, bytes.size());
    ASSERT_EQ(decoded.out, ReferenceDecode(words))
        << "iteration " << iteration << ", ring of " << ringSize << " words";

    // Diagnostics are only the unknown-id warnings, at most one per pass.
    std::istringstream lines(decoded.diag);
    int warnings = 0;
    for (std::string line; std::getline(lines, line); ++warnings)
      ASSERT_EQ(line.rfind("(!!!) WARN: Unrecognized id (700", 0), 0u) << line;
    EXPECT_LE(warnings, decoded.passes);
  }
}

TEST(Fuzz, RandomBytesNeverBreakTheDecoder)
{
  TempDir dir;
  const std::string path = dir.File("bytes.bin");
  std::mt19937 rng(4242);
  for (int iteration = 0; iteration < 200; ++iteration) {
    // Mostly bytes of ids and small values, so records do occur.
    std::string bytes(rng() % 2000, '\0');
    for (char &b : bytes) {
      const uint32_t pick = rng() % 6;
      b = static_cast<char>(pick == 0 ? 0x70 : pick == 1 ? 0x10 : pick == 2 ? 0x00 : rng());
    }
    WriteFile(path, bytes);
    // The words start at zero because the bytes are or-ed in, lowest byte first: 01 10 01 70
    // becomes 0x70011001. The division drops a tail of one to three bytes.
    Words words(bytes.size() / 4);
    for (size_t i = 0; i < words.size(); ++i)
      for (int k = 0; k < 4; ++k)
        words[i] |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[4 * i + k])) << (8 * k);
    const uint32_t ringSize = HTB_MAX_RECORD_WORDS + 1 + static_cast<uint32_t>(rng() % 40);
    ASSERT_EQ(DecodeFile(path, ringSize, bytes.size()).out, ReferenceDecode(words))
        << "iteration " << iteration;
  }
}

TEST(Fuzz, RandomConversionsPrintLikePrintf)
{
  std::mt19937 rng(99);
  const char letters[] = "diouxX";
  for (int iteration = 0; iteration < 5000; ++iteration) {
    const char letter = letters[rng() % 6];
    std::string conversion;
    for (uint32_t n = rng() % 4; n > 0; --n) {
      // printf leaves '#' undefined for d, i and u, so it is dropped there and the conversion
      // merely has one flag fewer. Flags may repeat.
      const char flag = "-+ 0#"[rng() % 5];
      if (flag != '#' || letter == 'o' || letter == 'x' || letter == 'X')
        conversion += flag;
    }
    if (rng() % 2)
      conversion += std::to_string(1 + rng() % (rng() % 2 ? 20 : 9999));
    if (rng() % 2) {
      conversion += '.';
      if (rng() % 4)
        conversion += std::to_string(rng() % (rng() % 2 ? 20 : 10000));
    }
    conversion += letter;
    HtbIntConversion conv;
    // The parser gets the text after the '%' and returns how many characters it used, so anything
    // but the full length means that part of the conversion was not accepted.
    ASSERT_EQ(htb_parse_int_conversion(conversion.c_str(), conversion.size(), &conv), conversion.size()) << conversion;
    // About a third of the words lie near zero, from -10 to 9 as an int: 3 - 10u wraps to
    // 0xfffffff9, which is -7.
    const uint32_t word = rng() % 3 == 0 ? static_cast<uint32_t>(rng() % 20) - 10u
                                         : static_cast<uint32_t>(rng());
    std::string text(HTB_CONVERSION_MAX_OUTPUT, '\0');
    text.resize(htb_format_int(&text[0], &conv, word));
    ASSERT_EQ(text, Printf("%" + conversion, word)) << "%" << conversion << " with " << word;
  }
}

}  // namespace
