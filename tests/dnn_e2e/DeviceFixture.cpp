/*
 * Sets up one GPU's OpenCL context, queue and DNN context before a test and tears them down after
 * it. The helpers check their library calls with EXPECT and put what they create into per-kind
 * lists, from which TearDown destroys it, so a test frees none of it itself. A usual test goes
 * from Input through the node helpers to Create, then Bind, Run and Read. A hint must be set
 * before RecreateContext to reach the DNN context.
 */
#include "DeviceFixture.h"

#include <cstring>

ScopedHint::ScopedHint(const char *name, const char *value)
    : variable(std::string("KSX_APPHINT_") + name) {
  if (const char *current = std::getenv(variable.c_str())) {
    // Kept apart from the text, so that a variable set to an empty string is restored as empty and
    // not unset.
    hadOld = true;
    // Copied into a string, since the setenv below may invalidate the pointer from getenv.
    old = current;
  }
  setenv(variable.c_str(), value, 1);
}

ScopedHint::~ScopedHint() {
  if (hadOld)
    setenv(variable.c_str(), old.c_str(), 1);
  else
    unsetenv(variable.c_str());
}

// A failed ASSERT leaves this function at once. The test body is then skipped but TearDown still
// runs, so TearDown has to cope with handles that are still null.
void DeviceTest::SetUp() {
  cl_uint count = 0;
  ASSERT_EQ(clGetPlatformIDs(1, &platform, &count), CL_SUCCESS);
  ASSERT_EQ(clGetDeviceIDs(platform, CL_DEVICE_TYPE_GPU, 1, &device, &count), CL_SUCCESS);
  cl_int status = CL_SUCCESS;
  clContext = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  queue = clCreateCommandQueue(clContext, device, 0, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  RecreateContext();
}

void DeviceTest::RecreateContext() {
  // Null on the first call, from SetUp.
  if (context)
    ksxtenraContextDestroy(context);
  int status = 0;
  context = ksxtenraContextCreate(clContext, device, 0, &status);
  ASSERT_NE(context, nullptr);
}

void DeviceTest::TearDown() {
  // Queued commands may still use the graphs and buffers, so they finish before anything is
  // released. After that, graphs and bindings go before the records, inputs and buffers they were
  // made from, and the contexts go last.
  if (queue)
    clFinish(queue);
  for (KernelGraph *graph : graphs)
    ksxtenraGraphDestroy(graph);
  for (ksxtenraBindingDescriptor *binding : bindings)
    ksxtenraBindingDescriptorDestroy(binding);
  for (ksxtenraTensor *record : records)
    ksxtenraTensorDestroy(record);
  for (ksxtenraTensor *input : inputs)
    ksxtenraInputDestroy(input);
  for (cl_mem buffer : buffers)
    clReleaseMemObject(buffer);
  if (context)
    ksxtenraContextDestroy(context);
  if (queue)
    clReleaseCommandQueue(queue);
  if (clContext)
    clReleaseContext(clContext);
}

// A null record fails the test but is still returned: ASSERT can't be used in a function that
// returns a value.
ksxtenraTensor *DeviceTest::Keep(ksxtenraTensor *record) {
  EXPECT_NE(record, nullptr);
  if (record)
    records.push_back(record);
  return record;
}

ksxtenraTensor *DeviceTest::Input(const ksxtenraDescriptor &desc) {
  int status = -1;
  ksxtenraTensor *input = ksxtenraInputCreate(&desc, &status);
  EXPECT_EQ(status, 0);
  // Inputs have a list of their own because they are destroyed by a different call than other
  // records.
  if (input)
    inputs.push_back(input);
  return input;
}

ksxtenraTensor *DeviceTest::FromInput(ksxtenraTensor *input) {
  int status = -1;
  return Keep(ksxtenraTensorFromInput(input, &status));
}

ksxtenraTensor *DeviceTest::Fixed(const ksxtenraDescriptor &desc, const void *data) {
  int status = -1;
  // The byte count comes from the descriptor, so data must hold at least that much.
  return Keep(ksxtenraFixedTensorCreate(&desc, ksxtenraDescriptorTotalSize(&desc, nullptr), data,
                                        &status));
}

ksxtenraTensor *DeviceTest::Unary(ksxtenraTensor *x, uint32_t op) {
  int status = -1;
  return Keep(ksxtenraNodeAddUnary(x, op, &status));
}

ksxtenraTensor *DeviceTest::Binary(ksxtenraTensor *a, ksxtenraTensor *b, uint32_t op) {
  int status = -1;
  return Keep(ksxtenraNodeAddBinary(a, b, op, &status));
}

cl_mem DeviceTest::Buffer(const void *data, size_t bytes) {
  cl_int status = CL_SUCCESS;
  // The bytes are copied during the call, so the caller's storage may go away afterwards.
  cl_mem buffer = clCreateBuffer(clContext, data ? CL_MEM_COPY_HOST_PTR : 0, bytes,
                                 const_cast<void *>(data), &status);
  EXPECT_EQ(status, CL_SUCCESS);
  if (buffer)
    buffers.push_back(buffer);
  return buffer;
}

std::vector<uint8_t> DeviceTest::Read(cl_mem buffer, size_t bytes) {
  std::vector<uint8_t> data(bytes);
  // A blocking read on the in-order queue, so it sees the results of runs enqueued there before
  // it.
  EXPECT_EQ(clEnqueueReadBuffer(queue, buffer, CL_TRUE, 0, bytes, data.data(), 0, nullptr,
                                nullptr),
            CL_SUCCESS);
  return data;
}

ksxtenraBindingDescriptor *
DeviceTest::Bind(std::initializer_list<std::pair<ksxtenraTensor *, cl_mem>> pairs) {
  int status = -1;
  ksxtenraBindingDescriptor *binding = ksxtenraBindingDescriptorCreate(&status);
  EXPECT_NE(binding, nullptr);
  bindings.push_back(binding);
  for (const auto &pair : pairs)
    EXPECT_EQ(ksxtenraBindingAdd(binding, pair.first, pair.second), 0);
  return binding;
}

KernelGraph *DeviceTest::Create(std::initializer_list<ksxtenraTensor *> outputs, int *status) {
  std::vector<ksxtenraTensor *> list(outputs);
  int local = -1;
  KernelGraph *graph = ksxtenraGraphCreate(context, uint32_t(list.size()), list.data(), &local);
  // A caller that passes a status pointer judges the status itself, which lets a test expect
  // failure.
  if (status)
    *status = local;
  else
    EXPECT_EQ(local, 0);
  if (graph)
    graphs.push_back(graph);
  else
    EXPECT_NE(local, 0) << "no graph must come with a failure status";
  return graph;
}

int DeviceTest::Run(KernelGraph *graph, ksxtenraBindingDescriptor *binding,
                    std::vector<cl_mem> outputs) {
  // Starts null so that a failed enqueue can be checked to have left no event behind.
  cl_event done = nullptr;
  int status = ksxtenraGraphEnqueue(queue, graph, binding, outputs.data(), nullptr, &done);
  if (status == CL_SUCCESS) {
    EXPECT_NE(done, nullptr);
    EXPECT_EQ(clWaitForEvents(1, &done), CL_SUCCESS);
  } else {
    EXPECT_EQ(done, nullptr);
  }
  if (done)
    clReleaseEvent(done);
  return status;
}

cl_int DeviceTest::ExecutionStatus(cl_event event) {
  cl_int state = CL_COMPLETE;
  EXPECT_EQ(clGetEventInfo(event, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof state, &state, nullptr),
            CL_SUCCESS);
  return state;
}
