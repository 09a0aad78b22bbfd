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

// Builds small tensor networks through the public C interface, many of them malformed on purpose,
// and compares the returned status, the computed floats and the bytes around the caller's buffers.
// Table rows hold functions that build a network from the fixture's helpers; the fixture keeps the
// records, the binding and a snapshot of its guarded buffers until teardown. Malformed rows are
// judged at graph creation, while wrong buffers, overlaps and foreign events are judged at
// enqueue. Records are edited after their readers exist and before the graph is created, inputs
// are bound before enqueue, and guard bytes are compared once the queue has finished.
const uint8_t kGuard = 0xA5;

/// A table row's name as a test name.
template <class Row> std::string RowName(const ::testing::TestParamInfo<Row> &info) {
  std::string name = info.param.name;
  // GoogleTest accepts only letters, digits and underscores here, so "join offset 2^31" becomes
  // "join_offset_2_31". Two rows of one table whose names differ only in punctuation would
  // collide. The cast matters because isalnum is undefined for a negative char.
  for (char &c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)))
      c = '_';
  return name;
}

/// An OpenCL context and queue, a second context for foreign buffers, and caller
/// buffers carved as sub-buffers out of guarded parents.
class HostileCaller : public ::testing::Test {
protected:
  // Uses the first platform and its first device of any kind. Both OpenCL contexts sit on that
  // same device, so a foreign buffer differs from a proper one in its context alone.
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
    // The device reports this alignment in bits, while sub-buffer origins are given in bytes: 1024
    // bits become 128 bytes. A failed query leaves alignBits at 0, and the fallback of 128 keeps
    // the divisions in Buffer from dividing by zero.
    clGetDeviceInfo(device, CL_DEVICE_MEM_BASE_ADDR_ALIGN, sizeof alignBits, &alignBits, nullptr);
    align = alignBits >= 8 ? alignBits / 8 : 128;
    int status = 0;
    context = ksxtenraContextCreate(clContext, device, 0, &status);
    ASSERT_NE(context, nullptr);
    binding = ksxtenraBindingDescriptorCreate(&status);
    ASSERT_NE(binding, nullptr);
  }

  // Sub-buffers go before the parents they were carved from, and the library's objects before the
  // OpenCL context they were created on. Graphs are not tracked here; a test destroys its own.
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

  // Takes ownership: a kept record is destroyed once in TearDown, so it must be passed here once
  // and not destroyed by the test. Null passes through unrecorded, which lets the caller assert on
  // a creator that refused.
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
    // The payload is rounded up so the block is a whole number of alignment units with a full unit
    // of guard on either side. For 4 bytes at alignment 128 the parent has 384 bytes: the caller
    // owns 128 to 131, and the padding from 132 to 255 counts as guard too.
    const size_t payload = (bytes + align - 1) / align * align;
    std::vector<uint8_t> host(payload + 2 * align, kGuard);
    if (fill)
      std::memcpy(host.data() + align, fill, bytes);
    cl_int rc = CL_SUCCESS;
    Guarded g;
    g.parent = clCreateBuffer(in ? in : clContext, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR,
                              host.size(), host.data(), &rc);
    EXPECT_EQ(rc, CL_SUCCESS);
    // OpenCL has no empty sub-buffer, so a request for 0 bytes still hands over one byte, and
    // g.bytes records that larger size.
    cl_buffer_region region = {align, bytes ? bytes : 1};
    g.sub = clCreateSubBuffer(g.parent, CL_MEM_READ_WRITE, CL_BUFFER_CREATE_TYPE_REGION, &region,
                              &rc);
    EXPECT_EQ(rc, CL_SUCCESS);
    g.bytes = region.size;
    // The snapshot covers the whole parent, payload included, so a later comparison can demand
    // either intact guards or a buffer that was not written at all.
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
    // A queue can only read memory objects of its own context, so a buffer made in otherContext
    // needs a temporary queue there.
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
    // Commands still running could write after the comparison, so the queue is drained first.
    clFinish(queue);
    for (size_t i = 0; i < guarded.size(); ++i) {
      std::vector<uint8_t> now = ParentBytes(i);
      const Guarded &g = guarded[i];
      for (size_t b = 0; b < now.size(); ++b) {
        // The sub-buffer starts at align and is g.bytes long. Whatever lies before or after it is
        // guard, including the padding added by rounding. Payload bytes are compared only when the
        // caller says nothing may have been written, since a successful run changes its outputs.
        const bool guard = b < align || b >= align + g.bytes;
        if (guard || everythingUntouched) {
          ASSERT_EQ(now[b], g.expected[b]) << "buffer " << i << " byte " << b;
        }
      }
    }
  }

  // The read blocks, so the values are complete on return. The count must be above 0, because
  // OpenCL may refuse a read of no bytes; the zero extent test skips the call for that reason.
  std::vector<float> ReadFloats(cl_mem sub, size_t count) {
    std::vector<float> values(count);
    EXPECT_EQ(clEnqueueReadBuffer(queue, sub, CL_TRUE, 0, count * sizeof(float), values.data(), 0,
                                  nullptr, nullptr),
              CL_SUCCESS);
    return values;
  }

  // The outputs follow the order in which they were given to graph creation. The wait and clFinish
  // make the call synchronous, so tests can read buffers straight afterwards. A refused enqueue
  // may leave no event, hence the check before waiting; its status is returned unchanged.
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

  // The parent and sub-buffer are owned by the fixture and released in TearDown. The context is
  // kept only to choose a queue that can read the parent and is not retained here.
  struct Guarded {
    cl_mem parent = nullptr, sub = nullptr;
    size_t bytes = 0;
    std::vector<uint8_t> expected;
    cl_context context = nullptr;
  };

  cl_device_id device = nullptr;
  cl_context clContext = nullptr, otherContext = nullptr;
  cl_command_queue queue = nullptr;
  // In bytes. SetUp replaces it with the device's own value, which must happen before Buffer is
  // first called.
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

