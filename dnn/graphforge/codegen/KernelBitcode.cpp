//===- KernelBitcode.cpp - Serialising a kernel module ---------------------===//

#include "codegen/KernelBuilder.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include <llvm/Bitcode/BitcodeWriter.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Support/raw_ostream.h>

using namespace llvm;

namespace {

/// An unbuffered stream that appends straight into a caller-owned byte array.
class VectorOStream : public raw_ostream {
public:
  // Keeps a reference, so the vector must outlive the stream. Without a buffer each write reaches
  // the vector at once and no flush is needed.
  explicit VectorOStream(std::vector<uint8_t> &bytes) : raw_ostream(/*unbuffered=*/true), bytes(bytes) {}
  ~VectorOStream() override = default;

private:
  void write_impl(const char *data, size_t size) override {
    // Capacity at least doubles on growth: 100 bytes added to 1000 in a capacity of 1024 reserve
    // 2048.
    if (bytes.size() + size > bytes.capacity())
      bytes.reserve(std::max(bytes.capacity() * 2, bytes.size() + size));
    bytes.insert(bytes.end(), data, data + size);
  }
  uint64_t current_pos() const override { return bytes.size(); }

  std::vector<uint8_t> &bytes;
};

} // namespace

int WriteModuleBitcode(const KernelBuilder &kb, unsigned kernel, uint8_t **bytes, size_t *size,
                       std::string *invalidReason) {
  *bytes = nullptr;
  *size = 0;
  // The count is tested first, so an index out of range never reaches the modules array.
  if (kernel >= kb.kernelCount || !kb.modules[kernel])
    return CL_INVALID_VALUE;
  std::string reason;
  raw_string_ostream complaints(reason);
  // verifyModule returns true when the module is broken.
  if (verifyModule(*kb.modules[kernel], &complaints)) {
    if (invalidReason)
      *invalidReason = complaints.str();
    return KERNEL_STATUS_UNSUPPORTED;
  }
  std::vector<uint8_t> buffer;
  buffer.reserve(1024);
  {
    VectorOStream stream(buffer);
    WriteBitcodeToFile(*kb.modules[kernel], stream, /*ShouldPreserveUseListOrder=*/false);
  }
  // One byte is requested for an empty buffer, so a null result can only mean that memory ran out.
  auto *block = static_cast<uint8_t *>(std::malloc(buffer.empty() ? 1 : buffer.size()));
  if (!block)
    return CL_OUT_OF_HOST_MEMORY;
  std::memcpy(block, buffer.data(), buffer.size());
  *bytes = block;
  *size = buffer.size();
  return CL_SUCCESS;
}
