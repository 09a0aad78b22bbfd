// The DNN stack's side of the SGEMM benchmark: a network of one matrix product of
// two graph inputs, compiled and enqueued through the public C interface on the
// device libKSXOCL presents. Prints its rate and first-call time and compares its
// output and rate with each reference file given (sgemm_clblast's).
//
//   sgemm_stack [m= n= k=] [runs=] [REFERENCE...]
#include "sgemm_shape.h"
#include "stack_session.h"

int main(int argc, char **argv) {
  const SgemmShape shape = SgemmShape::FromArguments(argc, argv);
  const int runs = int(bench::Argument(argc, argv, "runs", 11));
  if (!shape.m || !shape.n || !shape.k || runs < 1) {
    std::fprintf(stderr, "usage: sgemm_stack [m= n= k=] [runs=] [REFERENCE...]\n");
    return 2;
  }
  StackSession session;
  std::printf("DNN stack: SGEMM %llux%llux%llu f32 on %s (libKSXOCL), %d warm enqueues\n",
              (unsigned long long)shape.m, (unsigned long long)shape.n,
              (unsigned long long)shape.k, session.deviceName.c_str(), runs);
  ksxtenraTensor *a = nullptr, *b = nullptr;
  ksxtenraTensor *inputA = session.Input({shape.m, shape.k}, &a);
  ksxtenraTensor *inputB = session.Input({shape.k, shape.n}, &b);
  int status = 0;
  ksxtenraTensor *product = session.Keep(
      ksxtenraNodeAddBinary(a, b, KSXTENRA_BINARY_MATMUL, &status), status, "matrix product");

  double compileMs = 0;
  KernelGraph *graph = session.Compile(product, &compileMs, &status);
  if (!graph)
    return kStackRefused;
  const std::vector<float> hostA = SgemmA(shape), hostB = SgemmB(shape);
  ksxtenraBindingDescriptor *binding = ksxtenraBindingDescriptorCreate(nullptr);
  ksxtenraBindingAdd(binding, inputA, session.Buffer(hostA.size(), hostA.data()));
  ksxtenraBindingAdd(binding, inputB, session.Buffer(hostB.size(), hostB.data()));
  cl_mem output = session.Buffer(shape.m * shape.n);
  const bench::Times timing = session.Time(graph, binding, output, runs);
  bench::PrintFigures("DNN stack", compileMs + timing.firstMs, timing.medianMs,
                      shape.Flops());
  std::printf("  first call = graph create %.1f ms + first enqueue %.1f ms\n", compileMs,
              timing.firstMs);
  const std::vector<float> result = session.Read(output, shape.m * shape.n);
  const bool right = CheckAgainstHost(shape, hostA, hostB, result);
  const bool same = CompareWithReferences(ReferencePaths(argc, argv), result, timing.medianMs, 1e-4);
  std::printf("  aim: at least 0.5 of CLBlast's rate\n");
  ksxtenraBindingDescriptorDestroy(binding);
  ksxtenraGraphDestroy(graph);
  return right && same ? 0 : 1;
}
