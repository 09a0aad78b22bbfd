// Buffer planning without a device: kernel records are built here the way the
// kernel compiler enters them into the plan, and OpenCL buffer creation goes
// through a counting stand-in.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "planning/BufferPlan.h"
#include "model/UopArena.h"
#include "model/UopNode.h"
#include "kernel_records.h"
#include "planning/JoinAliases.h"

namespace {

// ---------------------------------------------------------------------------
// Fake OpenCL buffers: handles are addresses of slots; reference counts tracked.

struct FakeBuffers {
  // The create, retain and release callbacks are plain static functions without an instance
  // argument, so they find the fake through this pointer. Constructing a second fake while one is
  // alive would redirect the callbacks to it.
  static FakeBuffers *active;
  // Each slot is a separate heap byte, so handles keep their address when the vector grows. Slots
  // live as long as the fake, so a released handle's address is not given to a later buffer.
  std::vector<std::unique_ptr<char>> slots;
  // Entries stay at zero after the last release, which lets the checks tell a released buffer from
  // an unknown one, and makes the map's size the number of successful creations.
  std::map<cl_mem, int> refs;
  std::map<cl_mem, size_t> sizes;
  int createCalls = 0;
  int failAtCall = -1;         // the create call (from 0) that fails, -1 for none
  cl_int failStatus = CL_MEM_OBJECT_ALLOCATION_FAILURE;

  static cl_mem Create(cl_context, size_t byteSize, cl_int *status) {
    FakeBuffers &f = *active;
    // The comparison uses the count before the increment, and failed calls count too. With
    // failAtCall 2, calls 0 and 1 succeed and the third fails; -1 matches no call.
    if (f.createCalls++ == f.failAtCall) {
      if (status)
        *status = f.failStatus;
      return nullptr;
    }
    f.slots.emplace_back(new char);
    cl_mem handle = reinterpret_cast<cl_mem>(f.slots.back().get());
    f.refs[handle] = 1;
    f.sizes[handle] = byteSize;
    if (status)
      *status = CL_SUCCESS;
    return handle;
  }
  static cl_int Retain(cl_mem buffer) {
    // The lookup with count comes first because refs[buffer] would insert an unknown handle with a
    // count of zero.
    EXPECT_GT(active->refs.count(buffer), 0u) << "retain of an unknown buffer";
    EXPECT_GT(active->refs[buffer], 0) << "retain of a released buffer";
    ++active->refs[buffer];
    return CL_SUCCESS;
  }
  static cl_int Release(cl_mem buffer) {
    EXPECT_GT(active->refs.count(buffer), 0u) << "release of an unknown buffer";
    EXPECT_GT(active->refs[buffer], 0) << "release of a released buffer";
    --active->refs[buffer];
    return CL_SUCCESS;
  }
  ClBufferOps ops() const { return {Create, Retain, Release}; }
  // Counts buffers that still have a reference, not the references themselves: one buffer held
  // three times counts as one.
  int Live() const {
    int live = 0;
    for (const auto &r : refs)
      live += r.second > 0;
    return live;
  }

  FakeBuffers() { active = this; }
  ~FakeBuffers() { active = nullptr; }
};
FakeBuffers *FakeBuffers::active = nullptr;

// ---------------------------------------------------------------------------
// A plan built as the kernel compiler builds it: one record and entry per kernel,
// producers first, consumers appended, ancestors marked.

struct Producer {
  // Position of a kernel added earlier; Add uses it to index both records and entries, so a
  // producer must exist before its reader.
  uint32_t index;
  KernelArgKind kind;
};

// A kernel's index is its position in both records and entries, while a buffer id is a position in
// buffers. The two differ once a kernel is added without a planned buffer, so the helpers below
// translate from kernel to buffer.
struct Plan : KernelRecords {
  PlanEntryList entries;
  PlannedBufferList buffers;
  BufferGroupList groups;
  ExcludedBufferSet excluded;

  // Types by element size: 7 f32 (4 bytes), 6 f16 (2 bytes).
  uint32_t Add(std::vector<Producer> producers, bool elementWise = false, int32_t type = 7,
               uint64_t byteSize = 64, bool planBuffer = true) {
    // Taken before NewRecord adds the record, so it is the position the new record and its entry
    // will occupy.
    uint32_t index = static_cast<uint32_t>(records.size());
    KernelArgs args;
    for (const Producer &p : producers)
      args.push_back({p.kind, reinterpret_cast<uint64_t>(records[p.index].get())});
    KernelNode *record = NewRecord(args, index);

    KernelPlanEntry entry;
    entry.kernel = record;
    entry.allElementWise = elementWise;
    entry.dataType = type;
    // Without a planned buffer byteSize is ignored, and the test must assign the entry's bufferId
    // itself before computing interference or binding.
    if (planBuffer) {
      PlannedBuffer buffer;
      buffer.byteSize = byteSize;
      buffer.id = static_cast<uint32_t>(buffers.size());
      entry.bufferId = static_cast<int32_t>(buffer.id);
      buffers.push_back(buffer);
    }
    // Wait edges register a consumer just as read edges do, so both kinds hold back reuse of the
    // producer's buffer.
    for (const Producer &p : producers)
      entries[p.index].consumers.push_back(record);
    entries.push_back(entry);
    // Runs after the entry is appended, because the entry is addressed by index, and after the
    // producers' entries, whose ancestors were marked when they were added.
    MarkKernelAncestors(entries, index);
    return index;
  }

