/*
 * Builds streams of 32-bit trace words for the tests and works out the text a decoder should print
 * for them. Records gather in a Words vector, ToBytes turns them into file bytes, and WriteFile
 * puts these on disk, for instance at a path from TempDir. ReferenceDecode walks the same words
 * and renders each known record through ReferenceRecord. Both the random builder and the decoder
 * take a record's length from bits 16 to 19 of its id, so the two agree on where records start.
 */
#include "trace_words.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <ftw.h>
#include <unistd.h>

#include "htb_format_table.h"

namespace htbtest {

// The argument count is not checked against the id. ReferenceDecode goes by the id alone, so a
// shorter list makes it take the following record's words as arguments.
void AppendRecord(Words &words, uint32_t id, uint32_t header1, uint32_t header2, const Words &args)
{
  words.push_back(id);
  words.push_back(header1);
  words.push_back(header2);
  words.insert(words.end(), args.begin(), args.end());
}

std::string ToBytes(const Words &words, const std::string &trailing)
{
  std::string bytes;
  bytes.reserve(words.size() * 4 + trailing.size());
  // Shifting makes the order independent of the host: 0x11223344 becomes the bytes 44 33 22 11.
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i)
      bytes.push_back(static_cast<char>((w >> (8 * i)) & 0xff));
  return bytes + trailing;
}

void WriteFile(const std::string &path, const std::string &bytes)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out)
    throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened reads as an empty string, where WriteFile throws.
std::string ReadFile(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TempDir::TempDir()
{
  const char *base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/ksxhtb2txt-test-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data()))
    throw std::runtime_error("mkdtemp failed");
  path_ = buffer.data();
}

TempDir::~TempDir()
{
  // FTW_DEPTH visits a directory after its contents, since remove fails on one that is not empty.
  // FTW_PHYS keeps the walk from following symbolic links out of the tree.
  nftw(
      path_.c_str(),
      [](const char *p, const struct stat *, int, struct FTW *) { return std::remove(p); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

// The table's last row is left out, as in RecordIds, so its id counts as unknown.
static const HTBFormatEntry *RowOf(uint32_t id)
{
  for (size_t i = 0; i + 1 < HTBFormatTableRows; ++i)
    if (HTBFormatTable[i].id == id)
      return &HTBFormatTable[i];
  return nullptr;
}

// The id must be one that RowOf finds, and args must hold a word for each conversion in the row's
// format.
std::string ReferenceRecord(uint32_t id, uint32_t header1, uint32_t header2, const uint32_t *args)
{
  const HTBFormatEntry *row = RowOf(id);
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, "%010u:%5u-%s> ", header2, header1,
                HTBGroupNames[(id >> 12) & 0xf]);
  std::string text = buffer;
  const std::string format = row->format;
  size_t point = 0;
  size_t next = 0;
  for (size_t percent; (percent = format.find('%', point)) != std::string::npos;) {
    // A conversion ends at its letter, so each segment carries one conversion and takes one
    // argument: "a=%x b=%d" is printed as "a=%x", then " b=%d".
    const size_t letter = format.find_first_of("Xdiouxs", percent + 1);
    const std::string segment = format.substr(point, letter + 1 - point);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(buffer, sizeof buffer, segment.c_str(), static_cast<int>(args[next++]));
#pragma GCC diagnostic pop
    text += buffer;
    point = letter + 1;
  }
  return text + format.substr(point);
}

std::string ReferenceDecode(const Words &words)
{
  std::string text;
  size_t pos = 0;
  while (pos < words.size()) {
    const uint32_t id = words[pos];
    // An unknown id costs one word, not a whole record, so decoding resumes at the next word that
    // is a known id.
    if (!RowOf(id)) {
      ++pos;
      continue;
    }
    // Three leading words plus 0 to 15 arguments: an id with 2 in these bits makes a record of 5
    // words.
    const size_t length = 3 + ((id >> 16) & 0xf);
    // A record cut off by the end of the stream prints nothing.
    if (pos + length > words.size())
      break;
    text += ReferenceRecord(id, words[pos + 1], words[pos + 2], &words[pos + 3]);
    pos += length;
  }
  return text;
}

std::vector<uint32_t> RecordIds()
{
  std::vector<uint32_t> ids;
  for (size_t i = 0; i + 1 < HTBFormatTableRows; ++i)
    ids.push_back(HTBFormatTable[i].id);
  return ids;
}

uint32_t AppendRandomRecord(Words &words, std::mt19937 &rng)
{
  // Collected at the first call and kept, so later calls only draw from it. The same generator
  // seed gives the same records.
  static const std::vector<uint32_t> ids = RecordIds();
  const uint32_t id = ids[rng() % ids.size()];
  const uint32_t length = 3 + ((id >> 16) & 0xf);
  words.push_back(id);
  for (uint32_t i = 1; i < length; ++i)
    words.push_back(static_cast<uint32_t>(rng()));
  return length;
}

}  // namespace htbtest
