/*
 * Shares one lazily made kernel per program and function name. placingKernelFor finds it through
 * weak pointers, so the shared pointers it returns decide how long the kernel lives, and
 * launchWith makes it on first use, applies the snapshot and launches. The registry mutex covers
 * the lookup, while each kernel's own lock covers making and launching.
 */
#include "PlacingKernels.h"

#include "OwnReferences.h"
#include "RealOpenCL.h"

#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace ksxocl {

class PlacingKernel {
public:
  PlacingKernel(cl_program program_, std::string function_)
      : program(program_), function(std::move(function_)) {}
  ~PlacingKernel() {
    // No kernel was made if no launch got that far; then no own reference was added either, and
    // none may be dropped.
    if (kernel) {
      real().clReleaseKernel(kernel);
      dropOwnReference(program);
    }
  }
  PlacingKernel(const PlacingKernel &) = delete;
  PlacingKernel &operator=(const PlacingKernel &) = delete;

  const cl_program program;  // alive: every user's snapshot holds it
  const std::string function;
  std::mutex lock;
  cl_kernel kernel = nullptr;  // under `lock`
};

namespace {

using Key = std::pair<cl_program, std::string>;

struct Registry {
  std::mutex mutex;
  std::map<Key, std::weak_ptr<PlacingKernel>> kernels;
};

Registry &registry() {
  static auto &kernels = *new Registry;
  return kernels;
}

}  // namespace

std::shared_ptr<PlacingKernel> placingKernelFor(const KernelSnapshot &snapshot) {
  Registry &kernels = registry();
  std::lock_guard<std::mutex> lock(kernels.mutex);
  // Inserts an empty entry for a new key. The reference stays valid while other entries are erased
  // below, because std::map leaves its remaining nodes in place.
  std::weak_ptr<PlacingKernel> &entry = kernels.kernels[{snapshot.program, snapshot.function}];
  if (std::shared_ptr<PlacingKernel> placing = entry.lock())
    return placing;
  // A program at the address of a released one gets a kernel of its own; the entries of
  // functions no held launch uses any more go.
  for (auto at = kernels.kernels.begin(); at != kernels.kernels.end();)
    at = at->second.expired() && &at->second != &entry ? kernels.kernels.erase(at) : std::next(at);
  auto placing = std::make_shared<PlacingKernel>(snapshot.program, snapshot.function);
  entry = placing;
  return placing;
}

cl_int launchWith(PlacingKernel &placing, const KernelSnapshot &snapshot,
                  FunctionRef<cl_int(cl_kernel)> launch) {
  std::lock_guard<std::mutex> lock(placing.lock);
  // A failed creation leaves the kernel null, so the next launch tries again.
  if (!placing.kernel) {
    cl_int status = CL_SUCCESS;
    placing.kernel = real().clCreateKernel(placing.program, placing.function.c_str(), &status);
    if (!placing.kernel)
      return status != CL_SUCCESS ? status : CL_OUT_OF_RESOURCES;
    addOwnReference(placing.program);  // the kernel holds its program
  }
  // If the snapshot cannot be applied, launch is not called and its status goes back to the
  // caller.
  cl_int status = applySnapshot(placing.kernel, snapshot);
  return status == CL_SUCCESS ? launch(placing.kernel) : status;
}

}  // namespace ksxocl
