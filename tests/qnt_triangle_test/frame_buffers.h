// A services session with one set of the seven frame buffers, as a render thread makes it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "devsvc.h"
#include "qtt_writers.h"

// How one buffer is allocated. With heapRelative set, its device addresses are counted from the
// start of its heap.
struct BufferSpec {
  const char *heap;
  uint32_t size;
  bool heapRelative;
};

// Heaps and sizes of the seven buffers, by role.
inline const BufferSpec kBufferSpecs[QTT_BUFFER_ROLE_COUNT] = {
    {"PDS Code and Data", 1024, true},  // fragment PDS
    {"PDS Code and Data", 1024, true},  // vertex PDS
    {"General", 4096, false},           // vertex data
    {"General", 65536, false},          // VDM control stream
    {"General", 4096, false},           // PPP state
    {"VBK Code", 1024, false},          // vertex code
    {"VBK Code", 4096, false},          // fragment code
};

class FrameBuffers {
 public:
  // A null sizes takes the defaults from kBufferSpecs; otherwise it must point to one size for
  // each role, in role order.
  explicit FrameBuffers(const uint32_t *sizes = nullptr)
  {
    EXPECT_EQ(KSXSRVConnect(&connection_, 0), KSXSRV_OK);
    EXPECT_EQ(KSXSRVCreateDeviceMemContext(connection_, &memory_), KSXSRV_OK);
    // Clears offsets, marks and heap bases, so a buffer that isn't heap-relative keeps a base of
    // 0. It must come before the loop fills the set.
    std::memset(&set, 0, sizeof set);
    for (int r = 0; r < QTT_BUFFER_ROLE_COUNT; r++) {
      QTT_BUFFER &b = set.buffers[r];
      KSXSRV_HEAP heap;
      EXPECT_EQ(KSXSRVFindHeapByName(memory_, kBufferSpecs[r].heap, &heap), KSXSRV_OK);
      const uint32_t size = sizes ? sizes[r] : kBufferSpecs[r].size;
      EXPECT_EQ(KSXSRVSubAllocDeviceMemMIW(1, heap, size, 64, 0, "QTTBuff", &b.memDesc), KSXSRV_OK);
      void *cpu = nullptr;
      EXPECT_EQ(KSXSRVAcquireCPUMapping(b.memDesc, &cpu), KSXSRV_OK);
      b.cpuAddr = static_cast<uint8_t *>(cpu);
      // Words that no writer touches then read as 0.
      std::memset(b.cpuAddr, 0, size);
      b.fence = KSXSRV_NO_FENCE;
      // The overflow test matches this name in the error text.
      std::snprintf(b.name, sizeof b.name, "QTT buf %d", r);
      if (kBufferSpecs[r].heapRelative)
        qtt_BufferSetHeapBase(&b, heap);
    }
  }
  // Undoes the constructor in reverse: each mapping goes before its memory, and the context before
  // the connection.
  ~FrameBuffers()
  {
    for (QTT_BUFFER &b : set.buffers) {
      KSXSRVReleaseCPUMapping(b.memDesc);
      KSXSRVFreeDeviceMemMIW(b.memDesc);
    }
    KSXSRVDestroyDeviceMemContext(memory_);
    KSXSRVDisconnect(connection_);
  }
  QTT_BUFFER &operator[](QTT_BUFFER_ROLE r) { return set.buffers[r]; }
  // The offset is in bytes and isn't checked, so the caller keeps offset plus 4 within the buffer.
  uint32_t Word(QTT_BUFFER_ROLE r, uint32_t offset)
  {
    uint32_t w;
    std::memcpy(&w, set.buffers[r].cpuAddr + offset, 4);
    return w;
  }
  // Gives the full device address even for PDS buffers, where qtt_BufferDevAddr subtracts the heap
  // base.
  uint64_t Addr(QTT_BUFFER_ROLE r, uint32_t offset = 0)
  {
    return set.buffers[r].memDesc->devVAddr + offset;
  }

  KSXSRV_CONNECTION Connection() const { return connection_; }
  KSXSRV_DEVMEM_CONTEXT Memory() const { return memory_; }

  // Public because the writers take the whole set by pointer.
  QTT_BUFFER_SET set;

 private:
  KSXSRV_CONNECTION connection_ = nullptr;
  KSXSRV_DEVMEM_CONTEXT memory_ = nullptr;
};
