// The DNN stack's side of the convolution benchmark: a network of one 2-D
// convolution of a graph input [1, C, H, W] by a fixed filter [K, C, kH, kW],
// compiled and enqueued through the public C interface on the device libKSXOCL
// presents. The graph compiler picks the form: with the default hints a 3x3 filter on
// 56x56 takes the Winograd form, a 3x3 256->256 filter on 13x13 or a 5x5 64->64 one
// on 27x27 the FFT form; with ReuseBuffers=0 (process-wide, so a fresh process), or
// with filter=view (the filter read through a view of the fixed tensor, which those
// forms do not take), it takes column expansion and a matrix product. Prints the form
// read from the compiled kernels, its time, and compares output and time with each
// reference file given (conv_reference's, or another conv_stack run's written with
// save=PATH).
//
//   conv_stack [channels= filters= size= kernel= pad= stride=] [runs=] [filter=fixed|view]
//              [save=PATH] [REFERENCE...]
#include <algorithm>

#include "conv_shape.h"
#include "stack_session.h"

namespace {

/// The form of the convolution, from the operations of its kernels.
std::string FormTaken(const KernelGraph *graph) {
  const std::vector<std::string> operations = GraphOperations(graph);
  const auto has = [&](const char *prefix) {
    return std::any_of(operations.begin(), operations.end(),
                       [&](const std::string &name) { return name.rfind(prefix, 0) == 0; });
  };
  if (has("fft"))
    return "FFT form";
  if (has("winograd_"))
    return "Winograd form";
  // Column expansion compiles to a kernel of its own kind, whose product is fused in.
  if (has("convolution"))
    return "column expansion";
  if (has("matmul"))
    return "1x1 form";
  return "unknown form";
}

} // namespace

int main(int argc, char **argv) {
  const ConvShape shape = ConvShape::FromArguments(argc, argv);
  const int runs = int(bench::Argument(argc, argv, "runs", 21));
  const std::string filterKind = bench::TextArgument(argc, argv, "filter", "fixed");
  const bool throughView = filterKind == "view";
  if (!shape.Valid() || runs < 1 || (!throughView && filterKind != "fixed")) {
    std::fprintf(stderr, "usage: conv_stack [channels= filters= size= kernel= pad= stride=] "
                         "[runs=] [filter=fixed|view] [save=PATH] [REFERENCE...]\n");
    return 2;
  }
  StackSession session;
  std::printf("DNN stack (ReuseBuffers=%u): ", session.context->reuseBuffers);
  shape.Print(stdout);
  std::printf(", filter %s, on %s (libKSXOCL), %d warm enqueues\n",
              throughView ? "through a view" : "fixed", session.deviceName.c_str(), runs);

  const std::vector<float> input = ConvInput(shape), filter = ConvFilter(shape);
  ksxtenraTensor *x = nullptr;
  ksxtenraTensor *graphInput = session.Input({1, shape.channels, shape.height, shape.width}, &x);
  ksxtenraTensor *taps =
      session.Fixed({shape.filters, shape.channels, shape.kernelH, shape.kernelW}, filter);
  const uint32_t stride[2] = {uint32_t(shape.strideH), uint32_t(shape.strideW)};
  const uint32_t pad[2] = {uint32_t(shape.padH), uint32_t(shape.padW)};
  int status = 0;
  if (throughView) {
    const uint64_t start[4] = {0, 0, 0, 0}, step[4] = {1, 1, 1, 1};
    const uint64_t end[4] = {shape.filters - 1, shape.channels - 1, shape.kernelH - 1,
                             shape.kernelW - 1};
    taps = session.Keep(ksxtenraSubTensor(taps, start, end, step, &status), status, "filter view");
  }
  ksxtenraTensor *convolution = session.Keep(
      ksxtenraNodeAddConvolution2d(x, taps, stride, pad, &status), status, "convolution");

  double compileMs = 0;
  KernelGraph *graph = session.Compile(convolution, &compileMs, &status);
  if (!graph)
    return kStackRefused;
  PrintGraph(graph);
  const std::string form = FormTaken(graph);
  std::printf("  form taken: %s\n", form.c_str());
  ksxtenraBindingDescriptor *binding = ksxtenraBindingDescriptorCreate(nullptr);
  ksxtenraBindingAdd(binding, graphInput, session.Buffer(input.size(), input.data()));
  cl_mem output = session.Buffer(shape.OutputCount());
  const bench::Times timing = session.Time(graph, binding, output, runs);
  const std::string who = "DNN stack, " + form +
                          (session.context->reuseBuffers ? "" : ", ReuseBuffers=0") +
                          (throughView ? ", filter view" : "");
  PrintStackFigures(who, compileMs, timing, shape.Flops());
  // Winograd's and FFT's transforms round differently from a direct sum: a looser bound.
  const std::vector<float> result = session.Read(output, shape.OutputCount());
  const bool same = CompareAndSave(argc, argv, who, timing, result, 1e-3);
  ksxtenraBindingDescriptorDestroy(binding);
  ksxtenraGraphDestroy(graph);
  return same ? 0 : 1;
}
