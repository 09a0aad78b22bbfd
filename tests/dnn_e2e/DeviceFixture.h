// Shared fixture of the end-to-end tests: an OpenCL context and in-order queue on
// the presented GPU device, a DNN context, and small helpers that build tensor
// records, run a graph and read its outputs back.
#ifndef DNN_E2E_DEVICEFIXTURE_H
#define DNN_E2E_DEVICEFIXTURE_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "graphforge.h"
#include "ksxtenra.h"
#include "tenra_descriptor.h"

/// Sets an application hint (KSX_APPHINT_<name>) for the life of the object.
class ScopedHint {
public:
  ScopedHint(const char *name, const char *value);
  ~ScopedHint();
  ScopedHint(const ScopedHint &) = delete;
  ScopedHint &operator=(const ScopedHint &) = delete;

private:
  std::string variable;
  std::string old;
  bool hadOld = false;
};


class DeviceTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  /// Creates a DNN context now (hints are read here); replaces the fixture's.
  void RecreateContext();

  /// Records created through these helpers are destroyed with the fixture.
  ksxtenraTensor *Input(const ksxtenraDescriptor &desc);
  ksxtenraTensor *FromInput(ksxtenraTensor *input);
  ksxtenraTensor *Fixed(const ksxtenraDescriptor &desc, const void *data);
  ksxtenraTensor *Unary(ksxtenraTensor *x, uint32_t op);
  ksxtenraTensor *Binary(ksxtenraTensor *a, ksxtenraTensor *b, uint32_t op);
  ksxtenraTensor *Keep(ksxtenraTensor *record);

  /// A device buffer holding the bytes (or `bytes` uninitialised bytes).
  cl_mem Buffer(const void *data, size_t bytes);
  cl_mem Buffer(size_t bytes) { return Buffer(nullptr, bytes); }
  std::vector<uint8_t> Read(cl_mem buffer, size_t bytes);
  /// The event's CL_EVENT_COMMAND_EXECUTION_STATUS (the query itself is checked).
  static cl_int ExecutionStatus(cl_event event);
  template <typename T> std::vector<T> ReadAs(cl_mem buffer, size_t count) {
    std::vector<uint8_t> bytes = Read(buffer, count * sizeof(T));
    std::vector<T> values(count);
    std::memcpy(values.data(), bytes.data(), bytes.size());
    return values;
  }

  /// Binds every (input, buffer) pair; the binding is destroyed with the fixture.
  ksxtenraBindingDescriptor *Bind(std::initializer_list<std::pair<ksxtenraTensor *, cl_mem>> pairs);

  /// Creates a graph; on failure records the status and returns nullptr.
  KernelGraph *Create(std::initializer_list<ksxtenraTensor *> outputs, int *status = nullptr);

  /// Enqueues and waits for the completion event; returns the enqueue status.
  int Run(KernelGraph *graph, ksxtenraBindingDescriptor *binding, std::vector<cl_mem> outputs);

  cl_platform_id platform = nullptr;
  cl_device_id device = nullptr;
  cl_context clContext = nullptr;
  cl_command_queue queue = nullptr;
  ksxtenraContext *context = nullptr;

private:
  std::vector<ksxtenraTensor *> records;
  std::vector<ksxtenraTensor *> inputs;
  std::vector<cl_mem> buffers;
  std::vector<ksxtenraBindingDescriptor *> bindings;
  std::vector<KernelGraph *> graphs;
};

#endif // DNN_E2E_DEVICEFIXTURE_H
