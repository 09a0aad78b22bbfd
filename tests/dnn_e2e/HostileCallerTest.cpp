// A careless or hostile caller, from outside: only ksxtenra.h and OpenCL. Every row
// builds a small network (records edited after creation included) and binds
// buffers that sit between guard bytes; it must get its documented status or the
// right values, and no byte outside what it handed over may change.
#include <CL/cl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ksxtenra.h"
#include "tenra_descriptor.h"

namespace {

const uint8_t kGuard = 0xA5;

/// An OpenCL context and queue, a second context for foreign buffers, and caller
/// buffers carved as sub-buffers out of guarded parents.
class HostileCaller : public ::testing::Test {
protected:
  void SetUp() override {
    cl_platform_id platform = nullptr;
    ASSERT_EQ(clGetPlatformIDs(1, &platform, nullptr), CL_SUCCESS);
    ASSERT_EQ(clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device, nullptr), CL_SUCCESS);
    cl_int rc = CL_SUCCESS;
    clContext = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &rc);
    ASSERT_EQ(rc, CL_SUCCESS);
    otherContext = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &rc);
    ASSERT_EQ(rc, CL_SUCCESS);
    queue = clCreateCommandQueue(clContext, device, 0, &rc);
    ASSERT_EQ(rc, CL_SUCCESS);
    cl_uint alignBits = 0;
    clGetDeviceInfo(device, CL_DEVICE_MEM_BASE_ADDR_ALIGN, sizeof alignBits, &alignBits, nullptr);
    align = alignBits >= 8 ? alignBits / 8 : 128;
    int status = 0;
    context = ksxtenraContextCreate(clContext, device, 0, &status);
    ASSERT_NE(context, nullptr);
    binding = ksxtenraBindingDescriptorCreate(&status);
    ASSERT_NE(binding, nullptr);
  }

  void TearDown() override {
    for (Guarded &g : guarded) {
      clReleaseMemObject(g.sub);
      clReleaseMemObject(g.parent);
    }
    for (ksxtenraTensor *r : records)
      ksxtenraTensorDestroy(r);
    ksxtenraBindingDescriptorDestroy(binding);
    ksxtenraContextDestroy(context);
    clReleaseCommandQueue(queue);
    clReleaseContext(otherContext);
    clReleaseContext(clContext);
  }

  ksxtenraTensor *Keep(ksxtenraTensor *record) {
    if (record)
      records.push_back(record);
    return record;
  }
  ksxtenraTensor *Input(const ksxtenraDescriptor &desc) {
    int status = 0;
    ksxtenraTensor *x = Keep(ksxtenraInputCreate(&desc, &status));
    EXPECT_EQ(status, 0);
    return x;
  }
  ksxtenraTensor *Relu(ksxtenraTensor *x) {
    return Keep(ksxtenraNodeAddUnary(x, KSXTENRA_UNARY_RELU, nullptr));
  }

  /// A caller buffer of `bytes` (filled with `fill`) between two guard regions;
  /// the sub-buffer is what the caller hands over.
  cl_mem Buffer(size_t bytes, const void *fill = nullptr, cl_context in = nullptr) {
    const size_t payload = (bytes + align - 1) / align * align;
    std::vector<uint8_t> host(payload + 2 * align, kGuard);
    if (fill)
      std::memcpy(host.data() + align, fill, bytes);
    cl_int rc = CL_SUCCESS;
    Guarded g;
    g.parent = clCreateBuffer(in ? in : clContext, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR,
                              host.size(), host.data(), &rc);
    EXPECT_EQ(rc, CL_SUCCESS);
    cl_buffer_region region = {align, bytes ? bytes : 1};
    g.sub = clCreateSubBuffer(g.parent, CL_MEM_READ_WRITE, CL_BUFFER_CREATE_TYPE_REGION, &region,
                              &rc);
    EXPECT_EQ(rc, CL_SUCCESS);
    g.bytes = region.size;
    g.expected = host;
    g.context = in ? in : clContext;
    guarded.push_back(g);
    return g.sub;
  }

  /// The caller's parent bytes now; reads through a queue of the buffer's context.
  std::vector<uint8_t> ParentBytes(const size_t index) {
    const Guarded &g = guarded[index];
    std::vector<uint8_t> bytes(g.expected.size());
    cl_command_queue q = queue;
    if (g.context != clContext)
      q = clCreateCommandQueue(g.context, device, 0, nullptr);
    EXPECT_EQ(clEnqueueReadBuffer(q, g.parent, CL_TRUE, 0, bytes.size(), bytes.data(), 0,
                                  nullptr, nullptr),
              CL_SUCCESS);
    if (q != queue)
      clReleaseCommandQueue(q);
    return bytes;
  }

  /// No guard byte of any buffer changed; a buffer marked untouched kept every byte.
  void ExpectGuardsIntact(bool everythingUntouched) {
    clFinish(queue);
    for (size_t i = 0; i < guarded.size(); ++i) {
      std::vector<uint8_t> now = ParentBytes(i);
      const Guarded &g = guarded[i];
      for (size_t b = 0; b < now.size(); ++b) {
        const bool guard = b < align || b >= align + g.bytes;
        if (guard || everythingUntouched) {
          ASSERT_EQ(now[b], g.expected[b]) << "buffer " << i << " byte " << b;
        }
      }
    }
  }

  std::vector<float> ReadFloats(cl_mem sub, size_t count) {
    std::vector<float> values(count);
    EXPECT_EQ(clEnqueueReadBuffer(queue, sub, CL_TRUE, 0, count * sizeof(float), values.data(), 0,
                                  nullptr, nullptr),
              CL_SUCCESS);
    return values;
  }

  int Enqueue(KernelGraph *graph, std::vector<cl_mem> outputs) {
    cl_event done = nullptr;
    int rc = ksxtenraGraphEnqueue(queue, graph, binding, outputs.data(), nullptr, &done);
    if (done) {
      clWaitForEvents(1, &done);
      clReleaseEvent(done);
    }
    clFinish(queue);
    return rc;
  }

  struct Guarded {
    cl_mem parent = nullptr, sub = nullptr;
    size_t bytes = 0;
    std::vector<uint8_t> expected;
    cl_context context = nullptr;
  };

  cl_device_id device = nullptr;
  cl_context clContext = nullptr, otherContext = nullptr;
  cl_command_queue queue = nullptr;
  size_t align = 128;
  ksxtenraContext *context = nullptr;
  ksxtenraBindingDescriptor *binding = nullptr;
  std::vector<ksxtenraTensor *> records;
  std::vector<Guarded> guarded;
};

