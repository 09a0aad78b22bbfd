// The DNN stack's side of the SGEMM benchmark: a network of one matrix product of
// two graph inputs, compiled and enqueued through the public C interface on the
// device libKSXOCL presents, in f32 or (type=f16) in half precision. Prints its rate
// and first-call time, checks sampled outputs against the host, and compares its
// output and time with each reference file given (sgemm_clblast's, or another
// sgemm_stack run's written with save=PATH). Given peak=GFLOPS (the device's
// single-precision peak measured in the same run), prints its rate against that too.
//
//   sgemm_stack [m= n= k=] [runs=] [type=f32|f16] [peak=GFLOPS] [save=PATH] [REFERENCE...]
#include "sgemm_shape.h"
#include "stack_session.h"

namespace {

/// The inputs in the element type of the run: f32 as they are, f16 rounded to half
/// (and those rounded values, which the host reference then sums).
struct Operand {
  std::vector<float> values;
  std::vector<uint8_t> bytes;
};

Operand MakeOperand(std::vector<float> values, bool half) {
  Operand operand;
  if (!half) {
    operand.bytes.resize(values.size() * sizeof(float));
    std::memcpy(operand.bytes.data(), values.data(), operand.bytes.size());
  } else {
    operand.bytes.resize(values.size() * sizeof(_Float16));
    for (size_t i = 0; i < values.size(); ++i) {
      const _Float16 rounded = static_cast<_Float16>(values[i]);
      std::memcpy(&operand.bytes[i * sizeof rounded], &rounded, sizeof rounded);
      values[i] = float(rounded);
    }
  }
  operand.values = std::move(values);
  return operand;
}

std::vector<float> FromBytes(const std::vector<uint8_t> &bytes, bool half) {
  const size_t size = half ? sizeof(_Float16) : sizeof(float);
  std::vector<float> values(bytes.size() / size);
  for (size_t i = 0; i < values.size(); ++i) {
    if (half) {
      _Float16 value;
      std::memcpy(&value, &bytes[i * size], size);
      values[i] = float(value);
    } else {
      std::memcpy(&values[i], &bytes[i * size], size);
    }
  }
  return values;
}

} // namespace

int main(int argc, char **argv) {
  const SgemmShape shape = SgemmShape::FromArguments(argc, argv);
  const int runs = int(bench::Argument(argc, argv, "runs", 11));
  const std::string type = bench::TextArgument(argc, argv, "type", "f32");
  const bool half = type == "f16";
  if (!shape.m || !shape.n || !shape.k || runs < 1 || (!half && type != "f32")) {
    std::fprintf(stderr, "usage: sgemm_stack [m= n= k=] [runs=] [type=f32|f16] [peak=GFLOPS] [save=PATH] "
                         "[REFERENCE...]\n");
    return 2;
  }
  const uint32_t elementType = half ? KSXTENRA_TYPE_F16 : KSXTENRA_TYPE_F32;
  const size_t elementSize = half ? sizeof(_Float16) : sizeof(float);
  StackSession session;
  std::printf("DNN stack: SGEMM %llux%llux%llu %s on %s (libKSXOCL), %d warm enqueues\n",
              (unsigned long long)shape.m, (unsigned long long)shape.n,
              (unsigned long long)shape.k, type.c_str(), session.deviceName.c_str(), runs);
  ksxtenraTensor *a = nullptr, *b = nullptr;
  ksxtenraTensor *inputA = session.Input({shape.m, shape.k}, &a, elementType);
  ksxtenraTensor *inputB = session.Input({shape.k, shape.n}, &b, elementType);
  int status = 0;
  ksxtenraTensor *product = session.Keep(
      ksxtenraNodeAddBinary(a, b, KSXTENRA_BINARY_MATMUL, &status), status, "matrix product");

  double compileMs = 0;
  KernelGraph *graph = session.Compile(product, &compileMs, &status);
  if (!graph)
    return kStackRefused;
  PrintGraph(graph);
  const Operand hostA = MakeOperand(SgemmA(shape), half);
  const Operand hostB = MakeOperand(SgemmB(shape), half);
  ksxtenraBindingDescriptor *binding = ksxtenraBindingDescriptorCreate(nullptr);
  ksxtenraBindingAdd(binding, inputA, session.BufferBytes(hostA.bytes.size(), hostA.bytes.data()));
  ksxtenraBindingAdd(binding, inputB, session.BufferBytes(hostB.bytes.size(), hostB.bytes.data()));
  const size_t outputBytes = shape.m * shape.n * elementSize;
  cl_mem output = session.BufferBytes(outputBytes);
  const bench::Times timing = session.Time(graph, binding, output, runs);
  const std::string who = "DNN stack " + type;
  PrintStackFigures(who, compileMs, timing, shape.Flops());
  const std::vector<float> result = FromBytes(session.ReadBytes(output, outputBytes), half);
  // Half keeps 11 significant bits and the sum may be carried in half: k roundings of
  // partial sums, each up to 2^-11 of a partial that can exceed the final sum, walk
  // about sqrt(k) of those units away. A wrong element is off by its whole size.
  const double tolerance = half ? std::sqrt(double(shape.k)) * 6.0 / 2048 : 1e-4;
  const bool right = CheckAgainstHost(shape, hostA.values, hostB.values, result, tolerance);
  const bool same = CompareAndSave(argc, argv, who, timing, result, tolerance);
  const double peak = std::atof(bench::TextArgument(argc, argv, "peak", "0").c_str());
  if (peak > 0)
    std::printf("  against clpeak's single-precision peak in this run (%.1f GFLOPS): the stack "
                "runs at %.3f of it\n",
                peak, shape.Flops() / (timing.medianMs * 1e6) / peak);
  if (!half)
    std::printf("  aim: at least 0.5 of CLBlast's rate and at least 0.5 of clpeak's peak\n");
  ksxtenraBindingDescriptorDestroy(binding);
  ksxtenraGraphDestroy(graph);
  return right && same ? 0 : 1;
}
