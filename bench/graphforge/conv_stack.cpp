// The DNN stack's side of the convolution benchmark: a network of one 2-D
// convolution of a graph input [1, C, H, W] by a fixed filter [K, C, kH, kW],
// compiled and enqueued through the public C interface on the device libKSXOCL
// presents. The graph compiler picks the form: with the default hints a 3x3 filter on
// 56x56 takes the Winograd form; with ReuseBuffers=0 (process-wide, so a fresh
// process) it takes column expansion and a matrix product. Prints its time and
// compares output and rate with each reference file given (conv_reference's).
//
//   conv_stack [channels= filters= size= kernel= pad= stride=] [runs=] [REFERENCE...]
#include "conv_shape.h"
#include "stack_session.h"

int main(int argc, char **argv) {
  const ConvShape shape = ConvShape::FromArguments(argc, argv);
  const int runs = int(bench::Argument(argc, argv, "runs", 21));
  if (!shape.Valid() || runs < 1) {
    std::fprintf(stderr, "usage: conv_stack [channels= filters= size= kernel= pad= stride=] "
                         "[runs=] [REFERENCE...]\n");
    return 2;
  }
  StackSession session;
  std::printf("DNN stack (ReuseBuffers=%u): ", session.context->reuseBuffers);
  shape.Print(stdout);
  std::printf(" on %s (libKSXOCL), %d warm enqueues\n", session.deviceName.c_str(), runs);

  const std::vector<float> input = ConvInput(shape), filter = ConvFilter(shape);
  ksxtenraTensor *x = nullptr;
  ksxtenraTensor *graphInput = session.Input({1, shape.channels, shape.height, shape.width}, &x);
  ksxtenraTensor *taps =
      session.Fixed({shape.filters, shape.channels, shape.kernelH, shape.kernelW}, filter);
  const uint32_t stride[2] = {uint32_t(shape.strideH), uint32_t(shape.strideW)};
  const uint32_t pad[2] = {uint32_t(shape.padH), uint32_t(shape.padW)};
  int status = 0;
  ksxtenraTensor *convolution = session.Keep(
      ksxtenraNodeAddConvolution2d(x, taps, stride, pad, &status), status, "convolution");

  double compileMs = 0;
  KernelGraph *graph = session.Compile(convolution, &compileMs, &status);
  if (!graph)
    return kStackRefused;
  ksxtenraBindingDescriptor *binding = ksxtenraBindingDescriptorCreate(nullptr);
  ksxtenraBindingAdd(binding, graphInput, session.Buffer(input.size(), input.data()));
  cl_mem output = session.Buffer(shape.OutputCount());
  const bench::Times timing = session.Time(graph, binding, output, runs);
  const char *form = session.context->reuseBuffers ? "DNN stack, default hints"
                                                   : "DNN stack, ReuseBuffers=0";
  bench::PrintFigures(form, compileMs + timing.firstMs, timing.medianMs, shape.Flops());
  std::printf("  first call = graph create %.1f ms + first enqueue %.1f ms\n", compileMs,
              timing.firstMs);
  // Winograd's transforms round differently from a direct sum: a looser bound.
  const bool same = CompareWithReferences(ReferencePaths(argc, argv),
                                          session.Read(output, shape.OutputCount()),
                                          timing.medianMs, 1e-3);
  ksxtenraBindingDescriptorDestroy(binding);
  ksxtenraGraphDestroy(graph);
  return same ? 0 : 1;
}