// Adds join builders on axis 1 and opens the protected helpers to RowAccess through the friend
// declaration. A fixture whose rows go through RowAccess must derive from this class.
class HostileRecords : public HostileCaller {
protected:
  ksxtenraTensor *Join(ksxtenraTensor *a, ksxtenraTensor *b, uint64_t offset, uint64_t stride) {
    return Keep(ksxtenraJoinTensor(a, b, 1, offset, stride, nullptr));
  }
  // The parts are [1, 3] and [1, 2], so the joined axis holds 5 elements and the second part can
  // start no later than index 3. The relus make both operands computed nodes instead of plain
  // inputs.
  ksxtenraTensor *JoinOfRelus(uint64_t offset, uint64_t stride) {
    ksxtenraTensor *a = Relu(Input(Desc(KSXTENRA_TYPE_F32, {1, 3})));
    ksxtenraTensor *b = Relu(Input(Desc(KSXTENRA_TYPE_F32, {1, 2})));
    return Join(a, b, offset, stride);
  }
  friend struct RowAccess;
};

// The table functions are not members of a fixture, so they reach its protected helpers through
// these forwarders. The static_cast holds only if t really is a HostileRecords: HostileRecordTable
// and AliasTable are, whereas HostileBindingTable and ZeroExtentTable derive straight from
// HostileCaller and must not be passed here.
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

// Two relus over a new input, so the returned record reads a computed node and not the input
// itself. Rows that edit the result or its links need that extra level.
ksxtenraTensor *ReluOf(HostileCaller *t, std::initializer_list<uint64_t> dims) {
  return R::Relu(t, R::Relu(t, R::Input(t, Desc(F32, dims))));
}

