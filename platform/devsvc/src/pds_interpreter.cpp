/*
 * Interprets a PDS program by fetching one code word at a time from device memory and applying it
 * to a PdsResult. Execute drives the loop, Step picks the kind of word, and DataOut or Fetch moves
 * data from the data segment or device memory into registers, the iterator list or the
 * task-started flag. A step returns false to stop the run, with the reason left in the caller's
 * string, while normal completion is signalled separately through end.
 */
#include "pds_interpreter.h"

#include <cinttypes>
#include <cstdio>

namespace devsvc {
namespace {

constexpr uint32_t kHalt = 0xD3000000u;
constexpr uint32_t kPixelEventTest = 0xC8100001u;
constexpr uint32_t kConstantLoadPrologueMask = 0xFFF80000u;
constexpr uint32_t kConstantLoadPrologue = 0xC1400000u;

// Transfer control word: amount (dwords, or bytes with bit 12), destination register,
// element kind (bits 29-30).
constexpr uint32_t kControlBytes = 1u << 12;
constexpr uint32_t kControlKind = 3u << 29;

// Selected by the low four bits of a data-out word; a value not listed here, such as 3, is
// reported as an unknown word.
enum Destination : uint32_t { kShared = 0, kInput = 1, kTaskStart = 2, kIterators = 4 };

std::string Describe(const char *what, uint32_t word, uint64_t at)
{
  char text[128];
  std::snprintf(text, sizeof text, "%s 0x%08X at PDS 0x%010" PRIX64, what, word, at);
  return text;
}

class Run {
public:
  Run(DeviceReader &reader, const PdsProgram &program, PdsResult &result, std::string &why)
      : reader_(reader), program_(program), result_(result), why_(why) {}

  bool Execute()
  {
    // The word limit stops a program that never ends; a limit of 0 fails without reading anything.
    for (uint32_t i = 0; i < program_.maxCodeWords; ++i) {
      at_ = program_.codeAddress + 4ull * i;
      uint32_t word = 0;
      if (!reader_.Read32(HeapUse::Pds, at_, word, why_))
        return false;
      bool end = false;
      if (!Step(word, end))
        return false;
      if (end)
        return true;
    }
    char text[128];
    std::snprintf(text, sizeof text, "PDS program at 0x%010" PRIX64 " has no end within %u words",
                  program_.codeAddress, program_.maxCodeWords);
    why_ = text;
    return false;
  }

private:
  bool Unknown(uint32_t word)
  {
    why_ = Describe("unknown PDS word", word, at_);
    return false;
  }

  // Leaves why_ alone on failure; the instruction handlers turn false into Unknown, which names
  // the instruction word.
  bool DataWord(uint32_t index, uint32_t &value)
  {
    if (index >= program_.data.size())
      return false;
    value = program_.data[index];
    return true;
  }

  // A 64-bit slot: a data pair, or from slot 64 the temporaries (128, 129: vertex and
  // instance index).
  bool Slot(uint32_t slot, uint64_t &value)
  {
    // Slot 64 pairs registers 128 and 129: the vertex index is zero-extended, so the high half,
    // the instance index, reads as 0.
    if (slot == 64) {
      value = program_.vertexIndex;
      return true;
    }
    uint32_t low = 0, high = 0;
    if (!DataWord(2 * slot, low) || !DataWord(2 * slot + 1, high))
      return false;
    value = uint64_t(high) << 32 | low;
    return true;
  }

  // Copies all or nothing. Subtracting instead of adding keeps the check from wrapping: with size
  // 128 and first 126, a count of 2 fits and 3 is refused.
  bool Registers(uint32_t *file, uint32_t size, uint32_t first, uint32_t count, const uint32_t *values)
  {
    if (first > size || count > size - first)
      return false;
    for (uint32_t k = 0; k < count; ++k)
      file[first + k] = values[k];
    return true;
  }

