/*
 * Runs a batch-1 convolution through CLBlast and returns its times and output. Input and filter
 * buffers are created before the clock starts, TimeCalls then makes one cold and `runs` warm calls
 * into the same output buffer, and the result is read back untimed.
 */
#include "conv_clblast.h"

#include <clblast_c.h>

bench::ReferenceResult RunClBlastConvolution(const ReferenceDevice &device, const ConvShape &s,
                                             const std::vector<float> &input,
                                             const std::vector<float> &filter, int runs) {
  cl_mem in = device.Buffer(input.size(), input.data());
  cl_mem taps = device.Buffer(filter.size(), filter.data());
  cl_mem out = device.Buffer(s.OutputCount());
  cl_command_queue queue = device.queue;
  bench::ReferenceResult result;
  result.name = "CLBlast convgemm on PoCL";
  result.times = bench::TimeCalls(runs, bench::Clock::now(), [&] {
    cl_event done = nullptr;
    const CLBlastStatusCode status = CLBlastSconvgemm(
        CLBlastKernelModeCrossCorrelation, s.channels, s.height, s.width, s.kernelH, s.kernelW,
        s.padH, s.padW, s.strideH, s.strideW, 1, 1, s.filters, 1, in, 0, taps, 0, out, 0, &queue,
        &done);
    if (status != CLBlastSuccess) {
      std::fprintf(stderr, "conv_reference: CLBlastSconvgemm failed (%d)\n", int(status));
      std::exit(1);
    }
    // The CLBlast call only enqueues work, so the event and then the whole queue are waited for
    // inside the timed body; otherwise the figure could miss the execution.
    CheckCl(clWaitForEvents(1, &done), "convgemm wait");
    clReleaseEvent(done);
    CheckCl(clFinish(queue), "convgemm finish");
  });
  result.values = device.Read(out, s.OutputCount());
  clReleaseMemObject(in);
  clReleaseMemObject(taps);
  clReleaseMemObject(out);
  return result;
}
