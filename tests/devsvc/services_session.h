// A services connection with a device memory context for tests, surfaces in host-visible
// device memory, and transfer commands built field by field.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "devsvc.h"

namespace svctest {

// Gives the tests a ready connection and the means to build transfers as raw bytes. Session opens
// the handles and owns the surfaces it makes; a Surface describes its pixels and writes itself
// into a command as a record. NewCommand comes first with the destination, AddSource then fills
// the source slots, and RunTransfer queues the result and waits. Numbers are copied bytewise, so
// the command buffer needs no particular alignment.
inline void Put32(uint8_t *at, uint32_t offset, uint32_t value) { std::memcpy(at + offset, &value, 4); }

// Every format other than 85 counts as four bytes, including unknown ones.
inline uint32_t BytesPerPixel(uint32_t format) { return format == 85 ? 2 : 4; }

// The upper corner is exclusive: tests pass 0, 0, 4, 4 for a whole 4 x 4 surface.
struct Rect {
  uint32_t x0, y0, x1, y1;
};

// One surface: an allocation, its CPU address and the record that describes it.
struct Surface {
  KSXSRV_MEMDESC memory = nullptr;
  uint8_t *cpu = nullptr;
  // The pitch is in pixels, not bytes, and includes any padding at the end of a row.
  uint32_t width = 0, height = 0, pitch = 0, format = 0;

  size_t Bytes() const { return size_t(pitch) * height * BytesPerPixel(format); }
  // With pitch 4 and format 85, pixel (1, 2) lies (2 x 4 + 1) x 2 = 18 bytes in. Coordinates are
  // not checked.
  uint8_t *At(uint32_t x, uint32_t y) const { return cpu + (size_t(y) * pitch + x) * BytesPerPixel(format); }
  void WriteRecord(uint8_t *record, Rect rect) const
  {
    std::memset(record, 0, QNT_SURFACE_SIZE);
    // Stores the handle value itself, not the contents behind it.
    std::memcpy(record + QNT_SURFACE_MEMDESC, &memory, sizeof memory);
    Put32(record, QNT_SURFACE_WIDTH, width);
    Put32(record, QNT_SURFACE_HEIGHT, height);
    Put32(record, QNT_SURFACE_PITCH, pitch);
    Put32(record, QNT_SURFACE_FORMAT, format);
    Put32(record, QNT_SURFACE_RECT_X0, rect.x0);
    Put32(record, QNT_SURFACE_RECT_Y0, rect.y0);
    Put32(record, QNT_SURFACE_RECT_X1, rect.x1);
    Put32(record, QNT_SURFACE_RECT_Y1, rect.y1);
  }
  std::vector<uint8_t> Contents() const { return std::vector<uint8_t>(cpu, cpu + Bytes()); }
};

class Session {
public:
  // Each step needs a handle from an earlier one. EXPECT is used because ASSERT returns from the
  // function, which a constructor does not allow.
  Session()
  {
    EXPECT_EQ(KSXSRVConnect(&connection, 0), KSXSRV_OK);
    EXPECT_EQ(KSXSRVCreateDeviceMemContext(connection, &memory), KSXSRV_OK);
    EXPECT_EQ(KSXSRVFindHeapByName(memory, "General", &general), KSXSRV_OK);
    const QNT_TRANSFER_CONTEXT_CREATE create{memory, 0};
    EXPECT_EQ(QNTCreateTransferContext(connection, &create, &transfer), KSXSRV_OK);
  }
  // Runs in reverse order of creation, surfaces first. Results are ignored, so a test that cares
  // about them must call the services itself.
  ~Session()
  {
    for (const Surface &s : surfaces_) {
      KSXSRVReleaseCPUMapping(s.memory);
      KSXSRVFreeDeviceMemMIW(s.memory);
    }
    QNTDestroyTransferContext(transfer);
    KSXSRVDestroyDeviceMemContext(memory);
    KSXSRVDisconnect(connection);
  }
  // A copy would release the same handles twice.
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  // A surface filled with `seed`-dependent bytes.
  Surface NewSurface(uint32_t width, uint32_t height, uint32_t format, uint32_t seed, uint32_t padPixels = 0)
  {
    Surface s;
    s.width = width;
    s.height = height;
    s.pitch = width + padPixels;
    s.format = format;
    EXPECT_EQ(KSXSRVSubAllocDeviceMemMIW(1, general, s.Bytes(), 4096, 0, "test surface", &s.memory), KSXSRV_OK);
    void *cpu = nullptr;
    EXPECT_EQ(KSXSRVAcquireCPUMapping(s.memory, &cpu), KSXSRV_OK);
    s.cpu = static_cast<uint8_t *>(cpu);
    // Unsigned arithmetic wraps, so equal seeds give equal bytes. Seed 0 starts at state 1, whose
    // first byte is 0xC6.
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < s.Bytes(); ++i) {
      state = state * 1103515245u + 12345u;
      // Takes bits 16 to 23, as the lowest bits of such a generator repeat quickly.
      s.cpu[i] = uint8_t(state >> 16);
    }
    // The kept copy is for the destructor; the returned one refers to the same memory and must not
    // be freed by the caller.
    surfaces_.push_back(s);
    return s;
  }

  KSXSRV_CONNECTION connection = nullptr;
  KSXSRV_DEVMEM_CONTEXT memory = nullptr;
  KSXSRV_HEAP general = nullptr;
  QNT_TRANSFER_CONTEXT transfer = nullptr;

private:
  std::vector<Surface> surfaces_;
};

// A zeroed command with a route, no wait fence and the destination record.
inline std::vector<uint8_t> NewCommand(const Surface &destination, Rect rect)
{
  std::vector<uint8_t> command(QNT_TQ_COMMAND_SIZE, 0);
  Put32(command.data(), QNT_TQ_ROUTE, 0x1020000);
  Put32(command.data(), QNT_TQ_WAIT_FENCE, uint32_t(KSXSRV_NO_FENCE));
  destination.WriteRecord(command.data() + QNT_TQ_DESTINATION, rect);
  return command;
}

inline void AddSource(std::vector<uint8_t> &command, uint32_t index, const Surface &source, Rect rect)
{
  source.WriteRecord(command.data() + QNT_TQ_SOURCE(index), rect);
  // The count is set, not increased, so add sources in rising order from 0: adding index 0 after
  // index 1 would cut it back to 1.
  Put32(command.data(), QNT_TQ_NUM_SOURCES, index + 1);
}

// Queues a command, waits for its fence and destroys it.
inline KSXSRV_ERROR RunTransfer(QNT_TRANSFER_CONTEXT context, const std::vector<uint8_t> &command)
{
  KSXSRV_FENCE fence = KSXSRV_NO_FENCE;
  const KSXSRV_ERROR error = QNTQueueTransfer(context, command.data(), &fence, 0);
  // A refused command returns before the fence is used, so callers get the code and have nothing
  // to clean up.
  if (error != KSXSRV_OK)
    return error;
  EXPECT_EQ(KSXSRVFenceWaitI(fence, 10000), KSXSRV_OK);
  EXPECT_EQ(KSXSRVFenceDestroyI(fence), KSXSRV_OK);
  return KSXSRV_OK;
}

}  // namespace svctest
