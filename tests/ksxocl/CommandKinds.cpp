/*
 * Builds the buffers for one OpenCL command, works out on the host what the command should leave
 * behind, enqueues it, and compares the real contents with that forecast. The same constants and
 * layouts feed both the enqueue call and the forecast, so a changed range moves both together. A
 * caller constructs a scene, calls prepare, then enqueue, and once the command has ended calls
 * expectRan or expectUntouched. The pointer to mapped memory travels between these calls: prepare
 * or enqueue sets it, and the two checks clear it.
 */
#include "CommandKinds.h"

#include <gtest/gtest.h>

#include <cstring>

namespace ksxocl_test {

namespace {

// Both counts are below the 1031 words of the target, so 7 or 31 words lie past the launch's last
// item.
constexpr size_t kLaunchItems = 1024, kSplitItems = 1000;  // one piece; 992 + 8
constexpr uint32_t kRounds = 3;

// Byte ranges of the plain commands, at odd word offsets so that a command that moved
// the wrong range shows.
constexpr size_t kReadFrom = 3, kReadTo = 5, kReadWords = 900;
constexpr size_t kWriteTo = 8, kWriteWords = 900;
constexpr size_t kCopyFrom = 4, kCopyTo = 9, kCopyWords = 1000;
// OpenCL wants a fill's offset and size to be multiples of the pattern's size: the pattern is 8
// bytes, the offset 4 * 4 = 16 and the size 800 * 4 = 3200.
constexpr size_t kFillAt = 4, kFillWords = 800;
constexpr int kFillPattern[2] = {0x11111111, 0x22222222};
constexpr size_t kMapAt = 5, kMapWords = 1000, kUnmapWords = 1024;

// The rect commands move a 5-word by 7-row by 3-slice box between two layouts.
struct Layout {
  size_t origin[3];  // bytes, rows, slices
  size_t rowPitch, slicePitch;
};
constexpr size_t kRegion[3] = {5 * sizeof(int), 7, 3};
// A slice pitch must be a multiple of the row pitch: 160 / 16 gives 10 rows per slice here, 144 /
// 12 gives 12 in the target. The box's last word is 3 * 160 + 7 * 16 + 6 = 598 here and 2 * 144 +
// 8 * 12 + 7 = 391 there, both inside the 1031 words.
constexpr Layout kSourceLayout = {{2 * sizeof(int), 1, 1}, 16 * sizeof(int), 160 * sizeof(int)};
constexpr Layout kTargetLayout = {{3 * sizeof(int), 2, 0}, 12 * sizeof(int), 144 * sizeof(int)};

// Does on the host what a rect command does, with offsets in bytes: slice * slicePitch + row *
// rowPitch + byte in the row. From the source to the target layout, the first word comes from byte
// 640 + 64 + 8 = 712, word 178, and goes to byte 0 + 96 + 12 = 108, word 27.
void copyBox(const std::vector<int> &from, const Layout &fromLayout, std::vector<int> &to,
             const Layout &toLayout) {
  for (size_t z = 0; z < kRegion[2]; ++z)
    for (size_t y = 0; y < kRegion[1]; ++y)
      for (size_t x = 0; x < kRegion[0]; x += sizeof(int)) {
        size_t f = (fromLayout.origin[2] + z) * fromLayout.slicePitch +
                   (fromLayout.origin[1] + y) * fromLayout.rowPitch + fromLayout.origin[0] + x;
        size_t t = (toLayout.origin[2] + z) * toLayout.slicePitch +
                   (toLayout.origin[1] + y) * toLayout.rowPitch + toLayout.origin[0] + x;
        // Both offsets are multiples of the word size, so the divisions lose nothing; at() throws
        // if a layout reaches past its vector.
        to.at(t / sizeof(int)) = from.at(f / sizeof(int));
      }
}

// Offsets and length count words here, whereas the enqueue calls multiply the same constants by
// the word size to get bytes.
void copyWords(const std::vector<int> &from, size_t fromAt, std::vector<int> &to, size_t toAt,
               size_t words) {
  for (size_t i = 0; i < words; ++i)
    to.at(toAt + i) = from.at(fromAt + i);
}

}  // namespace

const char *kindName(Kind kind) {
  // The enum value is the index, so this list must keep the order of Kind; a kind added in the
  // middle of the enum alone would shift the names after it.
  const char *names[] = {"OnePieceLaunch", "SplitLaunch",      "ReadBuffer",     "WriteBuffer",
                         "CopyBuffer",     "FillBuffer",       "ReadBufferRect", "WriteBufferRect",
                         "CopyBufferRect", "MapBuffer",        "UnmapMemObject", "Marker",
                         "Barrier",        "MigrateMemObjects"};
  return names[static_cast<int>(kind)];
}

std::vector<Kind> allKinds() {
  return {Kind::OnePieceLaunch, Kind::SplitLaunch,      Kind::ReadBuffer,     Kind::WriteBuffer,
          Kind::CopyBuffer,     Kind::FillBuffer,       Kind::ReadBufferRect, Kind::WriteBufferRect,
          Kind::CopyBufferRect, Kind::MapBuffer,        Kind::UnmapMemObject, Kind::Marker,
          Kind::Barrier,        Kind::MigrateMemObjects};
}

cl_command_type commandType(Kind kind) {
  switch (kind) {
  case Kind::OnePieceLaunch:
  case Kind::SplitLaunch:
    return CL_COMMAND_NDRANGE_KERNEL;
  case Kind::ReadBuffer:
    return CL_COMMAND_READ_BUFFER;
  case Kind::WriteBuffer:
    return CL_COMMAND_WRITE_BUFFER;
  case Kind::CopyBuffer:
    return CL_COMMAND_COPY_BUFFER;
  case Kind::FillBuffer:
    return CL_COMMAND_FILL_BUFFER;
  case Kind::ReadBufferRect:
    return CL_COMMAND_READ_BUFFER_RECT;
  case Kind::WriteBufferRect:
    return CL_COMMAND_WRITE_BUFFER_RECT;
  case Kind::CopyBufferRect:
    return CL_COMMAND_COPY_BUFFER_RECT;
  case Kind::MapBuffer:
    return CL_COMMAND_MAP_BUFFER;
  case Kind::UnmapMemObject:
    return CL_COMMAND_UNMAP_MEM_OBJECT;
  case Kind::Marker:
    return CL_COMMAND_MARKER;
  case Kind::Barrier:
    return CL_COMMAND_BARRIER;
  case Kind::MigrateMemObjects:
    return CL_COMMAND_MIGRATE_MEM_OBJECTS;
  }
  return 0;
}

// The kernel handle is borrowed, neither retained nor released here, so it must stay valid until
// the launch is enqueued.
KindScene::KindScene(cl_context context, Kind kind, const LcgKernels &kernels)
    : kind(kind), kernel_(kernels.keepsGroups) {
  sourceWords_.resize(kWords);
  hostSource.resize(kWords);
  for (size_t i = 0; i < kWords; ++i) {
    // The multiplier is odd, so the products modulo 2^32 differ for different i and the XOR keeps
    // them distinct: a word taken from the wrong place cannot match. The arithmetic is unsigned
    // because it wraps.
    sourceWords_[i] = static_cast<int>(0x51000000u ^ (static_cast<uint32_t>(i) * 2654435761u));
    hostSource[i] = static_cast<int>(0x77000000u + 3 * static_cast<uint32_t>(i));
  }
  host.assign(kWords, kHostPattern);
  cl_int status = CL_SUCCESS;
  // The buffer gets its own copy of the words at creation, which leaves sourceWords_ as the host's
  // reference for the later checks.
  source = clCreateBuffer(context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, kWords * sizeof(int),
                          sourceWords_.data(), &status);
  EXPECT_EQ(status, CL_SUCCESS);
  target = filledBuffer(context, kWords, kTargetPattern);
  rounds = filledBuffer(context, 1, static_cast<int>(kRounds));

  // The forecast starts as "nothing changed", and the switch edits only the side the command
  // writes. A read, for example, leaves host words 0 to 4 and 905 to 1030 at their pattern, so one
  // that spills over its range is caught.
  targetRan_.assign(kWords, kTargetPattern);
  hostRan_ = host;
  switch (kind) {
  case Kind::OnePieceLaunch:
  case Kind::SplitLaunch:
    targetRan_ = lcgWords(kWords, kind == Kind::SplitLaunch ? kSplitItems : kLaunchItems, kRounds,
                          kTargetPattern);
    break;
  case Kind::ReadBuffer:
    copyWords(sourceWords_, kReadFrom, hostRan_, kReadTo, kReadWords);
    break;
  case Kind::WriteBuffer:
    copyWords(hostSource, 0, targetRan_, kWriteTo, kWriteWords);
    break;
  case Kind::CopyBuffer:
    copyWords(sourceWords_, kCopyFrom, targetRan_, kCopyTo, kCopyWords);
    break;
  case Kind::FillBuffer:
    for (size_t i = 0; i < kFillWords; ++i)
      targetRan_[kFillAt + i] = kFillPattern[i % 2];
    break;
  case Kind::ReadBufferRect:
    copyBox(sourceWords_, kSourceLayout, hostRan_, kTargetLayout);
    break;
  case Kind::WriteBufferRect:
    copyBox(hostSource, kSourceLayout, targetRan_, kTargetLayout);
    break;
  case Kind::CopyBufferRect:
    copyBox(sourceWords_, kSourceLayout, targetRan_, kTargetLayout);
    break;
  // These are the words prepare writes through the mapping, due in the buffer once the unmap has
  // run.
  case Kind::UnmapMemObject:
    copyWords(hostSource, 0, targetRan_, 0, kUnmapWords);
    break;
  // None of these changes contents by itself, so both forecasts stay as they started. What
  // expectRan writes through a map is added to its own copy of the source words.
  case Kind::MapBuffer:
  case Kind::Marker:
  case Kind::Barrier:
  case Kind::MigrateMemObjects:
    break;
  }
}

// Nothing is waited for here, so a command that uses host or hostSource must have ended before the
// scene goes.
KindScene::~KindScene() {
  for (cl_mem buffer : {source, target, rounds})
    if (buffer)
      clReleaseMemObject(buffer);
}

void KindScene::prepare(cl_command_queue queue) {
  if (kind != Kind::UnmapMemObject)
    return;
  cl_int status = CL_SUCCESS;
  // The map is blocking, so its pointer can be written at once. An unmap scene needs this step
  // first, because enqueue passes mapped_ on as the mapping to end.
  mapped_ = clEnqueueMapBuffer(queue, target, CL_TRUE, CL_MAP_WRITE, 0, kUnmapWords * sizeof(int),
                               0, nullptr, nullptr, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  ASSERT_NE(mapped_, nullptr);
  std::memcpy(mapped_, hostSource.data(), kUnmapWords * sizeof(int));
}

cl_int KindScene::enqueue(cl_command_queue queue, const std::vector<cl_event> &waitList,
                          cl_event *event) {
  const cl_uint n = static_cast<cl_uint>(waitList.size());
  // OpenCL refuses a non-null list with a count of zero, so an empty wait list must become a null
  // pointer.
  const cl_event *list = waitList.empty() ? nullptr : waitList.data();
  const size_t word = sizeof(int);
  cl_int status = CL_SUCCESS;
  switch (kind) {
  case Kind::OnePieceLaunch:
  case Kind::SplitLaunch:
    return launchLcg(queue, kernel_, kind == Kind::SplitLaunch ? kSplitItems : kLaunchItems, target,
                     rounds, waitList, event);
  // Reads, writes and maps are non-blocking: behind an unset user event a blocking call would not
  // return, and a caller that sets the event afterwards would never get there.
  case Kind::ReadBuffer:
    return clEnqueueReadBuffer(queue, source, CL_FALSE, kReadFrom * word, kReadWords * word,
                               host.data() + kReadTo, n, list, event);
  case Kind::WriteBuffer:
    return clEnqueueWriteBuffer(queue, target, CL_FALSE, kWriteTo * word, kWriteWords * word,
                                hostSource.data(), n, list, event);
  case Kind::CopyBuffer:
    return clEnqueueCopyBuffer(queue, source, target, kCopyFrom * word, kCopyTo * word,
                               kCopyWords * word, n, list, event);
  case Kind::FillBuffer:
    return clEnqueueFillBuffer(queue, target, kFillPattern, sizeof(kFillPattern), kFillAt * word,
                               kFillWords * word, n, list, event);
  case Kind::ReadBufferRect:
    return clEnqueueReadBufferRect(queue, source, CL_FALSE, kSourceLayout.origin,
                                   kTargetLayout.origin, kRegion, kSourceLayout.rowPitch,
                                   kSourceLayout.slicePitch, kTargetLayout.rowPitch,
                                   kTargetLayout.slicePitch, host.data(), n, list, event);
  // The buffer's origin and pitches come before the host's, so the target layout leads here while
  // the source layout leads in the read above. Both agree with the directions given to copyBox in
  // the constructor.
  case Kind::WriteBufferRect:
    return clEnqueueWriteBufferRect(queue, target, CL_FALSE, kTargetLayout.origin,
                                    kSourceLayout.origin, kRegion, kTargetLayout.rowPitch,
                                    kTargetLayout.slicePitch, kSourceLayout.rowPitch,
                                    kSourceLayout.slicePitch, hostSource.data(), n, list, event);
  case Kind::CopyBufferRect:
    return clEnqueueCopyBufferRect(queue, source, target, kSourceLayout.origin,
                                   kTargetLayout.origin, kRegion, kSourceLayout.rowPitch,
                                   kSourceLayout.slicePitch, kTargetLayout.rowPitch,
                                   kTargetLayout.slicePitch, n, list, event);
  case Kind::MapBuffer:
    // The pointer comes back at once, but the memory behind it may be used only after the command
    // has ended. Both flags are needed because expectRan reads the words and then overwrites them.
    mapped_ = clEnqueueMapBuffer(queue, source, CL_FALSE, CL_MAP_READ | CL_MAP_WRITE, kMapAt * word,
                                 kMapWords * word, n, list, event, &status);
    if (status == CL_SUCCESS && !mapped_)
      ADD_FAILURE() << "a map that succeeded handed back no pointer";
    return status;
  case Kind::UnmapMemObject:
    return clEnqueueUnmapMemObject(queue, target, mapped_, n, list, event);
  case Kind::Marker:
    return clEnqueueMarkerWithWaitList(queue, n, list, event);
  case Kind::Barrier:
    return clEnqueueBarrierWithWaitList(queue, n, list, event);
  case Kind::MigrateMemObjects:
    return clEnqueueMigrateMemObjects(queue, 1, &target, 0, n, list, event);
  }
  return CL_INVALID_VALUE;
}

void KindScene::expectBuffers(cl_command_queue queue, const std::vector<int> &sourceWords,
                              const std::vector<int> &targetWords, const char *when) {
  std::string what = std::string(kindName(kind)) + " " + when + ": ";
  // Whole buffers are compared, not just the command's range, so a stray write elsewhere shows as
  // well.
  expectWords(readWords(queue, source, kWords), sourceWords, (what + "source").c_str());
  expectWords(readWords(queue, target, kWords), targetWords, (what + "target").c_str());
}

// The command must have ended before this call, since the mapped memory is read directly, ahead of
// any wait.
void KindScene::expectRan(cl_command_queue queue) {
  std::vector<int> sourceAfter = sourceWords_;
  if (kind == Kind::MapBuffer && mapped_) {
    // The mapping shows the buffer's bytes, and what is written through it reaches the
    // buffer at the unmap.
    int *words = static_cast<int *>(mapped_);
    std::vector<int> seen(words, words + kMapWords);
    expectWords(
        seen,
        std::vector<int>(sourceWords_.begin() + kMapAt, sourceWords_.begin() + kMapAt + kMapWords),
        "mapped memory");
    // Inverting changes every word, so a write lost at the unmap shows. The forecast is inverted
    // alongside, shifted by kMapAt: words[0] is buffer word 5.
    for (size_t i = 0; i < kMapWords; ++i) {
      words[i] = ~words[i];
      sourceAfter[kMapAt + i] = ~sourceAfter[kMapAt + i];
    }
    EXPECT_EQ(clEnqueueUnmapMemObject(queue, source, mapped_, 0, nullptr, nullptr), CL_SUCCESS);
    // The unmap has to end before the source is read back, or the inverted words might not have
    // arrived.
    EXPECT_EQ(clFinish(queue), CL_SUCCESS);
    mapped_ = nullptr;
  }
  // The command itself ended this mapping, so the pointer is dropped without a second unmap.
  if (kind == Kind::UnmapMemObject)
    mapped_ = nullptr;
  expectBuffers(queue, sourceAfter, targetRan_, "ran");
  expectWords(host, hostRan_, (std::string(kindName(kind)) + " ran: host memory").c_str());
}

void KindScene::expectUntouched(cl_command_queue queue) {
  if (kind == Kind::MapBuffer && mapped_) {
    // Whether a failed map left a mapping is the runtime's; ending one is harmless.
    cl_int unmapped = clEnqueueUnmapMemObject(queue, source, mapped_, 0, nullptr, nullptr);
    EXPECT_TRUE(unmapped == CL_SUCCESS || unmapped == CL_INVALID_VALUE) << unmapped;
    mapped_ = nullptr;
  }
  if (kind == Kind::UnmapMemObject) {
    // The unmap never ran: the mapping is still the caller's to end.
    EXPECT_EQ(clEnqueueUnmapMemObject(queue, target, mapped_, 0, nullptr, nullptr), CL_SUCCESS);
    mapped_ = nullptr;
    EXPECT_EQ(clFinish(queue), CL_SUCCESS);
    expectWords(readWords(queue, source, kWords), sourceWords_, "UnmapMemObject failed: source");
    return;
  }
  // This also waits for an unmap issued above. The comparison is then with the starting patterns,
  // not with the forecast the constructor made for a successful run.
  EXPECT_EQ(clFinish(queue), CL_SUCCESS);
  expectBuffers(queue, sourceWords_, std::vector<int>(kWords, kTargetPattern), "failed");
  expectWords(host, std::vector<int>(kWords, kHostPattern),
              (std::string(kindName(kind)) + " failed: host memory").c_str());
}

}  // namespace ksxocl_test
