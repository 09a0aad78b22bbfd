// Kernel launches. Kernels of the package's modules follow OpenCL 2.0: the global size
// need not be a multiple of the work-group size, unless the program was built with
// "-cl-uniform-work-group-size". The runtime accepts only uniform launches, so such a
// launch runs as uniform pieces (NonUniformLaunch.h), each work-group keeping the shape
// OpenCL 2.0 gives it; kernels that ask for the group geometry get the whole launch's
// through the hidden launch record. Kernels that cannot tell their work-group shape run
// in larger groups of the stand-in's choosing (CoarserWorkGroups.h).
#include "CoarserWorkGroups.h"
#include "Export.h"
#include "NonUniformLaunch.h"
#include "ProgramRegistry.h"
#include "QueueOrder.h"
#include "RealOpenCL.h"
#include "SplitLaunchEvents.h"

#include <cstdint>
#include <mutex>
#include <vector>

using namespace ksxocl;

namespace {

// Setting the hidden parameters and enqueueing with them must not interleave with
// another thread doing the same for the same kernel.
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

// The event of a split launch is the last piece's. The other pieces wait for the
// caller's wait list and the last piece for them (for the wait list itself only when it
// is the one piece), so it completes after the whole launch, and an event of the wait
// list that fails reaches it through them: it fails as any launch's event does. Each
// piece is a command of its own to the queue's order (QueueOrder.h); the split launch
// keeps the other pieces for its profiling times (SplitLaunchEvents.h).
cl_int enqueuePieces(QueueTurn &turn, cl_command_queue queue, cl_kernel kernel, cl_uint dims,
                     const std::vector<LaunchPiece> &pieces, cl_uint num_events,
                     const cl_event *wait_list, cl_event *event) {
  std::vector<CommandPtr> earlier;
  std::vector<cl_event> earlierEvents;
  for (size_t i = 0; i + 1 < pieces.size(); ++i) {
    const LaunchPiece &piece = pieces[i];
    WaitList waits = turn.waitList(num_events, wait_list, Ordering::Command);
    cl_event made = nullptr;
    cl_int status =
        real().clEnqueueNDRangeKernel(queue, kernel, dims, piece.offset, piece.global,
                                      piece.local, waits.count(), waits.data(), &made);
    if (status != CL_SUCCESS)
      return status;
    earlier.push_back(turn.record(made, std::move(waits), Ordering::Command, false));
    earlierEvents.push_back(made);
  }
  const LaunchPiece &piece = pieces.back();
  WaitList waits = earlier.empty()
                       ? turn.waitList(num_events, wait_list, Ordering::Command)
                       : turn.waitList(static_cast<cl_uint>(earlierEvents.size()),
                                       earlierEvents.data(), Ordering::Command);
  cl_event made = nullptr;
  cl_int status = real().clEnqueueNDRangeKernel(queue, kernel, dims, piece.offset, piece.global,
                                                piece.local, waits.count(), waits.data(), &made);
  if (status != CL_SUCCESS)
    return status;
  turn.record(made, std::move(waits), Ordering::Command, event != nullptr);
  if (event) {
    *event = made;
    if (!earlier.empty())
      rememberSplitLaunch(made, std::move(earlier));
  }
  return CL_SUCCESS;
}

// Both entry points below come here, rather than one calling the other's exported
// symbol, which a library in front of this one would see as a second launch.
cl_int enqueueKernel(cl_command_queue command_queue, cl_kernel kernel, cl_uint work_dim,
                     const size_t *global_work_offset, const size_t *global_work_size,
                     const size_t *local_work_size, cl_uint num_events_in_wait_list,
                     const cl_event *event_wait_list, cl_event *event) {
  letGoOfEnded();
  std::shared_ptr<const KernelRecord> record = findKernel(kernel);
  bool valid = work_dim >= 1 && work_dim <= 3 && global_work_size;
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

  // The queue's turn before the launch record's lock, as every enqueue takes them.
  QueueTurn turn(command_queue);
  std::unique_lock<std::mutex> lock(launchMutex, std::defer_lock);
  cl_int status = CL_SUCCESS;
  if (record && record->kernel->takesLaunchRecord) {
    lock.lock();
    status = setLaunchRecord(kernel, record->kernel->visibleArgs, split && valid, work_dim,
                             global_work_offset, global_work_size, local_work_size);
    if (status != CL_SUCCESS)
      return status;
  }
  if (!turn.tracked())  // no queue: the runtime says so
    return real().clEnqueueNDRangeKernel(command_queue, kernel, work_dim, global_work_offset,
                                         global_work_size, groups, num_events_in_wait_list,
                                         event_wait_list, event);
  if (split)
    return enqueuePieces(turn, command_queue, kernel, work_dim,
                         splitLaunch(work_dim, global_work_offset, global_work_size, groups),
                         num_events_in_wait_list, event_wait_list, event);
  WaitList waits = turn.waitList(num_events_in_wait_list, event_wait_list, Ordering::Command);
  cl_event made = nullptr;
  status = real().clEnqueueNDRangeKernel(command_queue, kernel, work_dim, global_work_offset,
                                         global_work_size, groups, waits.count(), waits.data(),
                                         &made);
  if (status != CL_SUCCESS)
    return status;
  turn.record(made, std::move(waits), Ordering::Command, event != nullptr);
  if (event)
    *event = made;
  return CL_SUCCESS;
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
