// Buffer planning through the real OpenCL buffer calls: sizes, references, and a
// creation that the device refuses.

#include <gtest/gtest.h>

#include <vector>

#include "planning/BufferPlan.h"
#include "device_context_fixture.h"
#include "ksxocl_testing.h"

namespace {

// Each test builds a chain of kernel records, computes which buffers interfere, allocates OpenCL
// buffers on the fixture's context and, where allocation succeeds, binds them to the records.
// MakeChain fills the shared members, and later steps read them in that order. Binding leaves the
// tests with references to release, and the object counters then show whether creations and
// releases balance.
class DevicePlanning : public DeviceContextTest {
protected:
  // A chain of three kernel records K0 -> K1 -> K2 with one planned buffer each.
  void MakeChain(std::vector<uint64_t> sizes) {
    // All three vectors get their final size before the loop, because records store addresses of
    // elements in them; growing one later could move its elements and leave those pointers
    // dangling.
    records.resize(sizes.size());
    kinds.assign(sizes.size(), KERNEL_ARG_PRODUCER);
    values.resize(sizes.size());
    for (uint32_t k = 0; k < sizes.size(); ++k) {
      KernelNode &record = records[k];
      record.kernelIndex = k;
      if (k > 0) {
        // An argument value is the address of the producer's record, so K1 carries &records[0] and
        // K2 carries &records[1]. K0 gets no arguments.
        values[k] = reinterpret_cast<uint64_t>(&records[k - 1]);
        record.argKinds = &kinds[k];
        record.argValues = &values[k];
        record.argCount = 1;
      }
      KernelPlanEntry entry;
      entry.kernel = &record;
      entry.bufferId = static_cast<int32_t>(k);
      entry.dataType = 7;
      if (k > 0)
        entries[k - 1].consumers.push_back(&record);
      entries.push_back(entry);
      // Entry k must already be in the list, since it is marked by index, and its producer's entry
      // was completed in the previous round.
      MarkKernelAncestors(entries, k);
      PlannedBuffer buffer;
      buffer.id = k;
      buffer.byteSize = sizes[k];
      buffers.push_back(buffer);
    }
  }

  std::vector<KernelNode> records;
  std::vector<KernelArgKind> kinds;
  std::vector<uint64_t> values;
  PlanEntryList entries;
  PlannedBufferList buffers;
  BufferGroupList groups;
  ExcludedBufferSet excluded;
};

TEST_F(DevicePlanning, SharedBuffersAreRealAndHeldOncePerRecord) {
  MakeChain({256, 1024, 512});
  ComputeBufferInterference(buffers, entries);
  ASSERT_EQ(AllocateSharedBuffers(groups, buffers, &context, excluded), CL_SUCCESS);
  // With 256, 1024 and 512 bytes, K1 keeps 1024 for itself and K0 fits into K2's 512, so two
  // buffers replace three.
  ASSERT_EQ(groups.size(), 2u) << "K0 and K2 share; K1 is read by K2 as a whole";
  size_t size = 0;
  ASSERT_EQ(clGetMemObjectInfo(groups[0].buffer, CL_MEM_SIZE, sizeof size, &size, nullptr),
            CL_SUCCESS);
  EXPECT_EQ(size, 1024u);
  BindBuffersToKernels(entries, buffers, groups, excluded);
  EXPECT_EQ(records[0].output, records[2].output);
  EXPECT_NE(records[0].output, records[1].output);
  // K0 and K2 name the same buffer, yet each record owns a reference, so that buffer is released
  // twice here.
  for (KernelNode &record : records)
    EXPECT_EQ(clReleaseMemObject(record.output), CL_SUCCESS);

  ksxocl_object_counts counts;
  ksxocl_get_object_counts(&counts);
  EXPECT_EQ(counts.mem_objects.created, counts.mem_objects.released);
}

TEST_F(DevicePlanning, RefusedBufferFailsWithTheDeviceStatus) {
  cl_ulong maxAlloc = 0;
  ASSERT_EQ(clGetDeviceInfo(device, CL_DEVICE_MAX_MEM_ALLOC_SIZE, sizeof maxAlloc, &maxAlloc,
                            nullptr),
            CL_SUCCESS);
  for (bool reuse : {true, false}) {
    SCOPED_TRACE(reuse ? "reuse on" : "reuse off");
    // MakeChain appends to entries and buffers, so leftovers from the first mode would shift the
    // indices that it assumes equal k.
    entries.clear();
    buffers.clear();
    groups.clear();
    // Only the middle buffer exceeds the device's limit for a single allocation; the other two are
    // small enough to be created.
    MakeChain({256, static_cast<uint64_t>(maxAlloc) + 4096, 512});
    ComputeBufferInterference(buffers, entries);
    int status = reuse ? AllocateSharedBuffers(groups, buffers, &context, excluded)
                       : AllocateBuffers(groups, buffers, &context, excluded);
    EXPECT_EQ(status, CL_INVALID_BUFFER_SIZE);
    EXPECT_TRUE(groups.empty());
    ksxocl_object_counts counts;
    ksxocl_get_object_counts(&counts);
    EXPECT_EQ(counts.mem_objects.created, counts.mem_objects.released)
        << "buffers created before the refusal are released";
  }
}

} // namespace
