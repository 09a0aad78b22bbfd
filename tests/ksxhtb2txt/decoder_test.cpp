// Decoding through the library: rendering edge cases on hand-made tables,
// the ring's bookkeeping and the reader's 64-bit file offsets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "htb_decoder.h"
#include "htb_format_table.h"
#include "htb_trace_input.h"
#include "printf_reference.h"
#include "trace_words.h"

using namespace htbtest;

namespace {

// Captures what one decoder writes to its output and diagnostic streams.
class Capture {
public:
  explicit Capture(const std::vector<HTBFormatEntry> &table)
  {
    out_ = open_memstream(&outText_, &outSize_);
    diag_ = open_memstream(&diagText_, &diagSize_);
    decoder_ = htb_decoder_create(table.data(), table.size(), out_, diag_);
  }
  ~Capture()
  {
    htb_decoder_destroy(decoder_);
    std::fclose(out_);
    std::fclose(diag_);
    std::free(outText_);
    std::free(diagText_);
  }
  HtbDecoder *decoder() { return decoder_; }
  std::string Out()
  {
    EXPECT_EQ(htb_decoder_flush(decoder_), 0);
    return std::string(outText_, outSize_);
  }
  std::string Diag()
  {
    std::fflush(diag_);
    return std::string(diagText_, diagSize_);
  }

private:
  FILE *out_;
  FILE *diag_;
  char *outText_ = nullptr;
  char *diagText_ = nullptr;
  size_t outSize_ = 0;
  size_t diagSize_ = 0;
  HtbDecoder *decoder_;
};

// Puts the words into a fresh ring as one read pass would.
struct LoadedRing {
  explicit LoadedRing(const Words &words, uint32_t size = HTB_RING_WORDS)
  {
    ring = trace_ring_create(size);
    for (size_t i = 0; i < words.size(); ++i)
      ring->words[i] = words[i];
    ring->writeIndex = static_cast<uint32_t>(words.size() % size);
    ring->lastPassWords = static_cast<uint32_t>(words.size());
  }
  ~LoadedRing() { trace_ring_destroy(ring); }
  TraceRing *ring;
};

const HTBFormatEntry kSentinel = {0x700fffff, "END", "x\n", 15};

std::string Header(uint32_t h1, uint32_t h2, const char *group)
{
  char text[64];
  std::snprintf(text, sizeof text, "%010u:%5u-%s> ", h2, h1, group);
  return text;
}

TEST(Decoder, LongSegmentsAreRenderedWhole)
{
  // Literal text far longer than any row of the built-in table, before a
  // supported and before an unsupported conversion.
  const std::string longText(5000, 'a');
  const std::string format = longText + "%d|" + longText + "%s\n";
  const std::vector<HTBFormatEntry> table = {{0x70021001, "LONG", format.c_str(), 2}, kSentinel};
  Capture capture(table);
  Words words;
  AppendRecord(words, 0x70021001, 1, 2, {42, 43});
  LoadedRing loaded(words);
  htb_decode_pass(capture.decoder(), loaded.ring);
  // An unsupported segment, literal text included, goes to the message only.
  EXPECT_EQ(capture.Out(), Header(1, 2, "CTRL") + longText + "42\n");
  EXPECT_EQ(capture.Diag(),
            "Error processing arguments, type not recognized (fmt: |" + longText + "%s)\n");
}

const char kMismatch[] =
    "Number or arguments read from buffer does not match the number of arguments this string "
    "takes. Trace is corrupted or the  ksxhtb2txt has hit a very rare case. This trace might be "
    "totally wrong.\n";

TEST(Decoder, UnsupportedConversionSkipsOneWord)
{
  // Letters other than X d i o u x s are passed over, so "%5.1f c %u" is one
  // conversion, and an unsupported one: the row then counts one conversion
  // too few.
  const std::vector<HTBFormatEntry> table = {{0x70021001, "STR", "a %s b %u\n", 2},
                                             {0x70022001, "FLT", "%5.1f c %u\n", 2},
                                             kSentinel};
  Capture capture(table);
  Words words;
  AppendRecord(words, 0x70021001, 1, 2, {10, 20});
  AppendRecord(words, 0x70022001, 3, 4, {30, 40});
  LoadedRing loaded(words);
  htb_decode_pass(capture.decoder(), loaded.ring);
  EXPECT_EQ(capture.Out(), Header(1, 2, "CTRL") + " b 20\n" + Header(3, 4, "MMU") + "\n");
  EXPECT_EQ(capture.Diag(), std::string("Error processing arguments, type not recognized (fmt: a %s)\n"
                                        "Error processing arguments, type not recognized (fmt: %5.1f c %u)\n") +
                                kMismatch);
}

TEST(Decoder, CountMismatchKeepsTheNextRecordInPlace)
{
  // One row takes more conversions than its record carries words, one takes
  // fewer; the records after them must still be found.
  const std::vector<HTBFormatEntry> table = {{0x70011001, "MORE", "%d %d %d\n", 1},
                                             {0x70022001, "FEWER", "none\n", 2},
                                             {0x70013001, "NEXT", "next %x\n", 1},
                                             kSentinel};
  Capture capture(table);
  Words words;
  AppendRecord(words, 0x70011001, 1, 2, {5});
  AppendRecord(words, 0x70013001, 3, 4, {0xab});
  AppendRecord(words, 0x70022001, 5, 6, {0x70013001, 0x70013001});
  AppendRecord(words, 0x70013001, 7, 8, {0xcd});
  LoadedRing loaded(words);
  htb_decode_pass(capture.decoder(), loaded.ring);
  // Conversions past the record's own words print 0.
  EXPECT_EQ(capture.Out(), Header(1, 2, "CTRL") + "5 0 0\n" + Header(3, 4, "SYNC") + "next ab\n" +
                               Header(5, 6, "MMU") + "none\n" + Header(7, 8, "SYNC") + "next cd\n");
  EXPECT_EQ(capture.Diag(), std::string(kMismatch) + kMismatch);
}

TEST(Decoder, PercentWithoutLetterNeverReadsPastTheText)
{
  const std::string noLetter = "%" + std::string(200, '1') + "tail\n";
  const std::vector<HTBFormatEntry> table = {{0x70011001, "END", "v=%", 1},
                                             {0x70012001, "FAR", noLetter.c_str(), 1},
                                             kSentinel};
  Capture capture(table);
  Words words;
  AppendRecord(words, 0x70011001, 1, 2, {9});
  AppendRecord(words, 0x70012001, 3, 4, {9});
  LoadedRing loaded(words);
  htb_decode_pass(capture.decoder(), loaded.ring);
  // A conversion without a letter runs over the 128 characters scanned.
  EXPECT_EQ(capture.Out(), Header(1, 2, "CTRL") + Header(3, 4, "MMU") +
                               std::string(200 - 128, '1') + "tail\n");
  EXPECT_EQ(capture.Diag(),
            "Error processing arguments, type not recognized (fmt: v=%)\n"
            "Error processing arguments, type not recognized (fmt: %" +
                std::string(128, '1') + ")\n");
}

TEST(Decoder, ConversionsPrintLikePrintf)
{
  // Each conversion once per record, so every way the decoder prints one
  // is compared with printf over the extreme words and every digit count;
  // the header words take the same values.
  const char *conversions[] = {"%08x", "%8.8x", "%08X", "%.8x", "%08.8x", "%d",   "%i",   "%u",
                               "%1d",  "%010u", "%03d", "%5u",  "%0d",    "%16u", "%016d", "%017d",
                               "%-4d|", "%+d",  "%#x",  "%o"};
  std::vector<uint32_t> words = {0u, 5u, 0x7fffffffu, 0x80000000u, 0xffffffffu, 0xfffffff6u, 0xabcdef12u};
  for (uint32_t power = 10u; power != 0u; power = power < 1000000000u ? power * 10u : 0u)
    words.insert(words.end(), {power - 1u, power, 0u - power, 1u - power});
  for (const char *conversion : conversions) {
    const std::string format = std::string("[") + conversion + "]\n";
    const std::vector<HTBFormatEntry> table = {{0x70011001, "ONE", format.c_str(), 1}, kSentinel};
    Capture capture(table);
    Words stream;
    std::string expected;
    for (uint32_t word : words) {
      AppendRecord(stream, 0x70011001, word, ~word, {word});
      expected += Header(word, ~word, "CTRL") + Printf(format, word);
    }
    LoadedRing loaded(stream);
    htb_decode_pass(capture.decoder(), loaded.ring);
    EXPECT_EQ(capture.Out(), expected) << conversion;
  }
}

TEST(Decoder, NeighbouringConversionsPrintLikePrintf)
{
  // Eight-digit hex conversions of one case with nothing between them are
  // printed together; these pair them, break pairs up and mix them with
  // decimals, each over the extreme words.
  const char *formats[] = {"%08x%08x\n",        "%08X%08X\n",      "%8.8x%08x\n",
                           "%08x%08X\n",        "%08x %08x\n",     "%08x%08x%08x\n",
                           "%08X%08X%08X%08X\n", "%d%08x%08x%u\n",  "%08x%08x%010u%03d\n",
                           "%u%d\n",            "0x%8.8x%#x%08x\n", "%08x%o%08x%08x\n"};
  const Words extremes = {0u, 1u, 9u, 10u, 0x7fffffffu, 0x80000000u, 0xffffffffu, 0xabcdef12u};
  for (const char *format : formats) {
    const std::vector<HTBFormatEntry> table = {{0x70041001, "FOUR", format, 4}, kSentinel};
    Capture capture(table);
    Words stream;
    std::string expected;
    for (size_t i = 0; i < extremes.size(); ++i) {
      const Words args = {extremes[i], extremes[(i + 3) % extremes.size()],
                          extremes[(i + 5) % extremes.size()], extremes[(i + 6) % extremes.size()]};
      AppendRecord(stream, 0x70041001, extremes[i], ~extremes[i], args);
      expected += Header(extremes[i], ~extremes[i], "CTRL") + PrintfWords(format, args);
    }
    LoadedRing loaded(stream);
    htb_decode_pass(capture.decoder(), loaded.ring);
    EXPECT_EQ(capture.Out(), expected) << format;
  }
}

TEST(Decoder, PairCutShortPrintsZeroForTheMissingWord)
{
  // A record carrying one word for a pair: the pair's second half is 0,
  // never the next record's id.
  const std::vector<HTBFormatEntry> table = {{0x70011001, "PAIR", "v=%08X%08X.\n", 1},
                                             {0x70002001, "NEXT", "next\n", 0},
                                             kSentinel};
  Capture capture(table);
  Words words;
  AppendRecord(words, 0x70011001, 1, 2, {0xfedcba98});
  AppendRecord(words, 0x70002001, 3, 4);
  LoadedRing loaded(words);
  htb_decode_pass(capture.decoder(), loaded.ring);
  EXPECT_EQ(capture.Out(),
            Header(1, 2, "CTRL") + "v=FEDCBA9800000000.\n" + Header(3, 4, "MMU") + "next\n");
  EXPECT_EQ(capture.Diag(), kMismatch);
}

TEST(Decoder, EveryRowOfALargeTableRendersItsOwnText)
{
  // More rows than rendering keeps separate code paths for, so rows share
  // them; records of all rows in shuffled order must each get their own
  // row's text.
  const char *shapes[] = {"a%d\n", "%08x%08x b %u\n", "[%08X] %03d\n", "c\n", "%010u:%d %d\n",
                          "0x%8.8x %5i\n"};
  std::vector<std::string> formats;
  std::vector<HTBFormatEntry> table;
  for (uint32_t i = 0; i < 150; ++i)
    formats.push_back("r" + std::to_string(i) + " " + shapes[i % 6]);
  for (uint32_t i = 0; i < 150; ++i) {
    const uint32_t args = static_cast<uint32_t>(std::count(formats[i].begin(), formats[i].end(), '%'));
    table.push_back({0x70000000u | args << 16 | (i % 7) << 12 | i, "ROW", formats[i].c_str(), args});
  }
  table.push_back(kSentinel);
  Capture capture(table);
  std::mt19937 rng(150);
  Words stream;
  std::string expected;
  for (int n = 0; n < 2000; ++n) {
    const HTBFormatEntry &row = table[rng() % 150];
    Words args(4);
    for (uint32_t &word : args)
      word = static_cast<uint32_t>(rng()) >> (rng() % 32);
    AppendRecord(stream, row.id, n, ~n, Words(args.begin(), args.begin() + row.argCount));
    expected += Header(n, ~n, HTBGroupNames[(row.id >> 12) & 0xf]) + PrintfWords(row.format, args);
  }
  LoadedRing loaded(stream);
  htb_decode_pass(capture.decoder(), loaded.ring);
  EXPECT_EQ(capture.Out(), expected);
  EXPECT_EQ(capture.Diag(), "");
}

TEST(Decoder, EmptyPassDecodesNoStaleWords)
{
  // The ring still holds the words of a record decoded earlier; a pass that
  // added nothing must not decode them again, nor hang.
  const std::vector<HTBFormatEntry> table(HTBFormatTable, HTBFormatTable + HTBFormatTableRows);
  Capture capture(table);
  Words words;
  AppendRecord(words, HTB_SF_MAIN_FWCCB_CMD, 1, 2, {3});
  LoadedRing loaded(words);
  htb_decode_pass(capture.decoder(), loaded.ring);
  const std::string once = capture.Out();
  EXPECT_EQ(once, Header(1, 2, "MAIN") + "FW CCB Cmd: 3\n");

  for (uint32_t index : {0u, 4u, 100u}) {
    loaded.ring->readIndex = loaded.ring->writeIndex = index;
    loaded.ring->lastPassWords = 0;
    htb_decode_pass(capture.decoder(), loaded.ring);
    EXPECT_EQ(loaded.ring->readIndex, index);
  }
  EXPECT_EQ(capture.Out(), once);
  EXPECT_EQ(capture.Diag(), "");
}

TEST(Decoder, FullRingStartingMidArrayDecodesAcrossTheEnd)
{
  const std::vector<HTBFormatEntry> table(HTBFormatTable, HTBFormatTable + HTBFormatTableRows);
  Capture capture(table);
  const uint32_t size = 24;
  Words stream;
  for (int i = 0; i < 3; ++i)
    AppendRecord(stream, HTB_SF_MAIN_KICK_CDM, i, 0, {0xc0de, static_cast<uint32_t>(i)});
  AppendRecord(stream, HTB_SF_MAIN_KICK_UNCOUNTED, 9, 9);
  AppendRecord(stream, HTB_SF_FIRST, 9, 9);
  AppendRecord(stream, HTB_SF_MAIN_KICK_UNCOUNTED, 10, 10);
  ASSERT_EQ(stream.size(), size);
  // The stream sits rotated in the ring, a record crossing the array end.
  LoadedRing loaded(Words(size, 0), size);
  const uint32_t start = 17;
  for (uint32_t i = 0; i < size; ++i)
    loaded.ring->words[(start + i) % size] = stream[i];
  loaded.ring->readIndex = loaded.ring->writeIndex = start;
  loaded.ring->lastPassWords = size;
  htb_decode_pass(capture.decoder(), loaded.ring);
  EXPECT_EQ(capture.Out(), ReferenceDecode(stream));
  EXPECT_EQ(loaded.ring->readIndex, start);
}

TEST(TraceReader, OffsetsBeyondFourGiBAreKept)
{
  // A sparse file whose words start just below 4 GiB and run past it.
  TempDir dir;
  const std::string path = dir.File("big.bin");
  const uint64_t start = (uint64_t{1} << 32) - 8;
  Words words;
  AppendRecord(words, HTB_SF_DBG_INTPAIR, 1, 2, {3, 4});
  AppendRecord(words, HTB_SF_MAIN_FWCCB_CMD, 5, 6, {7});
  const std::string bytes = ToBytes(words);
  {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(start)),
              static_cast<ssize_t>(bytes.size()));
    close(fd);
  }

  TraceInput input{read_trace_chunk, const_cast<char *>(path.c_str()), start,
                   trace_ring_create(HTB_RING_WORDS)};
  int end = 0;
  ASSERT_EQ(input.reader(&input, &end), 1);
  EXPECT_EQ(end, 1);
  EXPECT_EQ(input.offset, start + bytes.size());
  EXPECT_EQ(trace_ring_available(input.ring), words.size());
  for (size_t i = 0; i < words.size(); ++i)
    EXPECT_EQ(input.ring->words[i], words[i]);

  // Past the end nothing more is read, and the offset stays put.
  input.ring->readIndex = input.ring->writeIndex;
  ASSERT_EQ(input.reader(&input, &end), 1);
  EXPECT_EQ(end, 1);
  EXPECT_EQ(input.offset, start + bytes.size());
  EXPECT_EQ(trace_ring_available(input.ring), 0u);
  trace_ring_destroy(input.ring);
}

