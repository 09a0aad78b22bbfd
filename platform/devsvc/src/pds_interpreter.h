// Runs a PDS program: the instruction words of the PDS program generator (data out,
// shader task start, vertex fetch, halt, the pixel-event test and the constant-load
// prologue) over its data segment. Any other word is unknown and stops the run.
#pragma once

#include "device_reader.h"

#include <cstdint>
#include <string>
#include <vector>

namespace devsvc {

struct PdsProgram {
  uint64_t codeAddress = 0;            // PDS heap, relative
  uint32_t maxCodeWords = 0;           // the most words the run may read
  std::vector<uint32_t> data;          // the data segment
  uint32_t vertexIndex = 0;            // register 128; register 129 (instance) is 0
};

struct PdsResult {
  static constexpr uint32_t kInputRegisters = 128;
  static constexpr uint32_t kSharedRegisters = 256;
  uint32_t input[kInputRegisters] = {};    // the started task's input registers
  uint32_t shared[kSharedRegisters] = {};  // shared registers
  std::vector<uint32_t> iterators;         // iterator words, in order
  bool taskStarted = false;
};

// Runs the program; false (with why) on a page fault or an unknown word. A started task's
// code must lie in a live allocation of the code heap. Needs the state lock.
bool RunPdsProgram(DeviceReader &reader, const PdsProgram &program, PdsResult &result, std::string &why);

}  // namespace devsvc
