// Reads device memory the way a GPU unit does: every range must lie inside one live
// allocation of the heap its use names, or the read is a page fault.
#pragma once

#include "internal.h"

#include <string>
#include <vector>

namespace devsvc {

enum class HeapUse {
  General,   // "General" or "General NON-4K": streams, vertices, indices, render targets
  Pds,       // "PDS Code and Data", addresses relative to the heap's base
  Code,      // "VBK Code": shader code
  Any,       // any heap, absolute addresses: PDS DMA
};

class DeviceReader {
public:
  explicit DeviceReader(DevMemContext &memory) : memory_(memory) {}

  // The allocation that holds [address, address + bytes) for this use, and the range's
  // offset in it; none (with why) on a page fault. Needs the state lock.
  std::shared_ptr<Allocation> Find(HeapUse use, uint64_t address, uint64_t bytes, uint64_t &offset, std::string &why);
  // Copies the range into `out`; false (with why) on a page fault. Needs the state lock.
  bool Read(HeapUse use, uint64_t address, uint64_t bytes, void *out, std::string &why);
  bool Read32(HeapUse use, uint64_t address, uint32_t &value, std::string &why)
  {
    return Read(use, address, 4, &value, why);
  }
  bool ReadWords(HeapUse use, uint64_t address, uint32_t count, std::vector<uint32_t> &out, std::string &why)
  {
    out.assign(count, 0);
    return count == 0 || Read(use, address, uint64_t(count) * 4, out.data(), why);
  }

private:
  DevMemContext &memory_;
};

}  // namespace devsvc