/// One network per row; `edit` may change records after creation. `create` is
/// the status graph creation must give.
struct RecordRow {
  const char *name;
  std::function<ksxtenraTensor *(HostileCaller *, std::vector<ksxtenraTensor *> &)> build;
  int create;
};

class HostileRecords : public HostileCaller {
protected:
  ksxtenraTensor *Join(ksxtenraTensor *a, ksxtenraTensor *b, uint64_t offset, uint64_t stride) {
    return Keep(ksxtenraJoinTensor(a, b, 1, offset, stride, nullptr));
  }
  ksxtenraTensor *JoinOfRelus(uint64_t offset, uint64_t stride) {
    ksxtenraTensor *a = Relu(Input(Desc(KSXTENRA_TYPE_F32, {1, 3})));
    ksxtenraTensor *b = Relu(Input(Desc(KSXTENRA_TYPE_F32, {1, 2})));
    return Join(a, b, offset, stride);
  }
  friend struct RowAccess;
};

struct RowAccess {
  static ksxtenraTensor *Relu(HostileCaller *t, ksxtenraTensor *x) {
    return static_cast<HostileRecords *>(t)->Relu(x);
  }
  static ksxtenraTensor *Input(HostileCaller *t, const ksxtenraDescriptor &d) {
    return static_cast<HostileRecords *>(t)->Input(d);
  }
  static ksxtenraTensor *Keep(HostileCaller *t, ksxtenraTensor *r) {
    return static_cast<HostileRecords *>(t)->Keep(r);
  }
  static ksxtenraTensor *JoinOfRelus(HostileCaller *t, uint64_t offset, uint64_t stride) {
    return static_cast<HostileRecords *>(t)->JoinOfRelus(offset, stride);
  }
};

using R = RowAccess;
const uint32_t F32 = KSXTENRA_TYPE_F32;

