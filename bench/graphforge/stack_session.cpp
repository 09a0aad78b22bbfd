/*
 * Opens an OpenCL context and a DNN context on one GPU, builds tensor records in them, compiles
 * them to a graph and times its enqueues. The caller makes inputs and operation records first,
 * then compiles, binds buffers, times and reads back; the session's one queue carries the
 * launches, the fill and the reads. Records, inputs and buffers are noted in lists as they are
 * made and freed by the destructor, while the graph and the binding stay the caller's. Free
 * functions then name the compiled operations, print the figures and compare the output with
 * reference files.
 */
#include "stack_session.h"

#include <cstring>
#include <sstream>

#include "kernel_records.h"

namespace {

void CheckStatus(int status, const char *what) { bench::Check(status, "stack", what); }

ksxtenraDescriptor Descriptor(std::initializer_list<uint64_t> dims, uint32_t type) {
  ksxtenraDescriptor desc{};
  desc.type = type;
  // ndims starts at zero and serves as the write index, so it ends as the number of extents:
  // {1024, 512} gives dims[0] = 1024, dims[1] = 512 and ndims = 2.
  for (uint64_t extent : dims)
    desc.dims[desc.ndims++] = extent;
  return desc;
}

/// One line per reference file: max relative error of output against it, and the
/// stack's rate as a fraction of the reference's (median times). Returns false when
/// a file cannot be read or an error exceeds tolerance.
bool CompareWithReferences(const std::vector<std::string> &paths, const std::vector<float> &output,
                           double stackMs, double tolerance) {
  bool ok = true;
  for (const std::string &path : paths) {
    bench::ReferenceResult reference;
    if (!bench::ReadReference(path, reference)) {
      std::printf("  cannot read the reference file %s\n", path.c_str());
      ok = false;
      // An unreadable file settles the return value but not the loop: the files after it still get
      // their line.
      continue;
    }
    const double error = bench::MaxRelativeError(output, reference.values);
    // Written as <= so that a NaN error would count as disagreement.
    const bool agrees = error <= tolerance;
    // Both sides do the same work, so the rate fraction is the inverse of the time ratio: a
    // reference of 10 ms against a stack of 20 ms prints 0.500 and 2.00.
    std::printf("  against %s: max relative error %.2e%s; the stack runs at %.3f of its rate "
                "(time ratio %.2f)\n",
                reference.name.c_str(), error, agrees ? "" : " (TOO LARGE: not the same result)",
                reference.times.medianMs / stackMs, stackMs / reference.times.medianMs);
    ok = ok && agrees;
  }
  return ok;
}

/// The arguments that are not "name=value": reference files.
std::vector<std::string> ReferencePaths(int argc, char **argv) {
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    // An equals sign anywhere in the argument rules it out, so a reference path must not contain
    // one.
    if (!std::strchr(argv[i], '='))
      paths.push_back(argv[i]);
  }
  return paths;
}

} // namespace

StackSession::StackSession() {
  cl_platform_id platform = nullptr;
  CheckStatus(clGetPlatformIDs(1, &platform, nullptr), "platform");
  CheckStatus(clGetDeviceIDs(platform, CL_DEVICE_TYPE_GPU, 1, &device, nullptr), "device");
  const bench::OpenedDevice opened = bench::OpenDevice(device, "stack");
  clContext = opened.context;
  queue = opened.queue;
  deviceName = opened.name;
  int tenraStatus = 0;
  context = ksxtenraContextCreate(clContext, device, 0, &tenraStatus);
  CheckStatus(context ? 0 : tenraStatus, "DNN context");
}

// Commands still queued may use the buffers, hence the finish first. Records go in reverse order
// of creation, so each goes before those it was built from, the views before their inputs; the
// contexts outlast all that was made in them.
StackSession::~StackSession() {
  clFinish(queue);
  for (auto it = records.rbegin(); it != records.rend(); ++it)
    ksxtenraTensorDestroy(*it);
  for (ksxtenraTensor *input : inputs)
    ksxtenraInputDestroy(input);
  for (cl_mem buffer : buffers)
    clReleaseMemObject(buffer);
  ksxtenraContextDestroy(context);
  clReleaseCommandQueue(queue);
  clReleaseContext(clContext);
}

