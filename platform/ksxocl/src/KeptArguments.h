// The arguments of an enqueue call kept for a command that runs later (HeldCommands.h):
// what they point to is copied and the memory objects they name are retained, since
// the caller may reuse its arrays and release its objects once the call has returned.
#pragma once

#include "HeldCommands.h"
#include "RealOpenCL.h"

#include <CL/cl.h>

#include <array>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <tuple>
#include <utility>
#include <vector>

namespace ksxocl {

class KeptArguments {
public:
  KeptArguments() = default;
  ~KeptArguments() {
    for (cl_mem memory : memories_)
      real().clReleaseMemObject(memory);
  }
  KeptArguments(const KeptArguments &) = delete;
  KeptArguments &operator=(const KeptArguments &) = delete;

  // An origin or region: three values.
  void keep(const size_t *&triple) {
    if (!triple)
      return;
    std::array<size_t, 3> &copy = triples_.emplace_back();
    std::memcpy(copy.data(), triple, sizeof(copy));
    triple = copy.data();
  }
  void keep(cl_mem &memory) { retain(memory); }
  template <typename Other> void keep(Other &) {}

  // `count` elements of `data` (null stays null). Throws std::bad_alloc when there is no
  // room, which the enqueue returns as CL_OUT_OF_HOST_MEMORY, as the runtime does.
  template <typename T> const T *copy(const T *data, size_t count) {
    if (!data)
      return nullptr;
    if (count > ~size_t(0) / sizeof(T))
      throw std::bad_alloc();
    std::unique_ptr<unsigned char[]> &bytes =
        blocks_.emplace_back(new (std::nothrow) unsigned char[count * sizeof(T) + 1]);
    if (!bytes) {
      blocks_.pop_back();
      throw std::bad_alloc();
    }
    if (count)
      std::memcpy(bytes.get(), data, count * sizeof(T));
    return reinterpret_cast<const T *>(bytes.get());
  }

  void retain(cl_mem memory) {
    if (memory && real().clRetainMemObject(memory) == CL_SUCCESS)
      memories_.push_back(memory);
  }

private:
  std::deque<std::array<size_t, 3>> triples_;
  std::deque<std::unique_ptr<unsigned char[]>> blocks_;
  std::vector<cl_mem> memories_;
};

// A runtime entry point with its arguments kept; the last three (wait list count, wait
// list, event) are the runtime wait list and event given when it runs.
template <typename Entry, typename... Args>
KeptCall keptCall(Entry entry, std::tuple<Args...> args) {
  auto kept = std::make_shared<KeptArguments>();
  std::apply([&](auto &...arg) { (kept->keep(arg), ...); }, args);
  return [entry, args, kept](cl_uint count, const cl_event *waits, cl_event *made) mutable {
    constexpr size_t n = sizeof...(Args);
    std::get<n - 3>(args) = count;
    std::get<n - 2>(args) = waits;
    std::get<n - 1>(args) = made;
    return std::apply(entry, args);
  };
}

}  // namespace ksxocl