ksxtenraTensor *ReluOf(HostileCaller *t, std::initializer_list<uint64_t> dims) {
  return R::Relu(t, R::Relu(t, R::Input(t, Desc(F32, dims))));
}

const RecordRow kRecordRows[] = {
    {"join offset beyond the first part", [](HostileCaller *t, auto &) { return R::JoinOfRelus(t, 100, 0); },
     CL_INVALID_VALUE},
    {"join offset that wraps 32 bits", [](HostileCaller *t, auto &) { return R::JoinOfRelus(t, (1ull << 32) + 1, 0); },
     CL_INVALID_VALUE},
    {"join offset 2^31", [](HostileCaller *t, auto &) { return R::JoinOfRelus(t, 1ull << 31, 1); }, CL_INVALID_VALUE},
    {"broadcast whose size wraps 64 bits",
     [](HostileCaller *t, auto &) {
       ksxtenraTensor *x = R::Relu(t, R::Input(t, Desc(F32, {3})));
       return R::Relu(t, R::Keep(t, ksxtenraTensorBroadcast(x, 0, 0x5555555555555556ull, nullptr)));
     },
     CL_INVALID_VALUE},
    {"relu whose dims were raised after creation",
     [](HostileCaller *t, auto &) {
       ksxtenraTensor *r = ReluOf(t, {4});
       r->desc.dims[0] = 4096;
       return r;
     },
     CL_INVALID_VALUE},
    {"input shrunk after its reader was made",
     [](HostileCaller *t, auto &) {
       ksxtenraTensor *x = R::Input(t, Desc(F32, {64}));
       ksxtenraTensor *r = R::Relu(t, R::Relu(t, x));
       x->desc.dims[0] = 4;
       return r;
     },
     CL_INVALID_VALUE},
    {"transpose edited to a larger shape",
     [](HostileCaller *t, auto &) {
       ksxtenraTensor *x = R::Relu(t, R::Input(t, Desc(F32, {2, 3})));
       const int32_t perm[] = {1, 0};
       ksxtenraTensor *tr = R::Keep(t, ksxtenraTensorTranspose(x, perm, nullptr));
       tr->desc.dims[0] = 30;
       return R::Relu(t, tr);
     },
     CL_INVALID_VALUE},
    {"binary edited to a larger shape",
     [](HostileCaller *t, auto &) {
       ksxtenraTensor *x = R::Relu(t, R::Input(t, Desc(F32, {8})));
       ksxtenraTensor *s = R::Keep(t, ksxtenraNodeAddBinary(x, x, KSXTENRA_BINARY_ADD, nullptr));
       s->desc.dims[0] = 800;
       return s;
     },
     CL_INVALID_VALUE},
    {"cast edited to a larger shape",
     [](HostileCaller *t, auto &) {
       ksxtenraTensor *x = R::Relu(t, R::Input(t, Desc(F32, {8})));
       ksxtenraTensor *c = R::Keep(t, ksxtenraTensorCast(x, KSXTENRA_TYPE_I32, nullptr));
       c->desc.dims[0] = 800;
       return c;
     },
     CL_INVALID_VALUE},
    {"LRN edited to a larger shape",
     [](HostileCaller *t, auto &) {
       ksxtenraTensor *x = R::Relu(t, R::Input(t, Desc(F32, {1, 4, 3, 3})));
       ksxtenraTensor *l = R::Keep(t, ksxtenraNodeAddLRN(x, 0, 3, 1e-4f, 0.75f, nullptr));
       l->desc.dims[2] = 300;
       return l;
     },
     CL_INVALID_VALUE},
    {"LRN of size 0",
     [](HostileCaller *t, auto &) {
       ksxtenraTensor *x = R::Relu(t, R::Input(t, Desc(F32, {1, 4, 3, 3})));
       return R::Keep(t, ksxtenraNodeAddLRN(x, 0, 0, 1e-4f, 0.75f, nullptr));
     },
     CL_INVALID_VALUE},
    {"pooling edited to a larger shape",
     [](HostileCaller *t, auto &) {
       ksxtenraTensor *x = R::Relu(t, R::Input(t, Desc(F32, {1, 1, 4, 4})));
       const uint32_t window[] = {1, 1, 2, 2}, pad[] = {0, 0, 0, 0};
       ksxtenraTensor *p = R::Keep(t, ksxtenraNodeAddPooling(x, window, window, pad, 0, nullptr));
       p->desc.dims[3] = 200;
       return p;
     },
     CL_INVALID_VALUE},
    {"max pooling with a pad of 2^31",
     [](HostileCaller *t, auto &) {
       ksxtenraTensor *x = R::Relu(t, R::Input(t, Desc(F32, {1, 1, 4, 4})));
       const uint32_t window[] = {1, 1, 2, 2}, pad[] = {0, 0, 0, 0x80000000u};
       return R::Keep(t, ksxtenraNodeAddPooling(x, window, window, pad, 0, nullptr));
     },
     CL_INVALID_VALUE},
    {"a record that reads itself",
     [](HostileCaller *t, auto &) {
       ksxtenraTensor *r = ReluOf(t, {4});
       r->inputs[0] = r;
       return r;
     },
     CL_INVALID_VALUE},
    {"two records that read each other",
     [](HostileCaller *t, auto &) {
       ksxtenraTensor *x = R::Input(t, Desc(F32, {4}));
       ksxtenraTensor *a = R::Relu(t, x);
       ksxtenraTensor *b = R::Relu(t, a);
       a->inputs[0] = b;
       return R::Relu(t, b);
     },
     CL_INVALID_VALUE},
    {"a well formed tensor beyond 32-bit element indices",
     [](HostileCaller *t, auto &) { return ReluOf(t, {1ull << 31, 1}); }, CL_INVALID_OPERATION},
    // A byte size past 64 bits is -30 for every kind, although the operands that make
    // it, beyond 32-bit element indices, are met first: -30 outranks -59.
    {"join whose byte size passes 64 bits",
     [](HostileCaller *t, auto &) {
       ksxtenraTensor *a = ReluOf(t, {1ull << 61}), *b = ReluOf(t, {1ull << 61});
       ksxtenraTensor *join = R::Keep(t, ksxtenraJoinTensor(ReluOf(t, {1}), ReluOf(t, {1}), 0, 1, 0, nullptr));
       join->inputs[0] = a; // edited: the creator refuses the wrapping size itself
       join->inputs[1] = b;
       join->desc.dims[0] = 1ull << 62;
       join->params.join.joinOffset = 1ull << 61;
       return R::Relu(t, join);
     },
     CL_INVALID_VALUE},
    {"broadcast of an operand beyond 32-bit indices whose byte size passes 64 bits",
     [](HostileCaller *t, auto &) {
       ksxtenraTensor *x = ReluOf(t, {1ull << 61});
       ksxtenraTensor *wide = R::Keep(t, ksxtenraTensorBroadcast(ReluOf(t, {1}), 0, 4, nullptr));
       wide->inputs[0] = x; // edited as the join above
       wide->desc.dims[1] = 1ull << 61;
       return R::Relu(t, wide);
     },
     CL_INVALID_VALUE},
    {"input edited past 64-bit bytes beside one beyond 32-bit indices",
     [](HostileCaller *t, auto &) {
       ksxtenraTensor *big = ReluOf(t, {1ull << 31});
       ksxtenraTensor *wraps = R::Input(t, Desc(F32, {1ull << 31}));
       ksxtenraTensor *sum = R::Keep(t, ksxtenraNodeAddBinary(big, R::Relu(t, wraps), KSXTENRA_BINARY_ADD, nullptr));
       wraps->desc.dims[0] = 1ull << 62; // edited after its reader was made
       return sum;
     },
     CL_INVALID_VALUE},
    {"copy view past 64-bit bytes of an input beyond 32-bit indices",
     [](HostileCaller *t, auto &) {
       ksxtenraTensor *x = R::Relu(t, R::Input(t, Desc(F32, {1ull << 31})));
       const uint64_t start[] = {0}, end[] = {3}, step[] = {1};
       ksxtenraTensor *view = R::Keep(t, ksxtenraSubTensor(x, start, end, step, nullptr));
       view->desc.dims[0] = 1ull << 62; // edited
       return R::Relu(t, view);
     },
     CL_INVALID_VALUE},
};

