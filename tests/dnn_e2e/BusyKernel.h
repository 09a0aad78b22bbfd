// A source kernel that keeps a queue busy for about a given time, measured on this
// machine now, and whose result the host checks: each item steps a linear congruential
// generator `rounds` times.
#ifndef DNN_E2E_BUSYKERNEL_H
#define DNN_E2E_BUSYKERNEL_H

#include <CL/cl.h>

#include <cstdint>

class BusyKernel {
public:
  /// Builds the kernel and picks its rounds on `queue` (the calibration runs there).
  BusyKernel(cl_context context, cl_device_id device, cl_command_queue queue, double milliseconds);
  ~BusyKernel();
  BusyKernel(const BusyKernel &) = delete;
  BusyKernel &operator=(const BusyKernel &) = delete;

  bool ok() const { return ok_; }
  cl_int Enqueue(cl_command_queue queue, cl_event *event);
  /// The result at a spread of items, read on `queue`: the kernel ran to its end.
  void ExpectResult(cl_command_queue queue) const;

  uint32_t rounds = 0;

private:
  cl_program program_ = nullptr;
  cl_kernel kernel_ = nullptr;
  cl_mem out_ = nullptr;
  bool ok_ = false;
};

#endif // DNN_E2E_BUSYKERNEL_H