  // Takes kernel indices, not buffer ids. Both kernels need a bufferId, and
  // ComputeBufferInterference must have filled the rows first.
  bool Interfere(uint32_t a, uint32_t b) const {
    return buffers[entries[a].bufferId].interference[entries[b].bufferId];
  }
  // Gives -1 for a kernel whose buffer has no group, such as an excluded output.
  int32_t Group(uint32_t kernel) const { return buffers[entries[kernel].bufferId].groupId; }
};

// A read edge means that the kernel uses the producer's result; a wait edge only orders the two
// kernels.
constexpr KernelArgKind kRead = KERNEL_ARG_PRODUCER;
constexpr KernelArgKind kWait = KERNEL_ARG_DEPENDENCY;

std::string PrintedMap(const BufferGroupList &groups, const PlannedBufferList &buffers) {
  char *text = nullptr;
  size_t length = 0;
  FILE *out = open_memstream(&text, &length);
  PrintBufferMap(groups, buffers, out);
  // The stream sets text and length reliably only on a flush or close, so closing has to come
  // before the string is built. The memory then belongs to the caller, hence the free below.
  fclose(out);
  std::string result(text, length);
  free(text);
  return result;
}

// ---------------------------------------------------------------------------

TEST(Planning, ChainSharesThroughInPlaceAndFinishedReaders) {
  Plan p;
  uint32_t k0 = p.Add({});
  uint32_t k1 = p.Add({{k0, kRead}}, /*elementWise=*/true);
  uint32_t k2 = p.Add({{k1, kRead}});
  ComputeBufferInterference(p.buffers, p.entries);

  EXPECT_FALSE(p.Interfere(k0, k1)) << "K1 may overwrite what it reads element by element";
  EXPECT_FALSE(p.Interfere(k0, k2)) << "K0's only reader K1 finishes before K2";
  EXPECT_TRUE(p.Interfere(k1, k2)) << "K2 reads K1 as a whole";

  FakeBuffers fake;
  ASSERT_EQ(AllocateSharedBuffers(p.groups, p.buffers, nullptr, p.excluded, fake.ops()), 0);
  // K0 may join either K1 or K2, so the test requires some sharing without fixing which pair
  // shares; only K1 and K2 must stay apart.
  EXPECT_LT(p.groups.size(), p.buffers.size());
  EXPECT_NE(p.Group(k1), p.Group(k2));
}

// Element-wise work alone is not enough when sizes differ. An f32 element 0 occupies bytes 0 to 3,
// which is where f16 results 0 and 1 go, so writing result 1 could destroy element 0 before it is
// read. At equal sizes each result covers just the element it was computed from.
TEST(Planning, DirectReadsShareOnlyElementWiseAtEqualElementSize) {
  struct Case {
    const char *name;
    bool elementWise;
    int32_t producerType, consumerType;
    bool interfere;
  } cases[] = {
      {"element-wise, f32 to f32", true, 7, 7, false},
      {"element-wise, i32 to f32 (same size)", true, 4, 7, false},
      {"element-wise, f32 to f16", true, 7, 6, true},
      {"not element-wise", false, 7, 7, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Plan p;
    uint32_t k0 = p.Add({}, false, c.producerType);
    uint32_t k1 = p.Add({{k0, kRead}}, c.elementWise, c.consumerType);
    ComputeBufferInterference(p.buffers, p.entries);
    EXPECT_EQ(p.Interfere(k0, k1), c.interfere);
    EXPECT_EQ(p.Interfere(k1, k0), c.interfere) << "rows must be symmetric";
  }
}

TEST(Planning, JoinPartAtAnOffsetNeverWritesOverWhatItReads) {
  // X -> part R of an in-place join J -> C. R reads X element by element, but it
  // writes at its offset in J's buffer: sharing X's storage with J's buffer would
  // let R overwrite elements of X that it has not read yet.
  for (uint64_t offset : {uint64_t(0), uint64_t(12)}) {
    SCOPED_TRACE(testing::Message() << "part at byte " << offset);
    Plan p;
    uint32_t x = p.Add({});
    // R is element-wise at the same element size as X, so the offset is the one thing that can
    // forbid sharing.
    uint32_t r = p.Add({{x, kRead}}, true, 7, 0, /*planBuffer=*/false);
    uint32_t j = p.Add({{r, kRead}}, false, 7, 128);
    p.Add({{j, kRead}});
    // These three assignments turn R into a part of J's buffer, and must precede the interference
    // step, which works from the entries. At offset 12, R's first f32 lands on bytes 12 to 15,
    // where X keeps element 3; at offset 0 each element is written where it was read.
    p.entries[r].bufferId = p.entries[j].bufferId;
    p.entries[r].byteOffset = offset;
    p.entries[r].joinTarget = p.records[j].get();
    ComputeBufferInterference(p.buffers, p.entries);
    EXPECT_EQ(p.Interfere(x, j), offset != 0);
  }
}

TEST(Planning, UnorderedKernelsNeverShare) {
  Plan p;
  uint32_t a = p.Add({});
  uint32_t b = p.Add({});
  // L and R could each overwrite their own producer, so sharing is possible along each branch, a
  // with l and b with r. Across the branches nothing fixes an order, which rules out even a with
  // r.
  uint32_t l = p.Add({{a, kRead}}, true);
  uint32_t r = p.Add({{b, kRead}}, true);
  ComputeBufferInterference(p.buffers, p.entries);
  EXPECT_TRUE(p.Interfere(a, b));
  EXPECT_TRUE(p.Interfere(l, r));
  EXPECT_TRUE(p.Interfere(a, r));
  FakeBuffers fake;
  ASSERT_EQ(AllocateSharedBuffers(p.groups, p.buffers, nullptr, p.excluded, fake.ops()), 0);
  EXPECT_NE(p.Group(a), p.Group(b));
  EXPECT_NE(p.Group(l), p.Group(r));
}

TEST(Planning, ProducerWithTwoReadersSharesOnlyAfterBoth) {
  // K0 is read by K1 and K2; K3 comes after K1 only, K4 after both.
  Plan p;
  uint32_t k0 = p.Add({});
  uint32_t k1 = p.Add({{k0, kRead}});
  uint32_t k2 = p.Add({{k0, kRead}});
  uint32_t k3 = p.Add({{k1, kRead}});
  // K4 reads K1 but only waits for K2. The wait is enough to make both readers of K0 ancestors of
  // K4, whereas K3 has K1 alone.
  uint32_t k4 = p.Add({{k1, kRead}, {k2, kWait}});
  ComputeBufferInterference(p.buffers, p.entries);
  EXPECT_TRUE(p.Interfere(k0, k3)) << "K2 may still be reading K0 while K3 runs";
  EXPECT_FALSE(p.Interfere(k0, k4));
  EXPECT_TRUE(ReadersFinishBefore(k0, k4, p.entries));
  EXPECT_FALSE(ReadersFinishBefore(k0, k3, p.entries));
}

TEST(Planning, AncestorsAreTheTransitiveProducers) {
  Plan p;
  uint32_t a = p.Add({});
  uint32_t b = p.Add({{a, kWait}});
  uint32_t c = p.Add({});
  uint32_t d = p.Add({{b, kRead}, {c, kRead}});
  // The vector has one flag for each earlier kernel, so its length equals the kernel's index. D at
  // index 3 has three flags, and A is set through B's wait edge although D does not name A.
  std::vector<bool> expected = {true, true, true};
  EXPECT_EQ(p.entries[d].ancestors, expected);
  EXPECT_EQ(p.entries[b].ancestors, std::vector<bool>({true}));
  EXPECT_EQ(p.entries[c].ancestors, std::vector<bool>({false, false}));
}

TEST(Planning, ReuseOffGivesEveryPlannedBufferItsOwn) {
  Plan p;
  uint32_t k0 = p.Add({}, false, 7, 16);
  uint32_t k1 = p.Add({{k0, kRead}}, true, 7, 32);
  uint32_t k2 = p.Add({{k1, kRead}}, false, 7, 8);
  // Exclusion must be in place before allocation. K2 then gets no group, and groups 0 and 1 go to
  // K0 and K1 in buffer order.
  p.excluded.insert(p.entries[k2].bufferId);
  FakeBuffers fake;
  // No interference is computed beforehand: with a buffer for each kernel there is nothing to
  // compare.
  ASSERT_EQ(AllocateBuffers(p.groups, p.buffers, nullptr, p.excluded, fake.ops()), 0);
  ASSERT_EQ(p.groups.size(), 2u);
  EXPECT_EQ(p.Group(k0), 0);
  EXPECT_EQ(p.Group(k1), 1);
  EXPECT_EQ(p.Group(k2), -1);
  EXPECT_EQ(fake.sizes[p.groups[1].buffer], 32u);

  BindBuffersToKernels(p.entries, p.buffers, p.groups, p.excluded, fake.ops());
  EXPECT_NE(p.records[k0]->output, p.records[k1]->output);
  EXPECT_EQ(p.records[k2]->output, nullptr) << "a requested output writes the caller's buffer";

  // The planned total includes the excluded buffer, 16 + 32 + 8 = 56, while the OpenCL total
  // covers just the two groups, 16 + 32 = 48.
  EXPECT_EQ(PrintedMap(p.groups, p.buffers),
            "CL Buffer ID: 0\nCL Buffer Size: 16 bytes\n"
            "Mapped TENRA Buffers: 0 (16 bytes);\n"
            "CL Buffer ID: 1\nCL Buffer Size: 32 bytes\n"
            "Mapped TENRA Buffers: 1 (32 bytes);\n"
            "TENRA Buffer Size: 56\n"
            "CL Buffer Size: 48\n");
}

TEST(Planning, SharedGroupIsSizedByItsLargestMemberAndPrinted) {
  Plan p;
  uint32_t k0 = p.Add({}, false, 7, 16);
  uint32_t k1 = p.Add({{k0, kRead}}, false, 7, 40);
  p.Add({{k1, kRead}}, false, 7, 24);
  FakeBuffers fake;
  ComputeBufferInterference(p.buffers, p.entries);
  ASSERT_EQ(AllocateSharedBuffers(p.groups, p.buffers, nullptr, p.excluded, fake.ops()), 0);
  // Groups and members appear by falling size rather than by id. The 40-byte buffer opens group 0,
  // the 24-byte one conflicts with it and opens group 1, and the 16-byte one fits there. Planned
  // bytes are 16 + 40 + 24 = 80, allocated bytes 40 + 24 = 64. A group opened by its largest
  // member does not need to grow.
  EXPECT_EQ(PrintedMap(p.groups, p.buffers),
            "CL Buffer ID: 0\nCL Buffer Size: 40 bytes\n"
            "Mapped TENRA Buffers: 1 (40 bytes);\n"
            "CL Buffer ID: 1\nCL Buffer Size: 24 bytes\n"
            "Mapped TENRA Buffers: 2 (24 bytes);0 (16 bytes);\n"
            "TENRA Buffer Size: 80\n"
            "CL Buffer Size: 64\n");
}

TEST(Planning, OnlyKernelIsRequestedOutput) {
  Plan p;
  uint32_t k0 = p.Add({});
  p.excluded.insert(p.entries[k0].bufferId);
  for (bool reuse : {true, false}) {
    SCOPED_TRACE(reuse ? "reuse on" : "reuse off");
    FakeBuffers fake;
    BufferGroupList groups;
    // Each mode works on its own copy, because allocation writes group ids into the buffers and
    // the second mode must not start from the first one's result.
    PlannedBufferList buffers = p.buffers;
    int status = reuse ? AllocateSharedBuffers(groups, buffers, nullptr, p.excluded, fake.ops())
                       : AllocateBuffers(groups, buffers, nullptr, p.excluded, fake.ops());
    ASSERT_EQ(status, 0);
    EXPECT_EQ(fake.createCalls, 0);
    BindBuffersToKernels(p.entries, buffers, groups, p.excluded, fake.ops());
    EXPECT_EQ(p.records[k0]->output, nullptr);
    // The default 64 bytes still count as planned even though no OpenCL buffer is created.
    EXPECT_EQ(PrintedMap(groups, buffers), "TENRA Buffer Size: 64\nCL Buffer Size: 0\n");
  }
}

TEST(Planning, BindingLeavesOneReferencePerBoundRecord) {
  // A chain that shares one buffer three ways, beside an excluded output: each
  // bound record holds one reference and the group's own reference is dropped.
  Plan p;
  uint32_t k0 = p.Add({});
  uint32_t k1 = p.Add({{k0, kRead}}, true);
  uint32_t k2 = p.Add({{k1, kRead}}, true);
  uint32_t k3 = p.Add({});
  (void)k2;
  p.excluded.insert(p.entries[k3].bufferId);
  FakeBuffers fake;
  // K0, K1 and K2 are pairwise free to share: each neighbour overwrites in place, and K0's only
  // reader K1 finishes before K2. The one buffer should end with three references, its creation
  // reference having been given up.
  ComputeBufferInterference(p.buffers, p.entries);
  ASSERT_EQ(AllocateSharedBuffers(p.groups, p.buffers, nullptr, p.excluded, fake.ops()), 0);
  BindBuffersToKernels(p.entries, p.buffers, p.groups, p.excluded, fake.ops());
  std::map<cl_mem, int> bound;
  for (auto &record : p.records)
    if (record->output)
      ++bound[record->output];
  EXPECT_EQ(bound.size(), fake.refs.size()) << "every created buffer is bound somewhere";
  // Looking up a buffer that no record holds yields zero, so a reference left behind by the group
  // shows up as a mismatch.
  for (const auto &r : fake.refs)
    EXPECT_EQ(r.second, bound[r.first]);
  EXPECT_EQ(p.records[k1]->output, p.records[k0]->output);
}

TEST(Planning, FailedBufferCreationFailsThePlanAndLeavesNothing) {
  // Four planned buffers, none of which may share (siblings).
  struct Case {
    bool reuse;
    int failAt;
    cl_int status;       // what the creation reports
    cl_int expected;     // what the allocation returns
  } cases[] = {
      {true, 0, CL_MEM_OBJECT_ALLOCATION_FAILURE, CL_MEM_OBJECT_ALLOCATION_FAILURE},
      {true, 2, CL_OUT_OF_RESOURCES, CL_OUT_OF_RESOURCES},
      {false, 0, CL_INVALID_CONTEXT, CL_INVALID_CONTEXT},
      {false, 3, CL_OUT_OF_HOST_MEMORY, CL_OUT_OF_HOST_MEMORY},
      // A NULL buffer reported with success must still fail.
      {true, 1, CL_SUCCESS, CL_MEM_OBJECT_ALLOCATION_FAILURE},
      {false, 1, CL_SUCCESS, CL_MEM_OBJECT_ALLOCATION_FAILURE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << (c.reuse ? "reuse" : "own") << " fail at " << c.failAt);
    Plan p;
    // Kernels without producers are unordered, so both modes need four separate buffers and every
    // failing position from 0 to 3 in the table is reached.
    for (int i = 0; i < 4; ++i)
      p.Add({});
    ComputeBufferInterference(p.buffers, p.entries);
    FakeBuffers fake;
    // With failAt 2, two buffers already exist when the third creation fails; these are the ones
    // that Live would still count if they were kept.
    fake.failAtCall = c.failAt;
    fake.failStatus = c.status;
    int status = c.reuse ? AllocateSharedBuffers(p.groups, p.buffers, nullptr, p.excluded, fake.ops())
                         : AllocateBuffers(p.groups, p.buffers, nullptr, p.excluded, fake.ops());
    EXPECT_EQ(status, c.expected);
    EXPECT_TRUE(p.groups.empty());
    EXPECT_EQ(fake.Live(), 0) << "buffers created before the failure must be released";
    // Groups are gone at this point, so an id other than -1 would index into an empty list.
    for (const PlannedBuffer &buffer : p.buffers)
      EXPECT_EQ(buffer.groupId, -1);
  }
}

TEST(Planning, SplitProductRecordsActAsOnePlannedBuffer) {
  // K0 -> main M and stripe S (one planned buffer) -> marker W -> C -> D.
  Plan p;
  uint32_t k0 = p.Add({});
  uint32_t m = p.Add({{k0, kRead}});
  uint32_t s = p.Add({{k0, kRead}}, false, 7, 64, /*planBuffer=*/false);
  // The stripe, and below it the marker, borrow the main record's buffer id, giving one buffer
  // written by two kernels. Ids now lag behind indices: C is kernel 4 but owns buffer 2.
  p.entries[s].bufferId = p.entries[m].bufferId;
  uint32_t w = p.Add({{m, kRead}, {s, kRead}}, false, 7, 64, false);
  p.entries[w].bufferId = p.entries[m].bufferId;
  // C names only the marker, so main and stripe are connected to their real reader through the
  // shared buffer id and the marker's edges.
  uint32_t c = p.Add({{w, kRead}});
  uint32_t d = p.Add({{c, kRead}});
  ComputeBufferInterference(p.buffers, p.entries);
  EXPECT_TRUE(p.Interfere(k0, m)) << "the product reads K0 as a whole";
  EXPECT_TRUE(p.Interfere(w, c)) << "C reads the product's buffer through the marker";
  EXPECT_FALSE(p.Interfere(m, d)) << "the product's only reader C finishes before D";
  EXPECT_FALSE(p.Interfere(k0, c)) << "main and stripe both finish before C";
  EXPECT_TRUE(p.Interfere(c, d));

  FakeBuffers fake;
  ASSERT_EQ(AllocateSharedBuffers(p.groups, p.buffers, nullptr, p.excluded, fake.ops()), 0);
  BindBuffersToKernels(p.entries, p.buffers, p.groups, p.excluded, fake.ops());
  cl_mem product = p.records[m]->output;
  ASSERT_NE(product, nullptr);
  EXPECT_EQ(p.records[s]->output, product);
  EXPECT_EQ(p.records[w]->output, product);
  // Main, stripe and marker account for three references. D does not interfere with the product
  // and may share its buffer, so each comparison adds one when that record is bound to it too. K0
  // and C do interfere, so their terms should be zero.
  EXPECT_EQ(fake.refs[product], 3 + (p.records[k0]->output == product) +
                                    (p.records[c]->output == product) +
                                    (p.records[d]->output == product));
}

TEST(Planning, InPlaceJoinPartsWriteIntoTheJoinsBuffer) {
  // join(p0, reshape(p1), p2) along the last axis: p0 has its own record, p1 is a
  // split product (a marker without kernel over main and stripe), p2 has no record.
  UopArena arena;
  auto node = [&arena](UopKind kind, int32_t type, std::initializer_list<uint64_t> sizes) {
    UopNode *n = arena.NewNode();
    n->kind = kind;
    n->layout = MakeLayout(type, sizes);
    return n;
  };
  UopNode *p0 = node(UOP_UNARY, DT_F16, {1, 3});
  UopNode *p1 = node(UOP_BINARY, DT_F16, {1, 40});
  UopNode *reshaped = node(UOP_RESHAPE, DT_F16, {40});
  // The record map below knows p1 but not the reshape, so propagation has to look through the
  // reshape to find the marker.
  reshaped->inputs[0] = p1;
  UopNode *p2 = node(UOP_UNARY, DT_F16, {1, 5});
  UopNode *join = node(UOP_JOIN, DT_F16, {1, 48});
  // Part bounds are inclusive element positions along the joined axis: 0 to 2 is 3 elements, 3 to
  // 42 is 40 and 43 to 47 is 5, together the join's 48.
  ASSERT_TRUE(AppendJoinPart(join, p0, 0, 2));
  ASSERT_TRUE(AppendJoinPart(join, reshaped, 3, 42));
  ASSERT_TRUE(AppendJoinPart(join, p2, 43, 47));

  Plan p;
  uint32_t r0 = p.Add({}, true, DT_F16, 0, false);
  uint32_t main = p.Add({}, false, DT_F16, 0, false);
  uint32_t stripe = p.Add({}, false, DT_F16, 0, false);
  uint32_t marker = p.Add({{main, kRead}, {stripe, kRead}}, false, DT_F16, 0, false);
  // The join is the one kernel here with a planned buffer, 48 elements of 2 bytes making 96. The
  // parts start without a buffer id and must take this one.
  uint32_t j = p.Add({{r0, kRead}, {marker, kRead}}, false, DT_F16, 96);
  KernelNode *joinRecord = p.records[j].get();
  // Set before propagation, because the parts are expected to copy the join's output index.
  joinRecord->outputIndex = 2;

  // p2 is left out on purpose: a part without a record has to be passed over without disturbing
  // the others.
  NodeRecordMap nodeToRecord = {{p0, p.records[r0].get()}, {p1, p.records[marker].get()}};
  PropagateJoinAliases(join, p.entries, joinRecord, nodeToRecord);

  // Offsets and sizes are in bytes. The part at element 3 starts at 3 * 2 = 6 and covers 40 * 2 =
  // 80. Main and stripe get the marker's whole slice, because both write into the one product.
  struct Expect {
    uint32_t entry;
    uint64_t offset, size;
  } expected[] = {{r0, 0, 6}, {marker, 6, 80}, {main, 6, 80}, {stripe, 6, 80}};
  for (const Expect &e : expected) {
    SCOPED_TRACE(e.entry);
    const KernelPlanEntry &entry = p.entries[e.entry];
    EXPECT_EQ(entry.bufferId, p.entries[j].bufferId);
    EXPECT_EQ(entry.byteOffset, e.offset);
    EXPECT_EQ(entry.byteSize, e.size);
    EXPECT_EQ(entry.joinTarget, joinRecord);
    EXPECT_EQ(entry.kernel->outputIndex, 2u);
  }
}

// ---------------------------------------------------------------------------
// Random DAGs: the plan is checked against an independent model of execution.

struct RandomPlan {
  Plan plan;
  // Edges are kept a second time, apart from the plan, so that reachability and simulation do not
  // depend on the consumers and ancestors under test.
  std::vector<std::vector<Producer>> producers;
  std::vector<bool> readInPlace;  // reads element by element at its producers' element size
};

RandomPlan MakeRandomPlan(std::mt19937 &rng) {
  RandomPlan r;
  std::uniform_int_distribution<int> kernelCount(1, 14);
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<uint64_t> size(1, 64);
  const int types[] = {7, 4, 6};
  int n = kernelCount(rng);
  for (int k = 0; k < n; ++k) {
    std::vector<Producer> producers;
    // Producers are drawn from lower indices only, so the graph cannot contain a cycle and index
    // order is a valid run order.
    for (int p = 0; p < k; ++p) {
      int roll = percent(rng);
      // Out of 100 rolls, 0 to 24 give a read, 25 to 29 a wait and the rest no edge, so a pair of
      // kernels has at most one edge.
      if (roll < 25)
        producers.push_back({static_cast<uint32_t>(p), kRead});
      else if (roll < 30)
        producers.push_back({static_cast<uint32_t>(p), kWait});
    }
    bool elementWise = percent(rng) < 50;
    int32_t type = types[percent(rng) % 3];
    // Every kernel plans a buffer, so buffer id and kernel index coincide in these graphs, and the
    // checks use one for the other. Sizes run from 4 to 256 bytes in steps of 4.
    r.plan.Add(producers, elementWise, type, size(rng) * 4);
    r.producers.push_back(producers);
  }
  // Sinks are requested outputs half of the time.
  for (int k = 0; k < n; ++k)
    if (r.plan.entries[k].consumers.empty() && percent(rng) < 50)
      r.plan.excluded.insert(r.plan.entries[k].bufferId);
  return r;
}

// Covers the types drawn above: 6 has 2-byte elements, 7 and 4 have 4-byte ones.
size_t ElementSize(int32_t type) { return type == 6 ? 2 : 4; }

// Independent reachability: does `from` reach `to` through producer edges?
bool Reaches(const RandomPlan &r, uint32_t from, uint32_t to) {
  std::vector<bool> seen(r.producers.size(), false);
  // The walk goes backwards from the later kernel over its producers. A kernel is expanded once,
  // however many paths lead to it, and a kernel does not count as reaching itself.
  std::vector<uint32_t> stack = {to};
  while (!stack.empty()) {
    uint32_t k = stack.back();
    stack.pop_back();
    for (const Producer &p : r.producers[k]) {
      if (p.index == from)
        return true;
      if (!seen[p.index]) {
        seen[p.index] = true;
        stack.push_back(p.index);
      }
    }
  }
  return false;
}

// Runs the kernels in a random order that respects their dependencies. Each
// storage cell holds the index of the kernel whose result it holds. A kernel reads
// a producer before writing only when it works element by element at that
// producer's element size; every other read is modelled as coming after the
// kernel's write (the worst case). Every read must find its producer's result.
void SimulateSchedule(const RandomPlan &r, const std::vector<int> &storageOf, std::mt19937 &rng,
                      int &badReads) {
  const size_t n = r.producers.size();
  // Cells are indexed by group id, and there are at most n groups. The value -1 means that nothing
  // has been written yet, which matches no kernel.
  std::vector<int> cell(n + 1, -1);
  std::vector<bool> done(n, false);
  for (size_t step = 0; step < n; ++step) {
    std::vector<uint32_t> ready;
    for (uint32_t k = 0; k < n; ++k) {
      if (done[k])
        continue;
      bool ok = true;
      for (const Producer &p : r.producers[k])
        ok = ok && done[p.index];
      if (ok)
        ready.push_back(k);
    }
    // The list is not empty here: the unfinished kernel with the lowest index has only finished
    // producers. The remainder is therefore taken by at least 1.
    uint32_t k = ready[rng() % ready.size()];
    const KernelPlanEntry &entry = r.plan.entries[k];
    // This restates the in-place condition from the producer's type and the reader's flag, without
    // consulting the interference rows being tested.
    auto readsBeforeWriting = [&](uint32_t producer) {
      return entry.allElementWise &&
             ElementSize(r.plan.entries[producer].dataType) == ElementSize(entry.dataType);
    };
    // Wait edges read nothing, and producers without a group have no cell to inspect. For the
    // rest, the cell must still name the producer; any other index means that its result was
    // overwritten.
    auto read = [&](bool beforeWrite) {
      for (const Producer &p : r.producers[k])
        if (p.kind == kRead && readsBeforeWriting(p.index) == beforeWrite &&
            storageOf[p.index] >= 0 && cell[storageOf[p.index]] != int(p.index))
          ++badReads;
    };
    // The order of these steps is the model. Suppose K1 reads K0 as a whole and both use cell 0:
    // K1's write changes the cell from 0 to 1, and the read after it finds 1 instead of 0. An
    // element-wise read happens earlier and still finds 0.
    read(true);
    if (storageOf[k] >= 0)
      cell[storageOf[k]] = static_cast<int>(k);
    read(false);
    done[k] = true;
  }
}

TEST(Planning, RandomGraphsNeverShareLiveStorage) {
  // The fixed seed makes a run repeatable with the same standard library, so the round number in a
  // failure message identifies the graph.
  std::mt19937 rng(20261217);
  // Counted over all rounds, since a planner that shared nothing would satisfy every other check.
  int sharingPairs = 0;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    RandomPlan r = MakeRandomPlan(rng);
    Plan &p = r.plan;
    const size_t n = p.records.size();

    // The ancestors are exactly the kernels that reach each kernel.
    for (uint32_t j = 0; j < n; ++j)
      for (uint32_t i = 0; i < j; ++i)
        ASSERT_EQ(p.entries[j].ancestors[i], Reaches(r, i, j)) << i << " -> " << j;

    ComputeBufferInterference(p.buffers, p.entries);
    // Copied after interference is computed but before any allocation, so both modes start from
    // the same buffers with no groups assigned.
    PlannedBufferList own = p.buffers;
    BufferGroupList ownGroups;
    FakeBuffers fake;
    ASSERT_EQ(AllocateSharedBuffers(p.groups, p.buffers, nullptr, p.excluded, fake.ops()), 0);
    ASSERT_EQ(AllocateBuffers(ownGroups, own, nullptr, p.excluded, fake.ops()), 0);

    // Every planned buffer that is not excluded is grouped, within its group's size.
    uint64_t sharedTotal = 0, ownTotal = 0;
    for (const BufferGroup &g : p.groups)
      sharedTotal += g.byteSize;
    for (const BufferGroup &g : ownGroups)
      ownTotal += g.byteSize;
    EXPECT_LE(sharedTotal, ownTotal);
    EXPECT_EQ(ownGroups.size(), n - p.excluded.size());
    for (uint32_t id = 0; id < p.buffers.size(); ++id) {
      bool excluded = p.excluded.count(id) != 0;
      EXPECT_EQ(p.buffers[id].groupId == -1, excluded);
      EXPECT_EQ(own[id].groupId == -1, excluded);
      if (!excluded) {
        // A member may be smaller than its group but not larger, because the group's buffer holds
        // each member's result in turn.
        EXPECT_GE(p.groups[p.buffers[id].groupId].byteSize, p.buffers[id].byteSize);
        EXPECT_EQ(ownGroups[own[id].groupId].members, std::vector<uint32_t>({id}));
      }
    }

    // Kernels that may run at the same time never share storage.
    for (uint32_t i = 0; i < n; ++i)
      for (uint32_t j = i + 1; j < n; ++j)
        if (p.Group(i) != -1 && p.Group(i) == p.Group(j)) {
          // Checking i to j is sufficient, as edges run from lower to higher indices and j cannot
          // reach i. This covers overlap in time, which the simulation, running one kernel at a
          // time, would not show directly.
          EXPECT_TRUE(Reaches(r, i, j)) << i << " and " << j << " share but are unordered";
          ++sharingPairs;
        }

    // In every schedule each read finds its producer's result.
    std::vector<int> storageOf(n);
    for (uint32_t k = 0; k < n; ++k)
      storageOf[k] = p.Group(k);
    int badReads = 0;
    // The schedules share one generator, so they generally pick different orders, and their bad
    // reads add up in one counter.
    for (int schedule = 0; schedule < 8; ++schedule)
      SimulateSchedule(r, storageOf, rng, badReads);
    EXPECT_EQ(badReads, 0);

    // The printed map is the plan.
    std::ostringstream expected;
    // Excluded buffers are part of this total, though they belong to no group and so do not appear
    // in the lines above it.
    uint64_t plannedTotal = 0;
    for (const PlannedBuffer &b : p.buffers)
      plannedTotal += b.byteSize;
    for (const BufferGroup &g : p.groups) {
      expected << "CL Buffer ID: " << g.id << "\nCL Buffer Size: " << g.byteSize
               << " bytes\nMapped TENRA Buffers: ";
      for (uint32_t m : g.members)
        expected << m << " (" << p.buffers[m].byteSize << " bytes);";
      expected << "\n";
    }
    expected << "TENRA Buffer Size: " << plannedTotal << "\nCL Buffer Size: " << sharedTotal
             << "\n";
    EXPECT_EQ(PrintedMap(p.groups, p.buffers), expected.str());

    // Binding hands each record its group's buffer; a buffer is held exactly by
    // the records bound to it.
    std::vector<cl_mem> groupBuffer;
    // The handles are saved before binding, so the comparison does not rely on what binding leaves
    // in the groups.
    for (const BufferGroup &g : p.groups)
      groupBuffer.push_back(g.buffer);
    BindBuffersToKernels(p.entries, p.buffers, p.groups, p.excluded, fake.ops());
    std::map<cl_mem, int> holders;
    for (uint32_t k = 0; k < n; ++k) {
      KernelNode *record = p.records[k].get();
      if (p.Group(k) == -1) {
        EXPECT_EQ(record->output, nullptr);
      } else {
        EXPECT_EQ(record->output, groupBuffer[p.Group(k)]);
        ++holders[record->output];
      }
    }
    // Only the shared plan's buffers are compared. The fake also holds those of ownGroups, which
    // are not bound to records and would not match the holder counts.
    for (cl_mem buffer : groupBuffer)
      EXPECT_EQ(fake.refs[buffer], holders[buffer]);
  }
  EXPECT_GT(sharingPairs, 0) << "the random graphs never exercised sharing";
}

} // namespace