class HostileRecordTable : public HostileRecords, public ::testing::WithParamInterface<RecordRow> {};

TEST_P(HostileRecordTable, RefusedAtGraphCreation) {
  const RecordRow &row = GetParam();
  std::vector<ksxtenraTensor *> unused;
  ksxtenraTensor *output = row.build(this, unused);
  ASSERT_NE(output, nullptr);
  int status = 12345;
  KernelGraph *graph = ksxtenraGraphCreate(context, 1, &output, &status);
  EXPECT_EQ(graph, nullptr);
  EXPECT_EQ(status, row.create);
  ksxtenraGraphDestroy(graph);
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileRecordTable, ::testing::ValuesIn(kRecordRows),
                         [](const ::testing::TestParamInfo<RecordRow> &info) {
                           std::string name = info.param.name;
                           for (char &c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c)))
                               c = '_';
                           return name;
                         });

// The precedence holds across requested outputs: one beyond 32-bit element indices
// before one whose byte size passes 64 bits still gives -30.
TEST_F(HostileRecords, AByteSizePast64BitsInALaterOutputOutranksAnEarlierElementLimit) {
  ksxtenraTensor *wraps = Input(Desc(F32, {4}));
  ksxtenraTensor *outputs[] = {Relu(Relu(Input(Desc(F32, {1ull << 31})))), Relu(wraps)};
  wraps->desc.dims[0] = 1ull << 62; // edited after its reader was made
  int status = 0;
  EXPECT_EQ(ksxtenraGraphCreate(context, 2, outputs, &status), nullptr);
  EXPECT_EQ(status, CL_INVALID_VALUE);
}

