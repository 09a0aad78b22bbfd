// The reference side of the convolution benchmark, linked to the system OpenCL
// loader: a hand-written direct-convolution OpenCL C kernel on PoCL, CLBlast's
// convolution as a matrix product on the same device and oneDNN's CPU convolution, on the same input and filter as the DNN stack's side. Prints the
// times and writes each output as a reference file for conv_stack.
//
//   conv_reference DIR [channels= filters= size= kernel= pad= stride=] [runs=]
#include <thread>

#include "bench_common.h"
#include "conv_clblast.h"
#include "conv_onednn.h"
#include "conv_shape.h"
#include "direct_convolution.h"
#include "reference_device.h"

namespace {

// The rate uses the direct convolution's operation count for every implementation, so GFLOPS
// figures rank them exactly as their median times do, even where one does different arithmetic.
void Report(const bench::ReferenceResult &result, const ConvShape &shape) {
  bench::PrintFigures(result.name.c_str(), result.times.firstMs, result.times.medianMs,
                      shape.Flops());
}

void Save(const std::string &path, const bench::ReferenceResult &result) {
  bench::SaveReferenceOrExit(path, result, "conv_reference");
}

bench::ReferenceResult RunDirect(const ReferenceDevice &device, const ConvShape &shape,
                                 const std::vector<float> &input,
                                 const std::vector<float> &filter, int runs) {
  cl_mem in = device.Buffer(input.size(), input.data());
  cl_mem taps = device.Buffer(filter.size(), filter.data());
  cl_mem out = device.Buffer(shape.OutputCount());
  bench::ReferenceResult result;
  result.name = "direct OpenCL C kernel on PoCL";
  // The clock starts after the buffers are made but before the kernel is built, so the first-call
  // time includes the build and leaves out creating the buffers.
  const auto start = bench::Clock::now();
  DirectConvolution convolution(device, shape);
  result.times = bench::TimeCalls(runs, start, [&] { convolution.Run(in, taps, out); });
  result.values = device.Read(out, shape.OutputCount());
  clReleaseMemObject(in);
  clReleaseMemObject(taps);
  clReleaseMemObject(out);
  return result;
}

// Repacks a oneDNN run as a ReferenceResult, so that it is reported, compared and saved like the
// OpenCL ones. The layout goes into the name because both variants may report the same
// implementation.
bench::ReferenceResult RunOneDnn(const ConvShape &shape, const std::vector<float> &input,
                                 const std::vector<float> &filter, bool plainLayouts, int runs) {
  OneDnnRun run = RunOneDnnConvolution(shape, input, filter, plainLayouts, runs);
  bench::ReferenceResult result;
  result.name = std::string("oneDNN ") + run.implementation +
                (plainLayouts ? ", NCHW" : ", own layouts");
  result.times = run.times;
  result.values = std::move(run.output);
  return result;
}

} // namespace

int main(int argc, char **argv) {
  const ConvShape shape = ConvShape::FromArguments(argc, argv);
  const int runs = int(bench::Argument(argc, argv, "runs", 21));
  // The directory must come first: `conv_reference channels=32` is refused because its first
  // argument contains '='. argc is tested before argv[1] is read, and Valid() rejects a zero
  // stride before OutH() or OutW() divides by it.
  if (argc < 2 || argv[1][0] == '\0' || std::strchr(argv[1], '=') || !shape.Valid() || runs < 1) {
    std::fprintf(stderr, "usage: conv_reference DIR [channels= filters= size= kernel= pad= "
                         "stride=] [runs=]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::vector<float> input = ConvInput(shape);
  const std::vector<float> filter = ConvFilter(shape);

  std::printf("reference: ");
  shape.Print(stdout);
  std::printf(", %d warm runs, %u cores; GFLOPS count a direct convolution's work\n", runs,
              std::thread::hardware_concurrency());
  // OMP_WAIT_POLICY tells OpenMP whether waiting threads should spin or sleep, which can shift the
  // times of short calls, so it is printed with the figures.
  std::printf("  oneDNN NCHW reads and writes NCHW as the stack does; with its own layouts the "
              "reorders of input and output are not timed; OpenMP wait policy %s\n",
              std::getenv("OMP_WAIT_POLICY") ? std::getenv("OMP_WAIT_POLICY") : "(default)");
  // Declared outside the block because the comparison and the files need these outputs after the
  // device object is gone.
  bench::ReferenceResult direct, convgemm;
  {
    ReferenceDevice device;
    std::printf("  device (system OpenCL loader): %s\n", device.name.c_str());
    direct = RunDirect(device, shape, input, filter, runs);
    Report(direct, shape);
    convgemm = RunClBlastConvolution(device, shape, input, filter, runs);
    Report(convgemm, shape);
  }
  // This run is the yardstick: the three others are measured against its values below.
  const bench::ReferenceResult plain = RunOneDnn(shape, input, filter, true, runs);
  Report(plain, shape);
  const bench::ReferenceResult blocked = RunOneDnn(shape, input, filter, false, runs);
  Report(blocked, shape);

  // The references agree among themselves, whatever the stack's side does.
  const double directError = bench::MaxRelativeError(direct.values, plain.values);
  // The second argument supplies the scale, so each error is relative to the largest magnitude in
  // the NCHW output. A size mismatch or a non-finite value gives infinity, which fails the final
  // test.
  const double convgemmError = bench::MaxRelativeError(convgemm.values, plain.values);
  const double blockedError = bench::MaxRelativeError(blocked.values, plain.values);
  std::printf("  max relative error against oneDNN NCHW: direct kernel %.2e, CLBlast "
              "convgemm %.2e, oneDNN own layouts %.2e\n",
              directError, convgemmError, blockedError);
  // The files are written before the verdict, so they exist even when the references disagree. A
  // failed write exits with 1 at once and skips the remaining files; the directory must already
  // exist, since opening a file does not create it.
  Save(dir + "/direct.ref", direct);
  Save(dir + "/clblast-convgemm.ref", convgemm);
  Save(dir + "/onednn-nchw.ref", plain);
  Save(dir + "/onednn-blocked.ref", blocked);
  // All three errors must be below the bound: 5e-5 passes, while a single 2e-4 makes the exit
  // status 1.
  return directError < 1e-4 && convgemmError < 1e-4 && blockedError < 1e-4 ? 0 : 1;
}
