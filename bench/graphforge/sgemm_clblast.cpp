// The reference side of the SGEMM benchmark: CLBlast's SGEMM on the PoCL device
// through the system OpenCL loader. Prints its rate and writes its output as a
// reference file for sgemm_stack.
//
//   sgemm_clblast DIR [m= n= k=] [runs=]
#include <clblast_c.h>

#include "bench_common.h"
#include "reference_device.h"
#include "sgemm_shape.h"

int main(int argc, char **argv) {
  const SgemmShape shape = SgemmShape::FromArguments(argc, argv);
  const int runs = int(bench::Argument(argc, argv, "runs", 11));
  if (argc < 2 || std::strchr(argv[1], '=') || !shape.m || !shape.n || !shape.k || runs < 1) {
    std::fprintf(stderr, "usage: sgemm_clblast DIR [m= n= k=] [runs=]\n");
    return 2;
  }
  ReferenceDevice device;
  const std::vector<float> a = SgemmA(shape), b = SgemmB(shape);
  cl_mem bufferA = device.Buffer(a.size(), a.data());
  cl_mem bufferB = device.Buffer(b.size(), b.data());
  cl_mem bufferC = device.Buffer(shape.m * shape.n);

  bench::ReferenceResult result;
  result.name = "CLBlast";
  result.times = bench::TimeCalls(runs, bench::Clock::now(), [&] {
    cl_event done = nullptr;
    CLBlastStatusCode status =
        CLBlastSgemm(CLBlastLayoutRowMajor, CLBlastTransposeNo, CLBlastTransposeNo, shape.m,
                     shape.n, shape.k, 1.0f, bufferA, 0, shape.k, bufferB, 0, shape.n, 0.0f,
                     bufferC, 0, shape.n, &device.queue, &done);
    if (status != CLBlastSuccess) {
      std::fprintf(stderr, "sgemm_clblast: CLBlastSgemm failed (%d)\n", int(status));
      std::exit(1);
    }
    CheckCl(clWaitForEvents(1, &done), "wait");
    clReleaseEvent(done);
    CheckCl(clFinish(device.queue), "finish"); // as the stack's side is timed
  });
  result.values = device.Read(bufferC, shape.m * shape.n);
  clReleaseMemObject(bufferA);
  clReleaseMemObject(bufferB);
  clReleaseMemObject(bufferC);

  std::printf("reference: SGEMM %llux%llux%llu f32 on %s (system OpenCL loader), %d warm runs\n",
              (unsigned long long)shape.m, (unsigned long long)shape.n,
              (unsigned long long)shape.k, device.name.c_str(), runs);
  bench::PrintFigures("CLBlast", result.times.firstMs, result.times.medianMs, shape.Flops());
  if (!CheckAgainstHost(shape, a, b, result.values))
    return 1;
  bench::SaveReferenceOrExit(std::string(argv[1]) + "/clblast.ref", result, "sgemm_clblast");
  return 0;
}