// Shapes whose size wraps 64 bits are refused where every other creator refuses them.
TEST_F(HostileCaller, InputCreateRefusesSizesThatWrap) {
  const ksxtenraDescriptor wraps[] = {Desc(F32, {(1ull << 62) + 4, 4}),
                                      Desc(F32, {1ull << 32, 1ull << 32})};
  for (const ksxtenraDescriptor &desc : wraps) {
    int status = 0;
    EXPECT_EQ(ksxtenraInputCreate(&desc, &status), nullptr);
    EXPECT_EQ(status, CL_INVALID_VALUE);
    EXPECT_EQ(ksxtenraDescriptorTotalSize(&desc, &status), 0u);
    EXPECT_EQ(status, CL_INVALID_VALUE);
  }
}

// A join stride beyond the first part's extent gives the layout of a stride equal
// to that extent, with no 32-bit wrap on the way.
TEST_F(HostileRecords, JoinStrideBeyondTheExtentKeepsItsLayout) {
  ksxtenraTensor *x1 = Input(Desc(F32, {1, 3}));
  ksxtenraTensor *x2 = Input(Desc(F32, {1, 2}));
  ksxtenraTensor *a = Relu(x1), *b = Relu(x2);
  ksxtenraTensor *wide = Keep(ksxtenraJoinTensor(a, b, 1, 0, 1ull << 32, nullptr));
  ksxtenraTensor *exact = Keep(ksxtenraJoinTensor(a, b, 1, 0, 3, nullptr));
  ksxtenraTensor *outputs[] = {Relu(wide), Relu(exact)};
  int status = 1;
  KernelGraph *graph = ksxtenraGraphCreate(context, 2, outputs, &status);
  ASSERT_NE(graph, nullptr);
  ASSERT_EQ(status, 0);
  const float va[] = {1, 2, 3}, vb[] = {10, 20};
  ksxtenraBindingAdd(binding, x1, Buffer(sizeof va, va));
  ksxtenraBindingAdd(binding, x2, Buffer(sizeof vb, vb));
  cl_mem o1 = Buffer(5 * sizeof(float)), o2 = Buffer(5 * sizeof(float));
  ASSERT_EQ(Enqueue(graph, {o1, o2}), 0);
  // Stride 3 over a of extent 3: b[0], a[0..3), then the rest of b.
  const std::vector<float> expected = {10, 1, 2, 3, 20};
  EXPECT_EQ(ReadFloats(o1, 5), expected);
  EXPECT_EQ(ReadFloats(o2, 5), expected);
  ExpectGuardsIntact(false);
  ksxtenraGraphDestroy(graph);
}

/// One binding per row: which buffer is wrong and how, with the status enqueue gives.
struct BindingRow {
  const char *name;
  bool smallInput, smallOutput, foreignInput, foreignOutput;
  int status;
};

