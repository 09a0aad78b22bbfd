/*
 * Turns a heap use and an address into host memory. The use decides which heap names count,
 * ResolveDeviceRange finds the live allocation by address alone, and the name of its heap is then
 * checked against the use before its bytes are copied. On a miss both methods fill `why` and leave
 * their other outputs as they were.
 */
#include "device_reader.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace devsvc {
namespace {

const char *HeapNames(HeapUse use)
{
  switch (use) {
  case HeapUse::General: return "general";
  case HeapUse::Pds: return "PDS";
  case HeapUse::Code: return "code";
  case HeapUse::Any: return "any";
  }
  return "";
}

bool UseAllows(HeapUse use, const char *heapName)
{
  switch (use) {
  case HeapUse::General:
    return std::strcmp(heapName, "General") == 0 || std::strcmp(heapName, "General NON-4K") == 0;
  case HeapUse::Pds: return std::strcmp(heapName, "PDS Code and Data") == 0;
  case HeapUse::Code: return std::strcmp(heapName, "VBK Code") == 0;
  case HeapUse::Any: return true;
  }
  return false;
}

}  // namespace

std::shared_ptr<Allocation> DeviceReader::Find(HeapUse use, uint64_t address, uint64_t bytes, uint64_t &offset,
                                               std::string &why)
{
  uint64_t absolute = address;
  // PDS addresses count from the heap's base: with the base at 0x20000000, address 0x100 becomes
  // 0x20000100. The other uses pass absolute addresses.
  if (use == HeapUse::Pds) {
    for (const Heap &heap : memory_.heaps)
      if (UseAllows(use, heap.name))
        absolute = heap.base + address;
  }
  std::shared_ptr<Allocation> allocation;
  // A sum that wrapped past 64 bits is smaller than `address` and is not looked up. Zero bytes
  // never resolve, so an empty read fails too.
  if (absolute >= address && bytes != 0)
    allocation = ResolveDeviceRange(&memory_, absolute, bytes);
  if (allocation == nullptr || allocation->heap == nullptr || !UseAllows(use, allocation->heap->name)) {
    char text[160];
    std::snprintf(text, sizeof text, "%" PRIu64 " bytes at 0x%010" PRIX64 " are outside every live allocation of the %s heap",
                  bytes, address, HeapNames(use));
    why = text;
    return nullptr;
  }
  offset = absolute - allocation->pub.devVAddr;
  return allocation;
}

bool DeviceReader::Read(HeapUse use, uint64_t address, uint64_t bytes, void *out, std::string &why)
{
  uint64_t offset = 0;
  std::shared_ptr<Allocation> allocation = Find(use, address, bytes, offset, why);
  if (allocation == nullptr)
    return false;
  std::memcpy(out, static_cast<const uint8_t *>(allocation->host) + offset, bytes);
  return true;
}

}  // namespace devsvc