// The rows choose numbers that look harmless once cut short: an offset of 2^32 + 1 is 1 in 32
// bits, which would be a valid place for the second part. Edited rows start from a record the
// creator accepts and then change its fields, so that graph creation has to check the record as it
// stands now.
const RecordRow kRecordRows[] = {
    {"join offset beyond the first part", [](HostileCaller *t, auto &) { return R::JoinOfRelus(t, 100, 0); },
     CL_INVALID_VALUE},
    {"join offset that wraps 32 bits", [](HostileCaller *t, auto &) { return R::JoinOfRelus(t, (1ull << 32) + 1, 0); },
     CL_INVALID_VALUE},
    {"join offset 2^31", [](HostileCaller *t, auto &) { return R::JoinOfRelus(t, 1ull << 31, 1); }, CL_INVALID_VALUE},
    {"broadcast whose size wraps 64 bits",
     [](HostileCaller *t, auto &) {
       // 3 * 0x5555555555555556 is 2^64 + 2, so an element count kept in 64 bits would come out as
       // 2, and a buffer sized from it would hold 8 bytes.
       ksxtenraTensor *x = R::Relu(t, R::Input(t, Desc(F32, {3})));
       return R::Relu(t, R::Keep(t, ksxtenraTensorBroadcast(x, 0, 0x5555555555555556ull, nullptr)));
     },
     CL_INVALID_VALUE},
    {"relu whose dims were raised after creation",
     [](HostileCaller *t, auto &) {
       ksxtenraTensor *r = ReluOf(t, {4});
       // The operand still describes 4 floats, 16 bytes, while the result now claims 16384 bytes.
       // A kernel sized by the result would read far past its source.
       r->desc.dims[0] = 4096;
       return r;
     },
     CL_INVALID_VALUE},
    {"input shrunk after its reader was made",
     [](HostileCaller *t, auto &) {
       ksxtenraTensor *x = R::Input(t, Desc(F32, {64}));
       ksxtenraTensor *r = R::Relu(t, R::Relu(t, x));
       // The mismatch runs the other way here: the relus still describe 64 elements, but a caller
       // following the input's descriptor would bind only 16 bytes.
       x->desc.dims[0] = 4;
       return r;
     },
     CL_INVALID_VALUE},
    {"transpose edited to a larger shape",
     [](HostileCaller *t, auto &) {
       ksxtenraTensor *x = R::Relu(t, R::Input(t, Desc(F32, {2, 3})));
       const int32_t perm[] = {1, 0};
       ksxtenraTensor *tr = R::Keep(t, ksxtenraTensorTranspose(x, perm, nullptr));
       // Swapping the dimensions of [2, 3] gives [3, 2]; the edit claims [30, 2], which the 6
       // source elements cannot fill.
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
       // A 2 by 2 window with stride 2 over 4 by 4 gives 2 by 2, as the window array also serves
       // as the stride. The edit claims a width of 200, so it disagrees with the window arithmetic
       // and not merely with a copied shape.
       p->desc.dims[3] = 200;
       return p;
     },
     CL_INVALID_VALUE},
    {"max pooling with a pad of 2^31",
     [](HostileCaller *t, auto &) {
       ksxtenraTensor *x = R::Relu(t, R::Input(t, Desc(F32, {1, 1, 4, 4})));
       // Padding on both sides adds 2 * 2^31 = 2^32, which is 0 in 32 bits. An extent computed
       // that way would look like a pooling without padding.
       const uint32_t window[] = {1, 1, 2, 2}, pad[] = {0, 0, 0, 0x80000000u};
       return R::Keep(t, ksxtenraNodeAddPooling(x, window, window, pad, 0, nullptr));
     },
     CL_INVALID_VALUE},
    {"a record that reads itself",
     [](HostileCaller *t, auto &) {
       ksxtenraTensor *r = ReluOf(t, {4});
       // Graph creation follows inputs from the requested output, so this link would lead it round
       // forever unless the repeat is noticed.
       r->inputs[0] = r;
       return r;
     },
     CL_INVALID_VALUE},
    {"two records that read each other",
     [](HostileCaller *t, auto &) {
       ksxtenraTensor *x = R::Input(t, Desc(F32, {4}));
       ksxtenraTensor *a = R::Relu(t, x);
       ksxtenraTensor *b = R::Relu(t, a);
       // The requested output lies outside the loop and leads into it, so comparing nodes with the
       // output alone would not find the cycle between a and b.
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
       // An operand of 2^61 floats takes 2^63 bytes, which still fits 64 bits. The join of two has
       // 2^62 floats, or 2^64 bytes, which wraps to 0. The size that wraps therefore belongs to
       // the join alone.
       ksxtenraTensor *a = ReluOf(t, {1ull << 61}), *b = ReluOf(t, {1ull << 61});
       ksxtenraTensor *join = R::Keep(t, ksxtenraJoinTensor(ReluOf(t, {1}), ReluOf(t, {1}), 0, 1, 0, nullptr));
       join->inputs[0] = a; // edited: the creator refuses the wrapping size itself
       join->inputs[1] = b;
       // The extent and the offset are edited together with the operands so that the join stays
       // consistent: 2^61 + 2^61 = 2^62, with the second part starting where the first ends. The
       // byte size is then the reason left for the expected status.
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
       // The broadcast of [1] to 4 copies has shape [4, 1]. With the inner extent at 2^61 it holds
       // 2^63 elements, or 2^65 bytes, although its operand's 2^63 bytes still fit.
       wide->desc.dims[1] = 1ull << 61;
       return R::Relu(t, wide);
     },
     CL_INVALID_VALUE},
    {"input edited past 64-bit bytes beside one beyond 32-bit indices",
     [](HostileCaller *t, auto &) {
       // The first operand is well formed at 2^33 bytes and merely exceeds 32-bit indices. The
       // second operand's input is edited to 2^64 bytes, so the expected status depends on a
       // problem further along than the first one met.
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
       // The end is inclusive, so the view starts out with the 4 elements 0 to 3. The edit then
       // claims 2^62 elements, or 2^64 bytes.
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
  // The creators must still yield a record. A null here would mean the row never reached graph
  // creation, which is the call under test.
  ASSERT_NE(output, nullptr);
  // A value that is no OpenCL status, so the comparison below can only hold if graph creation
  // wrote the status itself.
  int status = 12345;
  KernelGraph *graph = ksxtenraGraphCreate(context, 1, &output, &status);
  EXPECT_EQ(graph, nullptr);
  EXPECT_EQ(status, row.create);
  // Frees the graph in case creation wrongly succeeded; the expectations above let the test
  // continue to this line.
  ksxtenraGraphDestroy(graph);
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileRecordTable, ::testing::ValuesIn(kRecordRows),
                         RowName<RecordRow>);

// The precedence holds across requested outputs: one beyond 32-bit element indices
// before one whose byte size passes 64 bits still gives -30.
TEST_F(HostileRecords, AByteSizePast64BitsInALaterOutputOutranksAnEarlierElementLimit) {
  // Created with a small extent because input creation refuses one that wraps. The edit must
  // follow the relu that reads it, so the wrapping size is first seen at graph creation.
  ksxtenraTensor *wraps = Input(Desc(F32, {4}));
  ksxtenraTensor *outputs[] = {Relu(Relu(Input(Desc(F32, {1ull << 31})))), Relu(wraps)};
  wraps->desc.dims[0] = 1ull << 62; // edited after its reader was made
  int status = 0;
  EXPECT_EQ(ksxtenraGraphCreate(context, 2, outputs, &status), nullptr);
  EXPECT_EQ(status, CL_INVALID_VALUE);
}

// Shapes whose size wraps 64 bits are refused where every other creator refuses them.
TEST_F(HostileCaller, InputCreateRefusesSizesThatWrap) {
  // The first shape has 2^64 + 16 elements, which wraps to a plausible 16; the second has exactly
  // 2^64, which wraps to 0. Together they cover a wrapped product that looks usable and one that
  // looks empty.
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
  // Cut to 32 bits, a stride of 2^32 is 0, a different layout. The second join uses the first
  // part's true extent of 3, and both outputs are held to the same five values.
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
  // A row sets at most one of these, so the returned status can be traced to a single wrong
  // buffer.
  bool smallInput, smallOutput, foreignInput, foreignOutput;
  int status;
};

// The last row has nothing wrong. It shows that the same network and buffers do run, so the
// refusals come from the flagged buffer.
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
  // The inputs cycle through -3 to 3, so relu has negative values to clear and positive ones to
  // keep. The remainder is cast to int before 3 is subtracted, because an unsigned subtraction
  // would wrap.
  for (size_t i = 0; i < count; ++i)
    in[i] = float(int(i % 7) - 3);
  // In bytes, against the 16384 that 64 by 64 floats need. Buffer copies just this many bytes from
  // the host values, so the short input buffer is still filled properly.
  const size_t small = 64;
  cl_mem input = Buffer(row.smallInput ? small : count * 4, in.data(),
                        row.foreignInput ? otherContext : nullptr);
  cl_mem output = Buffer(row.smallOutput ? small : count * 4, nullptr,
                         row.foreignOutput ? otherContext : nullptr);
  ksxtenraBindingAdd(binding, x, input);
  EXPECT_EQ(Enqueue(graph, {output}), row.status);
  // After a refusal the output's payload must also still hold its original bytes, which shows that
  // no kernel had started before the check failed. After success only the guards are compared.
  ExpectGuardsIntact(row.status != CL_SUCCESS);
  if (row.status == CL_SUCCESS) {
    std::vector<float> out = ReadFloats(output, count);
    for (size_t i = 0; i < count; ++i)
      ASSERT_EQ(out[i], std::max(in[i], 0.0f)) << i;
  }
  ksxtenraGraphDestroy(graph);
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileBindingTable, ::testing::ValuesIn(kBindingRows),
                         RowName<BindingRow>);

/// Buffers that share bytes: the input and output(s) of one graph carved out of one
/// parent at the given byte offsets, or made over one host array.
struct AliasRow {
  const char *name;
  std::function<ksxtenraTensor *(HostileCaller *, ksxtenraTensor *)> form;
  size_t inputAt, outputAt; // byte offsets in the shared parent
  bool sameBuffer;          // the input's own buffer given as the output
  bool overHostMemory;      // two buffers over one host array (CL_MEM_USE_HOST_PTR)
  int status;
};

// 8 * 8 * 4 = 256 bytes, so an input at offset 0 ends exactly where the offset 256 of the adjacent
// rows begins.
const size_t kSide = 8, kBytes = kSide * kSide * sizeof(float);

// Keeps the intermediate view but returns the transpose unkept, because the test passes the result
// to Keep itself. Keeping it here as well would destroy it twice.
ksxtenraTensor *TransposeOf(HostileCaller *t, ksxtenraTensor *x) {
  const int32_t perm[] = {1, 0};
  return ksxtenraTensorTranspose(R::Keep(t, ksxtenraTensorFromInput(x, nullptr)), perm, nullptr);
}
// The view is both operands, so an output element needs a whole row and a whole column of the
// input. Written in place, early results would replace values that later ones still read.
// Ownership is as in TransposeOf.
ksxtenraTensor *SquareOf(HostileCaller *t, ksxtenraTensor *x) {
  ksxtenraTensor *v = R::Keep(t, ksxtenraTensorFromInput(x, nullptr));
  return ksxtenraNodeAddBinary(v, v, KSXTENRA_BINARY_MATMUL, nullptr);
}
// A 2 by 2 window with stride 1 over 8 by 8 gives 7 by 7, so this form's output is 196 bytes,
// smaller than its input. The arrays have two entries because the input has two dimensions.
ksxtenraTensor *MaxPoolOf(HostileCaller *t, ksxtenraTensor *x) {
  const uint32_t window[] = {2, 2}, stride[] = {1, 1}, pad[] = {0, 0};
  return ksxtenraNodeAddPooling(R::Keep(t, ksxtenraTensorFromInput(x, nullptr)), window, stride,
                                pad, KSXTENRA_POOLING_MAX, nullptr);
}

// Offsets are in units of 128 bytes, the sub-buffer alignment of the device (checked).
const AliasRow kAliasRows[] = {
    {"transpose in place", TransposeOf, 0, 0, true, false, CL_INVALID_MEM_OBJECT},
    {"square in place", SquareOf, 0, 0, true, false, CL_INVALID_MEM_OBJECT},
    {"max pooling in place", MaxPoolOf, 0, 0, true, false, CL_INVALID_MEM_OBJECT},
    {"output overlapping the input", TransposeOf, 0, 128, false, false, CL_INVALID_MEM_OBJECT},
    {"input overlapping the output", SquareOf, 128, 0, false, false, CL_INVALID_MEM_OBJECT},
    {"input and output over one host array", TransposeOf, 0, 0, false, true, CL_INVALID_MEM_OBJECT},
    {"output right after the input", TransposeOf, 0, 256, false, false, CL_SUCCESS},
    {"input right after the output", MaxPoolOf, 256, 0, false, false, CL_SUCCESS},
};

// Derives from HostileRecords because the row forms call RowAccess, whose cast needs that type.
class AliasTable : public HostileRecords, public ::testing::WithParamInterface<AliasRow> {};

// Overlapping input and output are refused before anything is enqueued, every byte
// of the parent as it was; side by side in one parent they compute the host's values.
TEST_P(AliasTable, OverlapRefusedSideBySideComputed) {
  const AliasRow &row = GetParam();
  // The rows place regions at 128 and 256. A device with a coarser alignment would refuse such
  // sub-buffers, and the failure would say nothing about overlap.
  ASSERT_LE(align, 128u);
  ksxtenraTensor *x = Input(Desc(F32, {kSide, kSide}));
  ksxtenraTensor *y = Keep(row.form(this, x));
  ASSERT_NE(y, nullptr);
  int status = 1;
  KernelGraph *graph = ksxtenraGraphCreate(context, 1, &y, &status);
  ASSERT_NE(graph, nullptr);
  const size_t outBytes = ksxtenraDescriptorTotalSize(&y->desc, nullptr);
  // 1024 bytes, while the furthest region ends at 512, so the tail shows writes beyond the output.
  // The values run from -8 to 8 and vary between neighbours, which makes a misplaced element
  // noticeable.
  std::vector<float> host(256);
  for (size_t i = 0; i < host.size(); ++i)
    host[i] = float(int((i * 37) % 17) - 8);
  // A copy is needed because with CL_MEM_USE_HOST_PTR the device may write into host itself, which
  // would then no longer show the starting values.
  const std::vector<float> before = host;
  cl_int rc = CL_SUCCESS;
  cl_mem parent = clCreateBuffer(clContext,
                                 CL_MEM_READ_WRITE | (row.overHostMemory ? CL_MEM_USE_HOST_PTR
                                                                         : CL_MEM_COPY_HOST_PTR),
                                 host.size() * 4, host.data(), &rc);
  ASSERT_EQ(rc, CL_SUCCESS);
  auto region = [&](size_t at, size_t bytes) {
    cl_buffer_region r = {at, bytes};
    cl_mem sub = clCreateSubBuffer(parent, CL_MEM_READ_WRITE, CL_BUFFER_CREATE_TYPE_REGION, &r, &rc);
    EXPECT_EQ(rc, CL_SUCCESS);
    return sub;
  };
  cl_mem in = region(row.inputAt, kBytes);
  // With the input at 0 and the output at 128, they cover bytes 0 to 255 and 128 to 383 and share
  // 128 bytes. At 256 the output starts on the first byte after the input. The host array case
  // creates a buffer with no parent in common, so the sharing shows only in the host pointers.
  cl_mem out = row.sameBuffer ? in
                : row.overHostMemory // a buffer of its own over the same host bytes
                    ? clCreateBuffer(clContext, CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR,
                                     outBytes, host.data(), &rc)
                    : region(row.outputAt, outBytes);
  ksxtenraBindingAdd(binding, x, in);
  EXPECT_EQ(Enqueue(graph, {out}), row.status);
  std::vector<float> now(host.size());
  ASSERT_EQ(clEnqueueReadBuffer(queue, parent, CL_TRUE, 0, now.size() * 4, now.data(), 0, nullptr,
                                nullptr),
            CL_SUCCESS);
  if (row.status != CL_SUCCESS) {
    EXPECT_EQ(now, before);
  } else {
    // The host's values: the same form on a graph of its own into a separate buffer.
    cl_mem reference = Buffer(outBytes);
    // The same graph runs again with input and output in separate parents. The input comes from
    // the saved copy, at the float where the row's region began: offset 256 is index 64.
    cl_mem apart = Buffer(kBytes, before.data() + row.inputAt / 4);
    ksxtenraBindingAdd(binding, x, apart);
    ASSERT_EQ(Enqueue(graph, {reference}), CL_SUCCESS);
    std::vector<float> want = ReadFloats(reference, outBytes / 4);
    for (size_t i = 0; i < now.size(); ++i) {
      // Byte offsets are compared with float index i times 4. For max pooling with its output at
      // 0, floats 0 to 48 must equal the separate run; the rest, including the input at 64 to 127,
      // must equal the starting values.
      const bool written = i * 4 >= row.outputAt && i * 4 < row.outputAt + outBytes;
      ASSERT_EQ(now[i], written ? want[i - row.outputAt / 4] : before[i]) << i;
    }
  }
  // In the in-place rows both names refer to one sub-buffer with one reference, so a second
  // release would drop a reference this test does not hold.
  if (out != in)
    clReleaseMemObject(out);
  clReleaseMemObject(in);
  clReleaseMemObject(parent);
  ksxtenraGraphDestroy(graph);
}

INSTANTIATE_TEST_SUITE_P(Rows, AliasTable, ::testing::ValuesIn(kAliasRows), RowName<AliasRow>);

// Two outputs in one buffer, an output the device may not write, and a wait event of
// another context are refused before anything is enqueued.
TEST_F(HostileCaller, SharedOrReadOnlyOutputsAndForeignEventsAreRefused) {
  ksxtenraTensor *x = Input(Desc(F32, {64}));
  ksxtenraTensor *outputs[] = {Relu(x), Relu(Relu(x))};
  int status = 1;
  KernelGraph *graph = ksxtenraGraphCreate(context, 2, outputs, &status);
  ASSERT_NE(graph, nullptr);
  std::vector<float> in(64, -1.0f);
  ksxtenraBindingAdd(binding, x, Buffer(256, in.data()));
  cl_mem first = Buffer(256), second = Buffer(256);
  // Both outputs hold 64 floats and fit the buffer, so the size is no reason to refuse; the second
  // result would overwrite the first.
  EXPECT_EQ(Enqueue(graph, {first, first}), CL_INVALID_MEM_OBJECT);

  cl_int rc = CL_SUCCESS;
  cl_mem readOnly = clCreateBuffer(clContext, CL_MEM_READ_ONLY, 256, nullptr, &rc);
  ASSERT_EQ(rc, CL_SUCCESS);
  cl_mem shared[] = {first, readOnly};
  EXPECT_EQ(ksxtenraGraphEnqueue(queue, graph, binding, shared, nullptr, nullptr),
            CL_INVALID_MEM_OBJECT);
  clReleaseMemObject(readOnly);

  cl_event foreign = clCreateUserEvent(otherContext, &rc);
  ASSERT_EQ(rc, CL_SUCCESS);
  cl_mem apart[] = {first, second};
  // Starts as a non-null pointer that is no event, so finding null afterwards proves that the
  // refused enqueue cleared it.
  cl_event done = reinterpret_cast<cl_event>(&rc);
  EXPECT_EQ(ksxtenraGraphEnqueue(queue, graph, binding, apart, foreign, &done), CL_INVALID_CONTEXT);
  EXPECT_EQ(done, nullptr);
  // A user event stays pending until its status is set, and commands waiting on it would never
  // finish. Completing it before release leaves nothing blocked.
  clSetUserEventStatus(foreign, CL_COMPLETE);
  clReleaseEvent(foreign);
  // One comparison covers the three refusals: the input and both writable outputs must still hold
  // what they were created with. The read-only buffer is not among the guarded ones.
  ExpectGuardsIntact(true);
  ksxtenraGraphDestroy(graph);
}

// A zero extent gives a valid empty result in every form: fused, and through a
// kernel of its own with an intermediate buffer.
TEST_F(HostileCaller, ZeroExtentsGiveEmptyResultsInEveryForm) {
  // Two shapes for two paths: [0] goes through a relu alone, while [0, 4] is transposed to [4, 0]
  // between two relus.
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
  // Asks for untouched payloads although the enqueue succeeded, since a result without elements
  // has nothing to write into the 4-byte stand-by buffers.
  ExpectGuardsIntact(true);
  ksxtenraGraphDestroy(graph);
}

/// What a row with zero extents gives: nothing (an empty result), zeros (a sum
/// over nothing), or the values 1, 2, ... of the one non-empty bound input.
enum class ZeroResult { Empty, Zeros, Counting };

/// One network with zero extents somewhere; `create` is the status graph
/// creation must give, `elements` the result's element count.
struct ZeroRow {
  const char *name;
  // The word class in the parameter declares the fixture ahead of its definition below, which the
  // table needs because the fixture in turn takes ZeroRow as its parameter type.
  std::function<ksxtenraTensor *(class ZeroExtentTable *)> build;
  ZeroResult result;
  uint64_t elements;
  int create = CL_SUCCESS;
};

// The helpers are public so the table's functions can call them directly, without RowAccess. Calls
// nest, and inputs get bound while the network is being built.
class ZeroExtentTable : public HostileCaller, public ::testing::WithParamInterface<ZeroRow> {
public:
  /// A whole view of a new f32 input bound to a buffer that holds 1, 2, ... (one
  /// element at least: OpenCL has no buffer of 0 bytes).
  ksxtenraTensor *Bound(std::initializer_list<uint64_t> dims) {
    ksxtenraTensor *x = Input(Desc(F32, dims));
    // A shape such as [0, 4] counts 0 elements but still gets one float to bind. Values start at
    // 1, so a counted result cannot be mistaken for the zeros of an empty sum.
    std::vector<float> values(std::max<uint64_t>(1, Count(dims)));
    for (size_t i = 0; i < values.size(); ++i)
      values[i] = float(i + 1);
    ksxtenraBindingAdd(binding, x, Buffer(values.size() * 4, values.data()));
    return Keep(ksxtenraTensorFromInput(x, nullptr));
  }
  // Records a failure at once when a creator refuses, because these rows expect valid records even
  // where graph creation is to fail. The record is then owned by the fixture.
  ksxtenraTensor *Made(ksxtenraTensor *record) {
    EXPECT_NE(record, nullptr);
    return Keep(record);
  }
  ksxtenraTensor *Relu(ksxtenraTensor *x) { return Made(ksxtenraNodeAddUnary(x, KSXTENRA_UNARY_RELU, nullptr)); }
  ksxtenraTensor *Binary(ksxtenraTensor *a, ksxtenraTensor *b, uint32_t op) {
    return Made(ksxtenraNodeAddBinary(a, b, op, nullptr));
  }
  ksxtenraTensor *Join(ksxtenraTensor *a, ksxtenraTensor *b, int axis) {
    // The second part starts at the first part's extent, which appends it. An empty first part of
    // [2, 0] on axis 1 gives offset 0, so the result is the second part alone.
    return Made(ksxtenraJoinTensor(a, b, axis, a->desc.dims[axis], 0, nullptr));
  }
  ksxtenraTensor *Slice(ksxtenraTensor *x, std::vector<uint64_t> start, std::vector<uint64_t> end) {
    const std::vector<uint64_t> step(start.size(), 1);
    return Made(ksxtenraSubTensor(x, start.data(), end.data(), step.data(), nullptr));
  }
  /// Pooling over the last two dimensions of a 4-dimensional x.
  ksxtenraTensor *Pool(ksxtenraTensor *x, uint32_t op, uint32_t window, uint32_t stride, uint32_t pad) {
    // The leading entries of 1 and 0 leave the batch and channel dimensions as they are.
    const uint32_t w[] = {1, 1, window, window}, s[] = {1, 1, stride, stride}, p[] = {0, 0, pad, pad};
    return Made(ksxtenraNodeAddPooling(x, w, s, p, op, nullptr));
  }
  ksxtenraTensor *Convolve(ksxtenraTensor *input, ksxtenraTensor *filter, uint32_t pad) {
    const uint32_t stride[] = {1, 1}, pads[] = {pad, pad};
    return Made(ksxtenraNodeAddConvolution2d(input, filter, stride, pads, nullptr));
  }
  // The product over no dimensions is 1, the count of a scalar. It is not checked for overflow, so
  // it suits the small shapes of this table.
  static uint64_t Count(std::initializer_list<uint64_t> dims) {
    uint64_t n = 1;
    for (uint64_t d : dims)
      n *= d;
    return n;
  }
};

// With an inclusive end the extent is end - start + 1, which in 64-bit arithmetic comes to 0 for a
// start of 0.
const uint64_t kBeforeZero = ~0ull; // the inclusive end of a range that starts at 0 and is empty

// Element counts follow extent = (input + 2 * pad - window) / stride + 1. A 0 by 0 filter over 4
// by 4 gives 5 by 5, times 3 filters is 75; an empty image with pad 1 and a 1 by 1 filter gives 2
// by 2, times 3 is 12. Those sums have no terms and yield zeros, but a maximum over nothing has no
// value, so padded max pooling is refused.
const ZeroRow kZeroRows[] = {
    {"copy view of an empty input", [](ZeroExtentTable *t) { return t->Bound({0, 4}); }, ZeroResult::Empty, 0},
    {"sub-tensor of an empty input",
     [](ZeroExtentTable *t) { return t->Slice(t->Bound({0, 4}), {0, 1}, {kBeforeZero, 2}); }, ZeroResult::Empty, 0},
    {"sub-tensor of rows of an empty input",
     [](ZeroExtentTable *t) { return t->Slice(t->Bound({3, 0}), {1, 0}, {2, kBeforeZero}); }, ZeroResult::Empty, 0},
    {"join of an empty first part",
     [](ZeroExtentTable *t) { return t->Join(t->Relu(t->Bound({2, 0})), t->Bound({2, 3}), 1); },
     ZeroResult::Counting, 6},
    {"join of an empty second part",
     [](ZeroExtentTable *t) { return t->Join(t->Bound({2, 3}), t->Bound({0, 3}), 0); }, ZeroResult::Counting, 6},
    {"join of two empty parts",
     [](ZeroExtentTable *t) { return t->Join(t->Bound({0, 3}), t->Bound({0, 2}), 1); }, ZeroResult::Empty, 0},
    {"broadcast of an empty input",
     [](ZeroExtentTable *t) { return t->Made(ksxtenraTensorBroadcast(t->Bound({0, 3}), 0, 2, nullptr)); },
     ZeroResult::Empty, 0},
    {"broadcast of size 0",
     [](ZeroExtentTable *t) { return t->Made(ksxtenraTensorBroadcast(t->Bound({2, 3}), 1, 0, nullptr)); },
     ZeroResult::Empty, 0},
    {"reshape",
     [](ZeroExtentTable *t) {
       const ksxtenraDescriptor to = Desc(F32, {4, 0, 2});
       return t->Made(ksxtenraTensorReshape(t->Relu(t->Bound({0, 8})), &to, nullptr));
     },
     ZeroResult::Empty, 0},
    {"cast",
     [](ZeroExtentTable *t) { return t->Made(ksxtenraTensorCast(t->Bound({0, 4}), KSXTENRA_TYPE_F16, nullptr)); },
     ZeroResult::Empty, 0},
    {"transpose",
     [](ZeroExtentTable *t) {
       const int32_t perm[] = {1, 0};
       return t->Made(ksxtenraTensorTranspose(t->Bound({3, 0}), perm, nullptr));
     },
     ZeroResult::Empty, 0},
    {"unary", [](ZeroExtentTable *t) { return t->Made(ksxtenraNodeAddUnary(t->Bound({2, 0, 2}), KSXTENRA_UNARY_EXP, nullptr)); },
     ZeroResult::Empty, 0},
    {"binary",
     [](ZeroExtentTable *t) { return t->Binary(t->Bound({0, 4}), t->Bound({0, 4}), KSXTENRA_BINARY_ADD); },
     ZeroResult::Empty, 0},
    {"fixed tensor",
     [](ZeroExtentTable *t) {
       // The shape has no elements, so a byte size of 0 and a null data pointer describe it fully.
       const ksxtenraDescriptor d = Desc(F32, {2, 0});
       return t->Relu(t->Made(ksxtenraFixedTensorCreate(&d, 0, nullptr, nullptr)));
     },
     ZeroResult::Empty, 0},
    {"matmul M 0",
     [](ZeroExtentTable *t) { return t->Binary(t->Bound({0, 4}), t->Bound({4, 3}), KSXTENRA_BINARY_MATMUL); },
     ZeroResult::Empty, 0},
    {"matmul K 0",
     [](ZeroExtentTable *t) { return t->Binary(t->Bound({3, 0}), t->Bound({0, 4}), KSXTENRA_BINARY_MATMUL); },
     ZeroResult::Zeros, 12},
    {"matmul N 0",
     [](ZeroExtentTable *t) { return t->Binary(t->Bound({3, 4}), t->Bound({4, 0}), KSXTENRA_BINARY_MATMUL); },
     ZeroResult::Empty, 0},
    {"batched matmul K 0",
     [](ZeroExtentTable *t) { return t->Binary(t->Bound({2, 3, 0}), t->Bound({2, 0, 5}), KSXTENRA_BINARY_MATMUL); },
     ZeroResult::Zeros, 30},
    {"batched matmul of no batch",
     [](ZeroExtentTable *t) { return t->Binary(t->Bound({0, 3, 4}), t->Bound({0, 4, 5}), KSXTENRA_BINARY_MATMUL); },
     ZeroResult::Empty, 0},
    {"matmul K 0 read by a kernel",
     [](ZeroExtentTable *t) {
       // The product has shape [2, 3] and no terms. Adding it to 1 to 6 returns those values only
       // if its intermediate result really holds zeros when the addition reads it.
       ksxtenraTensor *p = t->Binary(t->Bound({2, 0}), t->Bound({0, 3}), KSXTENRA_BINARY_MATMUL);
       return t->Binary(t->Relu(t->Bound({2, 3})), p, KSXTENRA_BINARY_ADD);
     },
     ZeroResult::Counting, 6},
    {"pooling of no channels",
     [](ZeroExtentTable *t) { return t->Pool(t->Bound({1, 0, 4, 4}), KSXTENRA_POOLING_MAX, 2, 2, 0); },
     ZeroResult::Empty, 0},
    {"pooling of an empty image",
     [](ZeroExtentTable *t) { return t->Pool(t->Bound({1, 2, 0, 4}), KSXTENRA_POOLING_AVERAGE, 2, 2, 0); },
     ZeroResult::Empty, 0},
    {"average pooling of an empty image with padding",
     [](ZeroExtentTable *t) { return t->Pool(t->Bound({1, 2, 0, 0}), KSXTENRA_POOLING_AVERAGE, 2, 1, 1); },
     ZeroResult::Zeros, 2},
    {"max pooling of an empty image with padding",
     [](ZeroExtentTable *t) { return t->Pool(t->Bound({1, 2, 0, 0}), KSXTENRA_POOLING_MAX, 2, 1, 1); },
     ZeroResult::Empty, 0, CL_INVALID_VALUE},
    {"convolution of no channels",
     [](ZeroExtentTable *t) { return t->Convolve(t->Bound({1, 0, 4, 4}), t->Bound({2, 0, 3, 3}), 1); },
     ZeroResult::Zeros, 32},
    {"convolution of no filters",
     [](ZeroExtentTable *t) { return t->Convolve(t->Bound({1, 2, 4, 4}), t->Bound({0, 2, 3, 3}), 1); },
     ZeroResult::Empty, 0},
    {"convolution of an empty image",
     [](ZeroExtentTable *t) { return t->Convolve(t->Bound({1, 2, 0, 4}), t->Bound({3, 2, 3, 3}), 0); },
     ZeroResult::Empty, 0},
    {"convolution of an empty image with padding",
     [](ZeroExtentTable *t) { return t->Convolve(t->Bound({1, 2, 0, 0}), t->Bound({3, 2, 1, 1}), 1); },
     ZeroResult::Zeros, 12},
    {"convolution of no image",
     [](ZeroExtentTable *t) { return t->Convolve(t->Bound({0, 2, 4, 4}), t->Bound({3, 2, 3, 3}), 0); },
     ZeroResult::Empty, 0},
    {"convolution by a filter of no positions",
     [](ZeroExtentTable *t) { return t->Convolve(t->Bound({1, 2, 4, 4}), t->Bound({3, 2, 0, 0}), 0); },
     ZeroResult::Zeros, 75},
    {"LRN of no channels",
     [](ZeroExtentTable *t) { return t->Made(ksxtenraNodeAddLRN(t->Bound({1, 0, 2, 2}), 0, 3, 1e-4f, 0.75f, nullptr)); },
     ZeroResult::Empty, 0},
};

// Graph creation and enqueue give 0; a result with elements is written in full
// with the host's values (the output buffer starts as guard bytes, which are no
// float of the expected ones), and the buffer of an empty result, like every
// input buffer, keeps every byte.
TEST_P(ZeroExtentTable, GivesWhatTheMathsGives) {
  const ZeroRow &row = GetParam();
  // Building the row also binds its inputs, so the binding is complete before the graph exists.
  ksxtenraTensor *outputs[] = {row.build(this)};
  ASSERT_NE(outputs[0], nullptr);
  int status = 1;
  KernelGraph *graph = ksxtenraGraphCreate(context, 1, outputs, &status);
  ASSERT_EQ(status, row.create);
  if (row.create != CL_SUCCESS) {
    ASSERT_EQ(graph, nullptr);
    return;
  }
  ASSERT_NE(graph, nullptr);
  // At least 16 bytes even for an empty result, so there is a valid buffer to pass and a payload
  // in which a stray write would show.
  cl_mem output = Buffer(std::max<uint64_t>(row.elements * 4, 16));
  EXPECT_EQ(Enqueue(graph, {output}), CL_SUCCESS);
  // Payloads are compared only for empty results. With elements the output has to change, so the
  // guards are checked here and the values below.
  ExpectGuardsIntact(row.result == ZeroResult::Empty);
  std::vector<float> got = row.elements ? ReadFloats(output, row.elements) : std::vector<float>();
  for (uint64_t i = 0; i < row.elements; ++i)
    ASSERT_EQ(got[i], row.result == ZeroResult::Zeros ? 0.0f : float(i + 1)) << "element " << i;
  ksxtenraGraphDestroy(graph);
}

INSTANTIATE_TEST_SUITE_P(Rows, ZeroExtentTable, ::testing::ValuesIn(kZeroRows), RowName<ZeroRow>);

// The exported helpers refuse NULL instead of reading through it.
TEST(HostileHelpers, ExportedHelpersRefuseNull) {
  // Null is tried first on the map calls alone, then with a real map so that the dump calls meet a
  // null in one argument while another is usable. The local map must be initialised before it is
  // passed on and is cleared at the end.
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
