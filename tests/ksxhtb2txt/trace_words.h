// Building host trace buffer files for the tests, and a plain whole-file
// decoder that renders through the C library's printf as the reference.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace htbtest {

using Words = std::vector<uint32_t>;

// Appends one record: id, the two header words, then the arguments.
void AppendRecord(Words &words, uint32_t id, uint32_t header1, uint32_t header2,
                  const Words &args = {});

// The file's bytes: little-endian words, then `trailing` extra bytes.
std::string ToBytes(const Words &words, const std::string &trailing = "");

void WriteFile(const std::string &path, const std::string &bytes);
std::string ReadFile(const std::string &path);

// A fresh directory that is removed with everything in it at destruction.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string File(const std::string &name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

// Renders one record of the built-in table with snprintf, segment by segment.
std::string ReferenceRecord(uint32_t id, uint32_t header1, uint32_t header2, const uint32_t *args);

// Decodes a whole word stream at once: what the program must print after
// its "Using Bin" line, however the stream is split into read passes.
std::string ReferenceDecode(const Words &words);

// Appends a record of a random row of the built-in table with random words.
// Returns the record's length in words.
uint32_t AppendRandomRecord(Words &words, std::mt19937 &rng);

// Ids of every row a record can match, in table order.
std::vector<uint32_t> RecordIds();

}  // namespace htbtest