ksxtenraTensor *StackSession::Keep(ksxtenraTensor *record, int status, const char *what) {
  // The pointer decides: a record that exists passes whatever status holds, and a null one with
  // status 0 is turned into -1 so that it still counts as a failure.
  CheckStatus(record ? 0 : (status ? status : -1), what);
  records.push_back(record);
  return record;
}

ksxtenraTensor *StackSession::Input(std::initializer_list<uint64_t> dims, ksxtenraTensor **view,
                                    uint32_t type) {
  const ksxtenraDescriptor desc = Descriptor(dims, type);
  int status = 0;
  ksxtenraTensor *input = ksxtenraInputCreate(&desc, &status);
  CheckStatus(input ? 0 : status, "input record");
  inputs.push_back(input);
  *view = Keep(ksxtenraTensorFromInput(input, &status), status, "input view");
  return input;
}

ksxtenraTensor *StackSession::Fixed(std::initializer_list<uint64_t> dims,
                                    const std::vector<float> &data) {
  const ksxtenraDescriptor desc = Descriptor(dims, KSXTENRA_TYPE_F32);
  int status = 0;
  // The byte size comes from data, the shape from dims, and nothing here compares them: dims {2,
  // 3} go with 6 floats, 24 bytes.
  return Keep(ksxtenraFixedTensorCreate(&desc, data.size() * sizeof(float), data.data(), &status),
              status, "fixed tensor");
}

cl_mem StackSession::Buffer(size_t count, const float *data) {
  return BufferBytes(count * sizeof(float), data);
}

cl_mem StackSession::BufferBytes(size_t bytes, const void *data) {
  cl_int status = CL_SUCCESS;
  // With data the contents are copied during creation, so the caller may free its vector
  // afterwards; the const_cast only suits the C signature. With no access flag named, OpenCL makes
  // the buffer read-write. The session releases it, not the caller.
  cl_mem buffer = clCreateBuffer(clContext, data ? CL_MEM_COPY_HOST_PTR : CL_MEM_READ_WRITE,
                                 bytes, const_cast<void *>(data), &status);
  CheckStatus(status, "buffer");
  buffers.push_back(buffer);
  return buffer;
}

std::vector<float> StackSession::Read(cl_mem buffer, size_t count) {
  return bench::ReadBuffer(queue, buffer, count, "stack");
}

std::vector<uint8_t> StackSession::ReadBytes(cl_mem buffer, size_t bytes) {
  std::vector<uint8_t> data(bytes);
  // The read blocks, so data is filled before it is returned.
  CheckStatus(clEnqueueReadBuffer(queue, buffer, CL_TRUE, 0, bytes, data.data(), 0, nullptr,
                                  nullptr),
              "read");
  return data;
}

// A refusal is not passed to CheckStatus, which leaves the caller to choose its exit status. The
// time is written in both cases, and a graph returned is the caller's to destroy before the
// session ends.
KernelGraph *StackSession::Compile(ksxtenraTensor *output, double *ms, int *status) {
  const auto start = bench::Clock::now();
  *status = -1;
  KernelGraph *graph = ksxtenraGraphCreate(context, 1, &output, status);
  *ms = bench::MillisSince(start);
  if (!graph)
    std::printf("  DNN stack: REFUSED, ksxtenraGraphCreate returned status %d after %.1f ms; "
                "no stack figures\n",
                *status, *ms);
  return graph;
}