TEST(TraceReader, PassesFillTheFreePartOfTheRing)
{
  // A ring of 20 words over a 50-word file: each pass tops the ring up to
  // the read index, in one read or, across the array end, in two.
  TempDir dir;
  const std::string path = dir.File("words.bin");
  Words words;
  for (uint32_t i = 0; i < 50; ++i)
    words.push_back(1000 + i);
  WriteFile(path, ToBytes(words, "\x01\x02"));
  TraceInput input{read_trace_chunk, const_cast<char *>(path.c_str()), 0, trace_ring_create(20)};
  TraceRing *ring = input.ring;
  int end = 0;

  ASSERT_EQ(read_trace_chunk(&input, &end), 1);
  EXPECT_EQ(end, 0);
  EXPECT_EQ(ring->writeIndex, 0u);
  EXPECT_EQ(trace_ring_available(ring), 20u);

  ring->readIndex = 7; // seven words decoded
  ASSERT_EQ(read_trace_chunk(&input, &end), 1);
  EXPECT_EQ(end, 0);
  EXPECT_EQ(ring->writeIndex, 7u);
  EXPECT_EQ(ring->words[6], 1026u);
  EXPECT_EQ(input.offset, 27u * 4);

  ring->readIndex = 3; // everything up to word 2 decoded: free 7..19 and 0..2
  ASSERT_EQ(read_trace_chunk(&input, &end), 1);
  EXPECT_EQ(end, 0);
  EXPECT_EQ(ring->writeIndex, 3u);
  EXPECT_EQ(ring->words[19], 1039u);
  EXPECT_EQ(ring->words[2], 1042u);
  EXPECT_EQ(input.offset, 43u * 4);

  ring->readIndex = 3; // all decoded: the last 7 words and the stray bytes remain
  ring->lastPassWords = 0;
  ASSERT_EQ(read_trace_chunk(&input, &end), 1);
  EXPECT_EQ(end, 1);
  EXPECT_EQ(ring->writeIndex, 10u);
  EXPECT_EQ(ring->words[9], 1049u);
  EXPECT_EQ(input.offset, 50u * 4);
  trace_ring_destroy(ring);
}

}  // namespace