const BindingRow kBindingRows[] = {
    {"output buffer too small", false, true, false, false, CL_INVALID_BUFFER_SIZE},
    {"input buffer too small", true, false, false, false, CL_INVALID_BUFFER_SIZE},
    {"output buffer of another context", false, false, false, true, CL_INVALID_CONTEXT},
    {"input buffer of another context", false, false, true, false, CL_INVALID_CONTEXT},
    {"all right", false, false, false, false, CL_SUCCESS},
};

class HostileBindingTable : public HostileCaller, public ::testing::WithParamInterface<BindingRow> {};

TEST_P(HostileBindingTable, CheckedBeforeAnythingIsEnqueued) {
  const BindingRow &row = GetParam();
  const size_t count = 64 * 64;
  ksxtenraTensor *x = Input(Desc(F32, {64, 64}));
  ksxtenraTensor *y = Relu(Relu(x));
  int status = 1;
  KernelGraph *graph = ksxtenraGraphCreate(context, 1, &y, &status);
  ASSERT_NE(graph, nullptr);
  std::vector<float> in(count);
  for (size_t i = 0; i < count; ++i)
    in[i] = float(int(i % 7) - 3);
  const size_t small = 64;
  cl_mem input = Buffer(row.smallInput ? small : count * 4, in.data(),
                        row.foreignInput ? otherContext : nullptr);
  cl_mem output = Buffer(row.smallOutput ? small : count * 4, nullptr,
                         row.foreignOutput ? otherContext : nullptr);
  ksxtenraBindingAdd(binding, x, input);
  EXPECT_EQ(Enqueue(graph, {output}), row.status);
  ExpectGuardsIntact(row.status != CL_SUCCESS);
  if (row.status == CL_SUCCESS) {
    std::vector<float> out = ReadFloats(output, count);
    for (size_t i = 0; i < count; ++i)
      ASSERT_EQ(out[i], std::max(in[i], 0.0f)) << i;
  }
  ksxtenraGraphDestroy(graph);
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileBindingTable, ::testing::ValuesIn(kBindingRows),
                         [](const ::testing::TestParamInfo<BindingRow> &info) {
                           std::string name = info.param.name;
                           for (char &c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c)))
                               c = '_';
                           return name;
                         });

// A zero extent gives a valid empty result in every form: fused, and through a
// kernel of its own with an intermediate buffer.
TEST_F(HostileCaller, ZeroExtentsGiveEmptyResultsInEveryForm) {
  ksxtenraTensor *x = Input(Desc(F32, {0}));
  ksxtenraTensor *x2 = Input(Desc(F32, {0, 4}));
  const int32_t perm[] = {1, 0};
  ksxtenraTensor *t = Keep(ksxtenraTensorTranspose(Relu(x2), perm, nullptr));
  ksxtenraTensor *outputs[] = {Relu(x), Relu(t)};
  int status = 1;
  KernelGraph *graph = ksxtenraGraphCreate(context, 2, outputs, &status);
  ASSERT_NE(graph, nullptr);
  EXPECT_EQ(status, 0);
  ksxtenraBindingAdd(binding, x, Buffer(4));
  ksxtenraBindingAdd(binding, x2, Buffer(4));
  EXPECT_EQ(Enqueue(graph, {Buffer(4), Buffer(4)}), 0);
  ExpectGuardsIntact(true);
  ksxtenraGraphDestroy(graph);
}

// The exported helpers refuse NULL instead of reading through it.
TEST(HostileHelpers, ExportedHelpersRefuseNull) {
  ksxtenraPtrMapInit(nullptr);
  EXPECT_EQ(ksxtenraPtrMapFind(nullptr, nullptr), nullptr);
  EXPECT_EQ(ksxtenraPtrMapInsert(nullptr, nullptr, nullptr), 0);
  ksxtenraPtrMapClear(nullptr);
  ksxtenraPtrMap map;
  ksxtenraPtrMapInit(&map);
  ksxtenraDumpTensorDot(nullptr, &map, nullptr);
  ksxtenraDumpTensorDot(stdout, nullptr, nullptr);
  ksxtenraDumpKernelRecordDot(nullptr, nullptr, 0, nullptr);
  ksxtenraWriteKernelGraphDot(nullptr, "unused.dot", 0, nullptr);
  ksxtenraPtrMapClear(&map);
}

} // namespace
