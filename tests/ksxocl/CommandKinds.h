// Every kind of command the stand-in may hold back behind a user event, each on a small
// scene of its own: how it is enqueued, its command type, and what it leaves once it ran
// (computed on the host) or once it failed (nothing changed).
#pragma once

#include "FailingWaitSupport.h"

#include <CL/cl.h>

#include <string>
#include <vector>

namespace ksxocl_test {

enum class Kind {
  OnePieceLaunch,
  SplitLaunch,
  ReadBuffer,
  WriteBuffer,
  CopyBuffer,
  FillBuffer,
  ReadBufferRect,
  WriteBufferRect,
  CopyBufferRect,
  MapBuffer,
  UnmapMemObject,
  Marker,
  Barrier,
  MigrateMemObjects,
};

const char *kindName(Kind kind);
std::vector<Kind> allKinds();
cl_command_type commandType(Kind kind);

// The buffers and host memory of one command. `source` holds distinct words the command
// reads, `target` a pattern it may overwrite; reads land in `host`, writes come from
// `hostSource`. Not copyable: the command may still use the host memory.
class KindScene {
public:
  static constexpr size_t kWords = 1031;
  static constexpr int kTargetPattern = 0x5eed1e55;
  static constexpr int kHostPattern = 0x0badcafe;

  KindScene(cl_context context, Kind kind, const LcgKernels &kernels);
  ~KindScene();
  KindScene(const KindScene &) = delete;
  KindScene &operator=(const KindScene &) = delete;

  // What must come before the command, enqueued and ended on `queue` (the mapping an
  // unmap ends).
  void prepare(cl_command_queue queue);
  cl_int enqueue(cl_command_queue queue, const std::vector<cl_event> &waitList, cl_event *event);
  // The command ran: every word it wrote against the host's, read on `queue`; a map's
  // memory is checked, written through and unmapped.
  void expectRan(cl_command_queue queue);
  // The command failed: its buffers and host memory hold what they held before (an
  // unmap that never ran leaves a mapping whose bytes are the caller's, so only the
  // source is checked there). What the command left open is closed.
  void expectUntouched(cl_command_queue queue);
  // What `target` holds once the command ran.
  const std::vector<int> &targetAfterRun() const { return targetRan_; }

  const Kind kind;
  cl_mem source = nullptr, target = nullptr, rounds = nullptr;
  std::vector<int> host, hostSource;

private:
  void expectBuffers(cl_command_queue queue, const std::vector<int> &sourceWords,
                     const std::vector<int> &targetWords, const char *when);

  cl_kernel kernel_;
  std::vector<int> sourceWords_, targetRan_, hostRan_;
  void *mapped_ = nullptr;
};

}  // namespace ksxocl_test