  bool DataOut(uint32_t word, bool &end)
  {
    const uint32_t destination = word & 0xF;
    const uint32_t slot = (word >> 8) & 0x7F;
    const uint32_t controlIndex = (word >> 16) & 0xFF;
    if ((word >> 27) & 1 && !predicate_)
      return true;
    end = (word >> 26) & 1;
    uint64_t value = 0;
    if (!Slot(slot, value))
      return Unknown(word);
    switch (destination) {
    case kShared: {
      // A DMA: the slot holds a device address, the control word the dwords to load.
      uint32_t control = 0;
      if (!DataWord(controlIndex, control) || (control & (kControlBytes | kControlKind)) != 0)
        return Unknown(word);
      // A control word of 0x8004 gives count 4 and first 4, so shared registers 4 to 7 are loaded.
      const uint32_t count = control & 0xFFF, first = (control >> 13) & 0x7FFF;
      std::vector<uint32_t> loaded;
      if (!reader_.ReadWords(HeapUse::Any, value & 0xFFFFFFFFFFull, count, loaded, why_))
        return false;
      // Registers sets no message, so a range that does not fit falls through to Unknown, which
      // sets one and returns false.
      return Registers(result_.shared, PdsResult::kSharedRegisters, first, count, loaded.data()) || Unknown(word);
    }
    case kInput: {
      // The slot's own value, at most its two dwords.
      uint32_t control = 0;
      // A count above 2 would read past the end of pair.
      if (!DataWord(controlIndex, control) || (control & (kControlBytes | kControlKind)) != 0 ||
          (control & 0xFFF) > 2)
        return Unknown(word);
      const uint32_t pair[2] = {uint32_t(value), uint32_t(value >> 32)};
      return Registers(result_.input, PdsResult::kInputRegisters, (control >> 13) & 0x7FFF, control & 0xFFF, pair) ||
             Unknown(word);
    }
    case kTaskStart: {
      // Code-address bits 2-31 of the word: the code lies where they identify it.
      const uint64_t code = value & 0xFFFFFFFCull;
      uint32_t first = 0;
      // The word read is discarded; the read only proves that the address can be read as code.
      if (!reader_.Read32(HeapUse::Code, code, first, why_))
        return false;
      result_.taskStarted = true;
      return true;
    }
    case kIterators:
      result_.iterators.push_back(uint32_t(value));
      return true;
    default:
      return Unknown(word);
    }
  }

  // A vertex fetch: the element's dwords from base + index x stride into input registers.
  bool Fetch(uint32_t word)
  {
    const uint32_t controlSlot = word & 0x3F, addressSlot = (word >> 6) & 0x3F;
    const uint32_t indexRegister = 128 + ((word >> 13) & 0x1F), strideWord = (word >> 18) & 0xFF;
    if ((word >> 27) & 1 || (word >> 12) & 1 || (word >> 26) & 1 || indexRegister > 129)
      return Unknown(word);  // bounded fetches and other index registers are not modelled
    uint32_t control = 0, stride = 0;
    uint64_t base = 0;
    if (!DataWord(2 * controlSlot, control) || !DataWord(strideWord, stride) || !Slot(addressSlot, base) ||
        (control & (kControlBytes | kControlKind)) != 0)
      return Unknown(word);
    // Register 129 is 0, so a fetch indexed by it reads the element at base. The 64-bit index
    // keeps index * stride from wrapping at 32 bits; index 3 with stride 16 reads at base + 48.
    const uint64_t index = indexRegister == 128 ? program_.vertexIndex : 0;
    const uint32_t count = control & 0xFFF, first = (control >> 13) & 0x7FFF;
    std::vector<uint32_t> loaded;
    if (!reader_.ReadWords(HeapUse::General, base + index * stride, count, loaded, why_))
      return false;
    return Registers(result_.input, PdsResult::kInputRegisters, first, count, loaded.data()) || Unknown(word);
  }

  bool Step(uint32_t word, bool &end)
  {
    switch (word >> 28) {
    case 0xF: return DataOut(word, end);
    case 0xE: return Fetch(word);
    default: break;
    }
    if (word == kHalt) {
      end = true;
      return true;
    }
    if (word == kPixelEventTest) {
      predicate_ = true;  // the render's end-of-tile event: the stand-in runs one per render
      return true;
    }
    // Accepted without effect, since the constants are taken straight from program_.data.
    if ((word & kConstantLoadPrologueMask) == kConstantLoadPrologue)
      return true;
    return Unknown(word);
  }

  DeviceReader &reader_;
  const PdsProgram &program_;
  PdsResult &result_;
  std::string &why_;
  uint64_t at_ = 0;
  bool predicate_ = true;
};

}  // namespace

// The result is not cleared first: iterators are appended to what is there, and writes made before
// a failing word remain.
bool RunPdsProgram(DeviceReader &reader, const PdsProgram &program, PdsResult &result, std::string &why)
{
  return Run(reader, program, result, why).Execute();
}

}  // namespace devsvc
