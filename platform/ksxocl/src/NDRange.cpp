// Kernel launches. Kernels of the package's modules follow OpenCL 2.0: the global size
// need not be a multiple of the work-group size, unless the program was built with
// "-cl-uniform-work-group-size". The runtime accepts only uniform launches, so such a
// launch runs as uniform pieces (NonUniformLaunch.h), each work-group keeping the shape
// OpenCL 2.0 gives it; kernels that ask for the group geometry get the whole launch's
// through the hidden launch record. Kernels that cannot tell their work-group shape run
// in larger groups of the stand-in's choosing (CoarserWorkGroups.h).
#include "CoarserWorkGroups.h"
#include "EnqueueChecks.h"
#include "Export.h"
#include "NonUniformLaunch.h"
#include "PlacingKernels.h"
#include "ProgramRegistry.h"
#include "HeldCommands.h"
#include "MemoryObjects.h"
#include "RealOpenCL.h"
#include "SplitLaunchEvents.h"

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

using namespace ksxocl;

namespace {

// Setting the hidden parameters and enqueueing (or cloning) with them must not
// interleave with another thread doing the same for the same kernel.
std::mutex launchMutex;

// The launch record: global offset, global size and work-group size per dimension;
// all zero for a launch the runtime runs in one piece.
cl_int setLaunchRecord(cl_kernel kernel, cl_uint first, bool split, cl_uint dims,
                       const size_t *offset, const size_t *global, const size_t *local) {
  uint64_t record[spir::kLaunchRecordFields] = {};
  if (split)
    for (cl_uint d = 0; d < 3; ++d) {
      record[d] = d < dims && offset ? offset[d] : 0;
      record[3 + d] = d < dims ? global[d] : 1;
      record[6 + d] = d < dims ? local[d] : 1;
    }
  for (cl_uint i = 0; i < spir::kLaunchRecordFields; ++i) {
    cl_int status = real().clSetKernelArg(kernel, first + i, sizeof(record[i]), &record[i]);
    if (status != CL_SUCCESS)
      return status;
  }
  return CL_SUCCESS;
}

// The limits of the queue's device for `kernel`; false when the runtime cannot tell,
// and the launch then goes as the caller made it, for the runtime to judge.
bool workGroupLimits(cl_command_queue queue, cl_kernel kernel, cl_uint dims,
                     WorkGroupLimits &limits) {
  cl_device_id device = nullptr;
  cl_uint units = 0, deviceDims = 0;
  if (real().clGetCommandQueueInfo(queue, CL_QUEUE_DEVICE, sizeof(device), &device,
                                   nullptr) != CL_SUCCESS ||
      real().clGetDeviceInfo(device, CL_DEVICE_MAX_COMPUTE_UNITS, sizeof(units), &units,
                             nullptr) != CL_SUCCESS ||
      real().clGetDeviceInfo(device, CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS, sizeof(deviceDims),
                             &deviceDims, nullptr) != CL_SUCCESS ||
      deviceDims < dims)
    return false;
  std::vector<size_t> dimensionItems(deviceDims);
  if (real().clGetDeviceInfo(device, CL_DEVICE_MAX_WORK_ITEM_SIZES,
                             deviceDims * sizeof(size_t), dimensionItems.data(),
                             nullptr) != CL_SUCCESS ||
      real().clGetKernelWorkGroupInfo(kernel, device, CL_KERNEL_WORK_GROUP_SIZE,
                                      sizeof(limits.kernelItems), &limits.kernelItems,
                                      nullptr) != CL_SUCCESS)
    return false;
  limits.computeUnits = units;
  for (cl_uint d = 0; d < dims; ++d)
    limits.dimensionItems[d] = dimensionItems[d];
  return true;
}

// The event of a split launch is the last piece's. The other pieces wait for the wait
// list and the last piece for them (for the wait list itself only when it is the one
// piece), so it completes after the whole launch. The split launch keeps the other
// pieces for its profiling times (SplitLaunchEvents.h) when its event is asked for.
cl_int enqueuePieces(cl_command_queue queue, cl_kernel kernel, cl_uint dims,
                     const std::vector<LaunchPiece> &pieces, cl_uint count,
                     const cl_event *waits, cl_event *event) {
  std::vector<cl_event> earlier;
  auto releaseEarlier = [&] {
    for (cl_event piece : earlier)
      real().clReleaseEvent(piece);
  };
  for (size_t i = 0; i + 1 < pieces.size(); ++i) {
    const LaunchPiece &piece = pieces[i];
    cl_event made = nullptr;
    cl_int status = real().clEnqueueNDRangeKernel(queue, kernel, dims, piece.offset,
                                                  piece.global, piece.local, count, waits,
                                                  &made);
    if (status != CL_SUCCESS) {
      releaseEarlier();
      return status;
    }
    earlier.push_back(made);
  }
  const LaunchPiece &piece = pieces.back();
  cl_int status =
      earlier.empty()
          ? real().clEnqueueNDRangeKernel(queue, kernel, dims, piece.offset, piece.global,
                                          piece.local, count, waits, event)
          : real().clEnqueueNDRangeKernel(queue, kernel, dims, piece.offset, piece.global,
                                          piece.local, static_cast<cl_uint>(earlier.size()),
                                          earlier.data(), event);
  if (status == CL_SUCCESS && event && !earlier.empty())
    rememberSplitLaunch(*event, std::move(earlier));
  else
    releaseEarlier();
  return status;
}

// One launch as the runtime takes it: in one piece, or in uniform pieces.
struct Launch {
  cl_uint dims;
  bool split;
  std::vector<LaunchPiece> pieces;  // when split
  size_t offset[3] = {}, global[3] = {}, local[3] = {};
  bool hasOffset = false, hasLocal = false;