bench::Times StackSession::Time(KernelGraph *graph, ksxtenraBindingDescriptor *binding,
                               cl_mem output, int runs) {
  const auto enqueue = [&] {
    cl_event done = nullptr;
    CheckStatus(ksxtenraGraphEnqueue(queue, graph, binding, &output, nullptr, &done),
                "graph enqueue");
    // Waiting inside the timed call makes each sample cover a whole run, not just the hand-over to
    // the queue.
    CheckStatus(clWaitForEvents(1, &done), "wait");
    clReleaseEvent(done);
    // Should the completion event come before the last kernel ends, the time still
    // covers them all.
    CheckStatus(clFinish(queue), "finish");
  };
  const bench::Times times = bench::TimeCalls(runs, bench::Clock::now(), enqueue);
  // The output is spoilt and computed once more, so that what the caller reads back
  // shows that an enqueue does the whole work, not only the first.
  const float spoilt = NAN;
  size_t bytes = 0;
  // The size is asked of the buffer since no element count is passed in. OpenCL takes a fill only
  // in whole patterns, so the output's size must be a multiple of 4 bytes.
  CheckStatus(clGetMemObjectInfo(output, CL_MEM_SIZE, sizeof bytes, &bytes, nullptr), "size");
  CheckStatus(clEnqueueFillBuffer(queue, output, &spoilt, sizeof spoilt, 0, bytes, 0, nullptr,
                                  nullptr),
              "fill");
  // This run comes after times was taken, so neither it nor the fill enters the figures.
  enqueue();
  return times;
}

std::vector<std::string> GraphOperations(const KernelGraph *graph) {
  std::vector<std::string> operations;
  for (const KernelNode *record : ReachableRecords(graph)) {
    // Records without a kernel or a description have no operations to list.
    if (!record->kernel || !record->description)
      continue;
    // "<index> Main", then one "<operation> size: ..." line per fused operation with
    // its "type: ..." line, then the launch figures.
    std::istringstream lines(record->description);
    std::string line;
    // Drops the "<index> Main" line, which names no operation.
    std::getline(lines, line);
    // rfind from position 0 tests only the start of the line, so reading stops at the first launch
    // figure.
    while (std::getline(lines, line) && line.rfind("Global:", 0) != 0) {
      // "MatMul size: 8x8" yields "MatMul"; a "type: ..." line has no " size:" and is passed over,
      // as is a line whose name would be empty.
      const size_t end = line.find(" size:");
      if (end == std::string::npos || end == 0)
        continue;
      const std::string name = line.substr(0, end);
      // The linear search keeps the order of first meeting, which a set would lose: A, B, A gives
      // A, B.
      if (std::find(operations.begin(), operations.end(), name) == operations.end())
        operations.push_back(name);
    }
  }
  return operations;
}

void PrintGraph(const KernelGraph *graph) {
  // The names that follow need not match this count: one kernel may fuse several operations, and
  // an operation found in two kernels is named once.
  std::printf("  compiled to %u kernel%s:", graph->kernelCount, graph->kernelCount == 1 ? "" : "s");
  for (const std::string &operation : GraphOperations(graph))
    std::printf(" %s", operation.c_str());
  std::printf("\n");
}

void PrintStackFigures(const std::string &who, double compileMs, const bench::Times &times,
                       double flops) {
  // With 200 ms to create the graph and 30 ms for the first enqueue, the first call is given as
  // 230 ms; the rate rests on the warm median alone.
  bench::PrintFigures(who.c_str(), compileMs + times.firstMs, times.medianMs, flops);
  std::printf("  first call = graph create %.1f ms + first enqueue %.1f ms\n", compileMs,
              times.firstMs);
}

bool CompareAndSave(int argc, char **argv, const std::string &who, const bench::Times &times,
                    const std::vector<float> &output, double tolerance) {
  // Comparing comes before saving, so a file that is both a reference and the save target is read
  // with its old contents. The output is saved even when the comparison fails.
  const bool same = CompareWithReferences(ReferencePaths(argc, argv), output, times.medianMs,
                                          tolerance);
  const std::string savePath = bench::TextArgument(argc, argv, "save", "");
  if (!savePath.empty())
    bench::SaveReferenceOrExit(savePath, {who, times, output}, "stack");
  return same;
}
