// The DNN stack's side of a benchmark, through the public C interface only: an
// OpenCL context on the device libKSXOCL presents, a DNN context, records that live
// until the end, graph compilation that reports a refusal plainly, and warm timing.
#ifndef BENCH_GRAPHFORGE_STACK_SESSION_H
#define BENCH_GRAPHFORGE_STACK_SESSION_H

#include <initializer_list>
#include <string>
#include <vector>

#include "bench_common.h"
#include "bench_opencl.h"
#include "graphforge.h"
#include "ksxtenra.h"

/// Exit status of a stack program whose network the stack refused: the reference
/// figures are still valid, the stack's are missing.
constexpr int kStackRefused = 3;

class StackSession {
public:
  /// Opens everything; exits with a message on failure.
  StackSession();
  ~StackSession();
  StackSession(const StackSession &) = delete;
  StackSession &operator=(const StackSession &) = delete;

  /// A graph input of the given extents and element type, and the view the network
  /// reads it through.
  ksxtenraTensor *Input(std::initializer_list<uint64_t> dims, ksxtenraTensor **view,
                        uint32_t type = KSXTENRA_TYPE_F32);
  /// A fixed f32 tensor over data (kept alive by the caller until Compile returns).
  ksxtenraTensor *Fixed(std::initializer_list<uint64_t> dims, const std::vector<float> &data);
  /// Keeps an operation record; exits with the status when creation failed.
  ksxtenraTensor *Keep(ksxtenraTensor *record, int status, const char *what);

  cl_mem Buffer(size_t count, const float *data = nullptr);
  cl_mem BufferBytes(size_t bytes, const void *data = nullptr);
  std::vector<float> Read(cl_mem buffer, size_t count);
  std::vector<uint8_t> ReadBytes(cl_mem buffer, size_t bytes);

  /// Compiles the network behind output. On refusal prints one line saying so and
  /// returns null with the status.
  KernelGraph *Compile(ksxtenraTensor *output, double *ms, int *status);

  /// Enqueues the graph runs + 1 times, each waited for (exits on failure): the first
  /// enqueue and the warm median.
  bench::Times Time(KernelGraph *graph, ksxtenraBindingDescriptor *binding, cl_mem output, int runs);

  cl_context clContext = nullptr;
  cl_command_queue queue = nullptr;
  cl_device_id device = nullptr;
  ksxtenraContext *context = nullptr;
  std::string deviceName;

private:
  std::vector<ksxtenraTensor *> records;
  std::vector<ksxtenraTensor *> inputs;
  std::vector<cl_mem> buffers;
};

/// The operations the compiled kernels carry out, each once in the order first met,
/// read from the records' descriptions (a kernel's fused operations follow its first
/// line), outputs first.
std::vector<std::string> GraphOperations(const KernelGraph *graph);

/// Prints the kernel count and GraphOperations in one line.
void PrintGraph(const KernelGraph *graph);

/// The figures line of the stack's run, whose first call counts the graph's creation
/// too, and the line that splits that first call.
void PrintStackFigures(const std::string &who, double compileMs, const bench::Times &times,
                       double flops);

/// Compares output with each reference file among the arguments (those that are not
/// "name=value"), one line each, and given save=PATH writes output there as a
/// reference named who (exits when it cannot). Returns false when a file cannot be
/// read or an error exceeds tolerance.
bool CompareAndSave(int argc, char **argv, const std::string &who, const bench::Times &times,
                    const std::vector<float> &output, double tolerance);

#endif // BENCH_GRAPHFORGE_STACK_SESSION_H