  cl_int enqueue(cl_command_queue queue, cl_kernel kernel, cl_uint count,
                 const cl_event *waits, cl_event *event) const {
    if (split)
      return enqueuePieces(queue, kernel, dims, pieces, count, waits, event);
    return real().clEnqueueNDRangeKernel(queue, kernel, dims, hasOffset ? offset : nullptr,
                                         global, hasLocal ? local : nullptr, count, waits,
                                         event);
  }
};

// A launch kept for later runs with the arguments its kernel has now, on the placing
// kernel of its function (PlacingKernels.h); `prepare` sets the launch record there.
KeptCall keptLaunch(cl_command_queue queue, cl_kernel kernel, Launch launch,
                    std::function<cl_int(cl_kernel)> prepare) {
  std::shared_ptr<const KernelSnapshot> snapshot = snapshotKernel(kernel);
  if (!snapshot)
    return nullptr;
  std::shared_ptr<PlacingKernel> placing = placingKernelFor(*snapshot);
  return [queue, snapshot, placing, prepare = std::move(prepare),
          launch = std::move(launch)](cl_uint count, const cl_event *waits, cl_event *made) {
    return launchWith(*placing, *snapshot, [&](cl_kernel placed) {
      cl_int status = prepare(placed);
      return status == CL_SUCCESS ? launch.enqueue(queue, placed, count, waits, made) : status;
    });
  };
}

// Both entry points below come here, rather than one calling the other's exported
// symbol, which a library in front of this one would see as a second launch.
cl_int enqueueKernel(cl_command_queue command_queue, cl_kernel kernel, cl_uint work_dim,
                     const size_t *global_work_offset, const size_t *global_work_size,
                     const size_t *local_work_size, cl_uint num_events_in_wait_list,
                     const cl_event *event_wait_list, cl_event *event) {
  if (!kernel) {  // the runtime would read through it; the queue is judged first
    cl_context context = nullptr;
    return real().clGetCommandQueueInfo(command_queue, CL_QUEUE_CONTEXT, sizeof(context),
                                        &context, nullptr) == CL_SUCCESS
               ? CL_INVALID_KERNEL
               : CL_INVALID_COMMAND_QUEUE;
  }
  std::shared_ptr<const KernelRecord> record = findKernel(kernel);
  if (work_dim < 1 || work_dim > 3 || !global_work_size)  // the runtime says what is wrong
    return real().clEnqueueNDRangeKernel(command_queue, kernel, work_dim, global_work_offset,
                                         global_work_size, local_work_size,
                                         num_events_in_wait_list, event_wait_list, event);
  bool valid = true;
  for (cl_uint d = 0; valid && d < work_dim; ++d)
    valid = global_work_size[d] != 0 && (!local_work_size || local_work_size[d] != 0);
  bool split = record && valid && isNonUniform(work_dim, global_work_size, local_work_size);
  if (split && record->uniformWorkGroups)
    return CL_INVALID_WORK_GROUP_SIZE;

  // The same work-items in the same pieces, in fewer groups.
  const size_t *groups = local_work_size;
  size_t coarser[3];
  WorkGroupLimits limits;
  if (record && valid && local_work_size && !record->kernel->observesWorkGroups &&
      workGroupLimits(command_queue, kernel, work_dim, limits) &&
      coarserWorkGroups(work_dim, global_work_size, local_work_size, limits, coarser))
    groups = coarser;

  Launch launch;
  launch.dims = work_dim;
  launch.split = split;
  if (split)
    launch.pieces = splitLaunch(work_dim, global_work_offset, global_work_size, groups);
  launch.hasOffset = global_work_offset != nullptr;
  launch.hasLocal = groups != nullptr;
  for (cl_uint d = 0; d < work_dim; ++d) {  // the runtime judges zero sizes
    launch.offset[d] = global_work_offset ? global_work_offset[d] : 0;
    launch.global[d] = global_work_size[d];
    launch.local[d] = groups ? groups[d] : 0;
  }

  // The launch record's arguments are set on the kernel and launched, or cloned with it,
  // before another launch of the kernel sets them.
  std::unique_lock<std::mutex> lock(launchMutex, std::defer_lock);
  if (record && record->kernel->takesLaunchRecord) {
    lock.lock();
    cl_int status = setLaunchRecord(kernel, record->kernel->visibleArgs, split, work_dim,
                                    global_work_offset, global_work_size, local_work_size);
    if (status != CL_SUCCESS)
      return status;
  }
  auto now = [&](cl_uint count, const cl_event *waits, cl_event *made) {
    return launch.enqueue(command_queue, kernel, count, waits, made);
  };
  // The launch record of a held launch, set at its placement from copies of the sizes.
  auto prepare = [&]() -> std::function<cl_int(cl_kernel)> {
    if (!record || !record->kernel->takesLaunchRecord)
      return [](cl_kernel) { return CL_SUCCESS; };
    std::array<size_t, 3> offset{}, global{}, local{};
    for (cl_uint d = 0; d < work_dim; ++d) {
      offset[d] = global_work_offset ? global_work_offset[d] : 0;
      global[d] = global_work_size[d];
      local[d] = local_work_size ? local_work_size[d] : 0;
    }
    return [first = record->kernel->visibleArgs, split, dims = work_dim, offset, global, local,
            hasLocal = local_work_size != nullptr](cl_kernel placed) {
      return setLaunchRecord(placed, first, split, dims, offset.data(), global.data(),
                             hasLocal ? local.data() : nullptr);
    };
  };
  auto check = [&] {
    cl_uint visible = 0;
    if (record)
      visible = record->kernel->visibleArgs;
    else if (real().clGetKernelInfo(kernel, CL_KERNEL_NUM_ARGS, sizeof(visible), &visible,
                                    nullptr) != CL_SUCCESS)
      return CL_INVALID_KERNEL;
    return checks::launch(command_queue, kernel, work_dim, global_work_size, local_work_size,
                          visible, record != nullptr);
  };
  auto keep = [&] { return keptLaunch(command_queue, kernel, launch, prepare()); };
  return enqueueCommand({command_queue, CL_COMMAND_NDRANGE_KERNEL, Ordering::Command,
                         num_events_in_wait_list, event_wait_list, event, false},
                        check, now, keep);
}

}  // namespace

KSXOCL_EXPORT cl_int CL_API_CALL clEnqueueNDRangeKernel(
    cl_command_queue command_queue, cl_kernel kernel, cl_uint work_dim,
    const size_t *global_work_offset, const size_t *global_work_size,
    const size_t *local_work_size, cl_uint num_events_in_wait_list,
    const cl_event *event_wait_list, cl_event *event) {
  return enqueueKernel(command_queue, kernel, work_dim, global_work_offset, global_work_size,
                       local_work_size, num_events_in_wait_list, event_wait_list, event);
}

// A task is a launch of one work-item; it takes the same path so that a kernel's
// hidden parameters are set.
KSXOCL_EXPORT cl_int CL_API_CALL clEnqueueTask(cl_command_queue command_queue,
                                               cl_kernel kernel,
                                               cl_uint num_events_in_wait_list,
                                               const cl_event *event_wait_list,
                                               cl_event *event) {
  const size_t one = 1;
  return enqueueKernel(command_queue, kernel, 1, nullptr, &one, &one,
                       num_events_in_wait_list, event_wait_list, event);
}
