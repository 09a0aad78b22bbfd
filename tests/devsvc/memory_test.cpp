// Heaps, allocations, mappings and the device address resolver of the services stand-in.
#include <gtest/gtest.h>

#include <string>

#include "internal.h"
#include "services_session.h"

using namespace svctest;

namespace {

// Exercises device memory through the services calls and then through the internal resolver that
// turns a device address range into a host pointer. Each test opens its own Session and works on
// that session's memory context, so no test depends on allocations of another. Heap checks run
// once per row of a table, while the other tests walk an allocation through mapping, release and
// freeing, checking that steps out of order are refused. The resolver tests make their services
// calls first and take the state lock only for the lookups.
struct HeapCase {
  const char *name;
  // A power of two: 12 stands for pages of 4096 bytes, 16 for pages of 65536.
  uint32_t log2PageSize;
  bool below4GiB;
};

// The VBK Code row matters beyond this table: the resolver test expects code allocated there to
// end below 4 GiB.
const HeapCase kHeaps[] = {
  {"General", 12, false},
  {"General NON-4K", 16, false},
  {"PDS Code and Data", 12, true},
  {"VBK Code", 12, true},
};

class Heaps : public testing::TestWithParam<HeapCase> {};

TEST_P(Heaps, HaveTheirPageSizeAndPlaceInA40BitSpace)
{
  Session session;
  KSXSRV_HEAP heap = nullptr;
  ASSERT_EQ(KSXSRVFindHeapByName(session.memory, GetParam().name, &heap), KSXSRV_OK);
  uint32_t log2 = 0;
  uint64_t base = 0;
  ASSERT_EQ(KSXSRVGetHeapLog2PageSize(heap, &log2), KSXSRV_OK);
  ASSERT_EQ(KSXSRVDevmemGetHeapBaseDevVAddr(heap, &base), KSXSRV_OK);
  EXPECT_EQ(log2, GetParam().log2PageSize);
  // Both sides are booleans, so a mismatch fails in either direction: a General base below 4 GiB
  // is as wrong as a PDS base above it.
  EXPECT_EQ(base < (1ull << 32), GetParam().below4GiB);
  EXPECT_LT(base, 1ull << 40);

  KSXSRV_MEMDESC memory = nullptr;
  ASSERT_EQ(KSXSRVSubAllocDeviceMemMIW(1, heap, 100, 4, 0, "in heap", &memory), KSXSRV_OK);
  EXPECT_GE(memory->devVAddr, base);
  // The record keeps the 100 bytes asked for, not a size rounded up to the alignment or to a page.
  EXPECT_EQ(memory->size, 100u);
  EXPECT_EQ(KSXSRVFreeDeviceMemMIW(memory), KSXSRV_OK);
}

INSTANTIATE_TEST_SUITE_P(Memory, Heaps, testing::ValuesIn(kHeaps),
                         [](const testing::TestParamInfo<HeapCase> &info) {
                           // GoogleTest accepts only letters, digits and underscores here, so
                           // "General NON-4K" becomes "General_NON_4K". Two heap names differing
                           // only in punctuation would collide.
                           std::string name = info.param.name;
                           for (char &c : name)
                             if (!isalnum(static_cast<unsigned char>(c)))
                               c = '_';
                           return name;
                         });

TEST(Memory, AnUnknownHeapNameIsAnError)
{
  Session session;
  KSXSRV_HEAP heap = nullptr;
  // The name differs from the real heap only in its first letter, so this pins an exact,
  // case-sensitive match.
  EXPECT_EQ(KSXSRVFindHeapByName(session.memory, "general", &heap), KSXSRV_ERROR_UNKNOWN_HEAP);
  EXPECT_EQ(heap, nullptr);
}

TEST(Memory, PowerOfTwoAlignmentsAreHonouredOthersRefused)
{
  Session session;
  for (uint64_t alignment : {1ull, 2ull, 64ull, 4096ull, 65536ull, 1ull << 20}) {
    // A one-byte allocation first, so the next one does not start aligned by chance.
    KSXSRV_MEMDESC pad = nullptr, memory = nullptr;
    ASSERT_EQ(KSXSRVSubAllocDeviceMemMIW(1, session.general, 1, 1, 0, "pad", &pad), KSXSRV_OK);
    ASSERT_EQ(KSXSRVSubAllocDeviceMemMIW(1, session.general, 10, alignment, 0, "aligned", &memory), KSXSRV_OK);
    EXPECT_EQ(memory->devVAddr % alignment, 0u) << alignment;
    KSXSRVFreeDeviceMemMIW(memory);
    KSXSRVFreeDeviceMemMIW(pad);
  }
  // Zero must be refused explicitly, since it would otherwise reach a modulo or a mask; 3 and 6000
  // are plain non-powers of two.
  for (uint64_t alignment : {0ull, 3ull, 6000ull}) {
    KSXSRV_MEMDESC memory = nullptr;
    EXPECT_EQ(KSXSRVSubAllocDeviceMemMIW(1, session.general, 10, alignment, 0, "bad", &memory),
              KSXSRV_ERROR_BAD_ALIGNMENT)
        << alignment;
    EXPECT_EQ(memory, nullptr);
  }
}

// Walks the two-step path: the allocation has device address 0 until it is mapped, whereas the MIW
// call used elsewhere returns memory that already has an address.
TEST(Memory, SeparateAllocationIsMappedOnlyByMapToDevice)
{
  Session session;
  KSXSRV_MEMDESC memory = nullptr;
  ASSERT_EQ(KSXSRVSubAllocDeviceMem(1, session.general, 256, 256, 0, "later", &memory), KSXSRV_OK);
  EXPECT_EQ(memory->devVAddr, 0u);
  EXPECT_EQ(KSXSRVReleaseDeviceMapping(memory), KSXSRV_ERROR_MAPPING);
  uint64_t address = 0;
  ASSERT_EQ(KSXSRVMapToDevice(memory, session.general, &address), KSXSRV_OK);
  EXPECT_EQ(address, memory->devVAddr);
  // The alignment was given at allocation time but can only show here, once mapping has chosen the
  // address.
  EXPECT_EQ(address % 256, 0u);
  // Device mappings are not counted: a second one is an error, unlike a second CPU mapping.
  EXPECT_EQ(KSXSRVMapToDevice(memory, session.general, &address), KSXSRV_ERROR_MAPPING);
  EXPECT_EQ(KSXSRVFreeDeviceMemMIW(memory), KSXSRV_ERROR_INVALID_HANDLE);  // not a MIW allocation
  // The refused calls above must have left the mapping intact, or this release would fail.
  EXPECT_EQ(KSXSRVReleaseDeviceMapping(memory), KSXSRV_OK);
  EXPECT_EQ(KSXSRVFreeDeviceMem(memory), KSXSRV_OK);
  EXPECT_EQ(KSXSRVFreeDeviceMem(memory), KSXSRV_ERROR_INVALID_HANDLE);
}

TEST(Memory, CpuMappingsAreCountedAndShowTheSameBytes)
{
  Session session;
  KSXSRV_MEMDESC memory = nullptr;
  ASSERT_EQ(KSXSRVSubAllocDeviceMemMIW(1, session.general, 64, 64, 0, "cpu", &memory), KSXSRV_OK);
  void *first = nullptr, *second = nullptr;
  ASSERT_EQ(KSXSRVAcquireCPUMapping(memory, &first), KSXSRV_OK);
  ASSERT_EQ(KSXSRVAcquireCPUMapping(memory, &second), KSXSRV_OK);
  EXPECT_EQ(first, second);
  KSXSRVMemSet(first, 0xAB, 64);
  EXPECT_EQ(static_cast<uint8_t *>(second)[63], 0xAB);
  EXPECT_EQ(KSXSRVReleaseCPUMapping(memory), KSXSRV_OK);
  EXPECT_EQ(KSXSRVReleaseCPUMapping(memory), KSXSRV_OK);
  // Two acquires allow two releases; the third finds the count at zero.
  EXPECT_EQ(KSXSRVReleaseCPUMapping(memory), KSXSRV_ERROR_MAPPING);
  EXPECT_EQ(KSXSRVFreeDeviceMemMIW(memory), KSXSRV_OK);
}

TEST(Resolver, FindsOnlyLiveMappedAllocationsAndNothingOutsideThem)
{
  Session session;
  KSXSRV_MEMDESC memory = nullptr, code = nullptr;
  KSXSRV_HEAP vbk = nullptr;
  ASSERT_EQ(KSXSRVFindHeapByName(session.memory, "VBK Code", &vbk), KSXSRV_OK);
  ASSERT_EQ(KSXSRVSubAllocDeviceMemMIW(1, session.general, 4096, 4096, 0, "data", &memory), KSXSRV_OK);
  ASSERT_EQ(KSXSRVSubAllocDeviceMemMIW(1, vbk, 1 << 20, 4096, 0, "code", &code), KSXSRV_OK);
  // The public context handle is a pointer to the internal type, which is what the resolver takes.
  auto *context = reinterpret_cast<devsvc::DevMemContext *>(session.memory);
  const uint64_t a = memory->devVAddr;

  // Taken after the last services call. Being declared after the session, the guard is destroyed
  // first, so the lock is free again when the Session destructor calls the services.
  std::lock_guard<std::mutex> guard(devsvc::StateLock());
  EXPECT_NE(devsvc::ResolveDeviceRange(context, a, 4096), nullptr);
  EXPECT_NE(devsvc::ResolveDeviceRange(context, a + 4095, 1), nullptr);
  // The start is inside but the range ends at a + 4097, one byte too far; the whole range has to
  // fit, not only its first byte.
  EXPECT_EQ(devsvc::ResolveDeviceRange(context, a + 1, 4096), nullptr);   // runs past the end
  EXPECT_EQ(devsvc::ResolveDeviceRange(context, a + 4096, 1), nullptr);
  EXPECT_EQ(devsvc::ResolveDeviceRange(context, a - 1, 1), nullptr);
  // General lies at or above 4 GiB, so dropping the upper bits gives a different address, which
  // must not be matched by its low half.
  EXPECT_EQ(devsvc::ResolveDeviceRange(context, a & 0xFFFFFFFFull, 1), nullptr);  // cut to 32 bits
  EXPECT_EQ(devsvc::ResolveDeviceRange(context, 0xFFBABABAB0ull, 1), nullptr);
  // An address in the middle resolves too; it need not be the start of an allocation.
  EXPECT_NE(devsvc::ResolveDeviceRange(context, code->devVAddr + 1000, 4), nullptr);
  EXPECT_LT(code->devVAddr + code->size, 1ull << 32);
}

TEST(Resolver, AFreedAllocationNoLongerResolves)
{
  Session session;
  KSXSRV_MEMDESC memory = nullptr;
  ASSERT_EQ(KSXSRVSubAllocDeviceMemMIW(1, session.general, 4096, 4096, 0, "gone", &memory), KSXSRV_OK);
  // Copied now because the descriptor must not be read after the free.
  const uint64_t a = memory->devVAddr;
  ASSERT_EQ(KSXSRVFreeDeviceMemMIW(memory), KSXSRV_OK);
  std::lock_guard<std::mutex> guard(devsvc::StateLock());
  EXPECT_EQ(devsvc::ResolveDeviceRange(reinterpret_cast<devsvc::DevMemContext *>(session.memory), a, 1), nullptr);
}

TEST(Resolver, ATransferRefusesMemoryThatIsNotMapped)
{
  Session session;
  const Surface destination = session.NewSurface(4, 4, 89, 1);
  Surface source;
  // Four by four pixels of four bytes give 64 bytes; the CPU address stays null as no pixel is
  // touched.
  source.width = source.height = source.pitch = 4;
  source.format = 89;
  ASSERT_EQ(KSXSRVSubAllocDeviceMem(1, session.general, source.Bytes(), 64, 0, "unmapped", &source.memory),
            KSXSRV_OK);
  std::vector<uint8_t> command = NewCommand(destination, {0, 0, 4, 4});
  AddSource(command, 0, source, {0, 0, 4, 4});
  testing::internal::CaptureStderr();
  KSXSRV_FENCE fence = KSXSRV_NO_FENCE;
  // The refusal comes from the queue call itself, so there is no fence to wait for.
  EXPECT_EQ(QNTQueueTransfer(session.transfer, command.data(), &fence, 0), KSXSRV_ERROR_INVALID_COMMAND);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("not mapped"), std::string::npos);
  // The session tracks only surfaces made by NewSurface, so this one is freed by hand, with the
  // call that matches its separate allocation.
  EXPECT_EQ(KSXSRVFreeDeviceMem(source.memory), KSXSRV_OK);
}

}  // namespace
