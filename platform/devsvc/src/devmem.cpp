// Device memory contexts, heaps, allocations, mappings and the address resolver.
//
// Host memory stands behind every device range. The heaps lie in a 40-bit device space:
// "VBK Code" and "PDS Code and Data" below 4 GiB (code addresses travel in 30-bit
// fields); the two general heaps above 4 GiB, placed so that the low 32 bits of their
// addresses fall where no heap lies: an address cut to 32 bits never resolves.
#include "internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace devsvc {
namespace {

struct HeapLayout {
  const char *name;
  uint64_t base;
  uint64_t size;
  uint32_t log2PageSize;
};

// The DevMemContext constructor copies these rows by index, so their number must match its loop.
// Page sizes are 4 KiB (12) and 64 KiB (16). Cut to 32 bits, both general bases become 0x40000000,
// above the end of the PDS heap at 0x30000000.
constexpr HeapLayout kHeaps[4] = {
  {"General", 0x8040000000ull, 0x40000000ull, 12},
  {"General NON-4K", 0x9040000000ull, 0x40000000ull, 16},
  {"PDS Code and Data", 0x20000000ull, 0x10000000ull, 12},
  {"VBK Code", 0x10000000ull, 0x10000000ull, 12},
};

// Clearing the lowest set bit leaves nothing when just one bit was set; zero would pass that test
// and is refused apart.
bool IsPowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Holds only for a power of two: 0x1001 aligned to 0x1000 gives 0x2000, and 0x1000 stays as it is.
uint64_t AlignUp(uint64_t v, uint64_t alignment) { return (v + alignment - 1) & ~(alignment - 1); }

// First fit of an aligned range; 0 when none is free. Needs the state lock.
uint64_t ReserveRange(Heap &heap, Allocation *allocation, uint64_t alignment)
{
  const uint64_t size = allocation->pub.size;
  const uint64_t end = heap.base + heap.size;
  uint64_t candidate = AlignUp(heap.base, alignment);
  // The map is ordered by start address, so the candidate moves upwards from gap to gap. With
  // 0x100 bytes used at 0x10000000 and an alignment of 0x1000, the next candidate is 0x10001000.
  for (const auto &[start, user] : heap.used) {
    if (candidate + size <= start)
      break;
    candidate = AlignUp(start + user->pub.size, alignment);
  }
  // The last range may end exactly at the heap's end. Every heap base is above zero, so 0 can
  // stand for "no room".
  if (candidate + size > end || candidate + size < candidate)
    return 0;
  // The map holds a plain pointer and owns nothing; the entry has to go before the allocation
  // does, which OnDrop and KSXSRVReleaseDeviceMapping see to.
  heap.used[candidate] = allocation;
  return candidate;
}

// A heap handle is the heap's own address. It is only compared with the live set before use, so a
// stale or made-up handle gives null without being dereferenced. Needs the state lock.
Heap *LiveHeap(KSXSRV_HEAP handle)
{
  Heap *heap = reinterpret_cast<Heap *>(handle);
  return LiveHeaps().count(heap) != 0 ? heap : nullptr;
}

// Reads one field of a live heap.
template <class T>
KSXSRV_ERROR ReadHeap(KSXSRV_HEAP handle, T Heap::*field, T *out)
{
  if (out == nullptr)
    return KSXSRV_ERROR_INVALID_PARAMS;
  std::lock_guard<std::mutex> guard(StateLock());
  Heap *heap = LiveHeap(handle);
  if (heap == nullptr)
    return KSXSRV_ERROR_INVALID_HANDLE;
  *out = heap->*field;
  return KSXSRV_OK;
}

std::shared_ptr<Allocation> LiveAllocation(KSXSRV_MEMDESC handle)
{
  return LookupAs<Allocation>(handle, Kind::Allocation);
}

std::shared_ptr<DevMemContext> ContextOf(Heap *heap)
{
  return LookupAs<DevMemContext>(heap->context, Kind::DevMemContext);
}

// Common part of both allocation calls. Host memory is taken and cleared in either case; `mapNow`
// decides whether a device range is reserved now or later by KSXSRVMapToDevice. `*memDesc` is
// written only on success.
KSXSRV_ERROR Allocate(bool mapNow, KSXSRV_HEAP heapHandle, uint64_t size, uint64_t alignment,
                      uint64_t flags, const char *name, KSXSRV_MEMDESC *memDesc)
{
  if (memDesc == nullptr || size == 0)
    return KSXSRV_ERROR_INVALID_PARAMS;
  if (!IsPowerOfTwo(alignment))
    return KSXSRV_ERROR_BAD_ALIGNMENT;
  std::lock_guard<std::mutex> guard(StateLock());
  Heap *heap = LiveHeap(heapHandle);
  if (heap == nullptr)
    return KSXSRV_ERROR_INVALID_HANDLE;
  std::shared_ptr<DevMemContext> context = ContextOf(heap);
  // Besides refusing what can never fit, this keeps the size small enough that rounding it up
  // below cannot wrap.
  if (size > heap->size)
    return KSXSRV_ERROR_OUT_OF_MEMORY;

  auto allocation = std::make_shared<Allocation>(context->connection, name ? name : "");
  // Only the host side is clamped to 64..4096: 16 becomes 64 and 65536 becomes 4096. The device
  // address still gets the full alignment asked for.
  const uint64_t hostAlignment = alignment < 64 ? 64 : (alignment > 4096 ? 4096 : alignment);
  // aligned_alloc wants a size that is a multiple of the alignment, so 100 bytes at 64 take 128.
  allocation->host = std::aligned_alloc(hostAlignment, AlignUp(size, hostAlignment));
  if (allocation->host == nullptr)
    return KSXSRV_ERROR_OUT_OF_MEMORY;
  std::memset(allocation->host, 0, size);
  allocation->pub.size = size;
  // The allocation shares ownership of its context, so the Heap it points to stays in memory even
  // after the context's handle is destroyed.
  allocation->context = context;
  allocation->alignment = alignment;
  allocation->flags = flags;
  allocation->mapImmediately = mapNow;
  if (mapNow) {
    const uint64_t address = ReserveRange(*heap, allocation.get(), alignment);
    // Returning here drops the only reference, and the destructor gives the host memory back.
    if (address == 0)
      return KSXSRV_ERROR_OUT_OF_MEMORY;
    allocation->heap = heap;
    allocation->pub.devVAddr = address;
  }
  *memDesc = &allocation->pub;
  // The handle is the address of `pub` inside the allocation; the registered shared pointer keeps
  // that address valid after this function returns.
  RegisterLocked(&allocation->pub, allocation);
  return KSXSRV_OK;
}

// Frees an allocation of the right sort; pending work keeps its memory until it ends.
KSXSRV_ERROR Free(KSXSRV_MEMDESC memDesc, bool mapNow, const char *caller)
{
  std::lock_guard<std::mutex> guard(StateLock());
  std::shared_ptr<Allocation> allocation = LiveAllocation(memDesc);
  // Each free call takes only allocations made by its own counterpart; one of the other sort is
  // treated as a bad handle.
  if (allocation == nullptr || allocation->mapImmediately != mapNow)
    return KSXSRV_ERROR_INVALID_HANDLE;
  // This is only a warning: the handle is dropped all the same.
  if (allocation->pendingUses != 0)
    std::fprintf(stderr, "%s: \"%s\" is freed while GPU work still uses it; its memory lives until the work ends\n",
                 caller, allocation->name.c_str());
  Unregister(memDesc);
  return KSXSRV_OK;
}

}  // namespace

// Addresses of the heaps that may be used as handles. KSXSRVCreateDeviceMemContext adds them and
// DevMemContext::OnDrop removes them, both through this one set, which the state lock guards.
std::set<const Heap *> &LiveHeaps()
{
  static std::set<const Heap *> heaps;
  return heaps;
}

// Each heap points back to this context and starts with no used ranges. The heaps are not yet
// valid handles; the creating call enters them in the live set.
DevMemContext::DevMemContext(Connection *c) : Object(Kind::DevMemContext, c, "device memory context")
{
  for (int i = 0; i < 4; ++i)
    heaps[i] = Heap{kHeaps[i].name, kHeaps[i].base, kHeaps[i].size, kHeaps[i].log2PageSize, this, {}};
}

// From here on the heap handles are refused, even if allocations still hold the context.
void DevMemContext::OnDrop()
{
  for (const Heap &heap : heaps)
    LiveHeaps().erase(&heap);
}

Allocation::~Allocation() { std::free(host); }

// Gives the device range back at once, so a new allocation can take it. The host memory is left
// alone until the last shared pointer goes and the destructor runs.
void Allocation::OnDrop()
{
  freed = true;
  if (heap != nullptr) {
    // The address is the key of the map entry, and the heap pointer is needed to reach it, so the
    // erase comes before the pointer is cleared.
    heap->used.erase(pub.devVAddr);
    heap = nullptr;
  }
}

// Finds the single allocation that holds the whole range; a range that runs over into a neighbour
// is refused, even if both are live. Needs the state lock.
std::shared_ptr<Allocation> ResolveDeviceRange(DevMemContext *context, uint64_t address, uint64_t size)
{
  for (Heap &heap : context->heaps) {
    if (address < heap.base || address - heap.base >= heap.size)
      continue;
    // upper_bound gives the first range that starts after the address, so the one before it is the
    // only one that can hold it. If that is the first entry, no range starts low enough.
    auto it = heap.used.upper_bound(address);
    if (it == heap.used.begin())
      return nullptr;
    --it;
    const Allocation *allocation = it->second;
    const uint64_t offset = address - it->first;
    // Compares with the bytes left rather than adding, which could wrap. In an allocation of
    // 0x1000 bytes, offset 0xF00 leaves 0x100, so a size of 0x200 is refused.
    if (offset >= allocation->pub.size || size > allocation->pub.size - offset)
      return nullptr;
    // The map has only a plain pointer; the registry lookup turns it into a shared one that the
    // caller can keep.
    return LiveAllocation(const_cast<KSXSRV_MEMDESC>(&allocation->pub));
  }
  return nullptr;
}

}  // namespace devsvc

using namespace devsvc;

extern "C" KSXSRV_ERROR KSXSRVCreateDeviceMemContext(KSXSRV_CONNECTION connection,
                                                     KSXSRV_DEVMEM_CONTEXT *context)
{
  DEVSVC_INJECT("KSXSRVCreateDeviceMemContext");
  if (context == nullptr)
    return KSXSRV_ERROR_INVALID_PARAMS;
  std::lock_guard<std::mutex> guard(StateLock());
  Connection *owner = reinterpret_cast<Connection *>(connection);
  // The connection pointer is only compared with the live set here, before anything is built on
  // it.
  if (LiveConnections().count(owner) == 0)
    return KSXSRV_ERROR_INVALID_HANDLE;
  auto created = std::make_shared<DevMemContext>(owner);
  for (const Heap &heap : created->heaps)
    LiveHeaps().insert(&heap);
  *context = reinterpret_cast<KSXSRV_DEVMEM_CONTEXT>(created.get());
  RegisterLocked(created.get(), created);
  return KSXSRV_OK;
}

extern "C" KSXSRV_ERROR KSXSRVDestroyDeviceMemContext(KSXSRV_DEVMEM_CONTEXT handle)
{
  DEVSVC_INJECT("KSXSRVDestroyDeviceMemContext");
  std::lock_guard<std::mutex> guard(StateLock());
  std::shared_ptr<DevMemContext> context = LookupAs<DevMemContext>(handle, Kind::DevMemContext);
  if (context == nullptr)
    return KSXSRV_ERROR_INVALID_HANDLE;
  Unregister(handle);
  return KSXSRV_OK;
}

extern "C" KSXSRV_ERROR KSXSRVFindHeapByName(KSXSRV_DEVMEM_CONTEXT handle, const char *name, KSXSRV_HEAP *heap)
{
  DEVSVC_INJECT("KSXSRVFindHeapByName");
  if (name == nullptr || heap == nullptr)
    return KSXSRV_ERROR_INVALID_PARAMS;
  std::lock_guard<std::mutex> guard(StateLock());
  std::shared_ptr<DevMemContext> context = LookupAs<DevMemContext>(handle, Kind::DevMemContext);
  if (context == nullptr)
    return KSXSRV_ERROR_INVALID_HANDLE;
  for (Heap &candidate : context->heaps) {
    // Names must match exactly, case included. The handle points into the context and is good
    // until that context is dropped.
    if (std::strcmp(candidate.name, name) == 0) {
      *heap = reinterpret_cast<KSXSRV_HEAP>(&candidate);
      return KSXSRV_OK;
    }
  }
  return KSXSRV_ERROR_UNKNOWN_HEAP;
}

extern "C" KSXSRV_ERROR KSXSRVGetHeapLog2PageSize(KSXSRV_HEAP handle, uint32_t *log2PageSize)
{
  DEVSVC_INJECT("KSXSRVGetHeapLog2PageSize");
  return ReadHeap(handle, &Heap::log2PageSize, log2PageSize);
}

extern "C" KSXSRV_ERROR KSXSRVDevmemGetHeapBaseDevVAddr(KSXSRV_HEAP handle, uint64_t *baseDevVAddr)
{
  DEVSVC_INJECT("KSXSRVDevmemGetHeapBaseDevVAddr");
  return ReadHeap(handle, &Heap::base, baseDevVAddr);
}

// Allocates and maps in one step; the device address is found in the descriptor, not in an output
// of its own.
extern "C" KSXSRV_ERROR KSXSRVSubAllocDeviceMemMIW(uint32_t one, KSXSRV_HEAP heap, uint64_t size, uint64_t alignment,
                                                   uint64_t flags, const char *name, KSXSRV_MEMDESC *memDesc)
{
  (void)one;
  DEVSVC_INJECT("KSXSRVSubAllocDeviceMemMIW");
  return Allocate(true, heap, size, alignment, flags, name, memDesc);
}

extern "C" KSXSRV_ERROR KSXSRVFreeDeviceMemMIW(KSXSRV_MEMDESC memDesc)
{
  DEVSVC_INJECT("KSXSRVFreeDeviceMemMIW");
  return Free(memDesc, true, "KSXSRVFreeDeviceMemMIW");
}

// The result has no device range until KSXSRVMapToDevice gives it one, yet the CPU can already map
// it.
extern "C" KSXSRV_ERROR KSXSRVSubAllocDeviceMem(uint32_t one, KSXSRV_HEAP heap, uint64_t size, uint64_t alignment,
                                                uint64_t flags, const char *name, KSXSRV_MEMDESC *memDesc)
{
  (void)one;
  DEVSVC_INJECT("KSXSRVSubAllocDeviceMem");
  return Allocate(false, heap, size, alignment, flags, name, memDesc);
}

extern "C" KSXSRV_ERROR KSXSRVMapToDevice(KSXSRV_MEMDESC memDesc, KSXSRV_HEAP heapHandle, uint64_t *devVAddr)
{
  DEVSVC_INJECT("KSXSRVMapToDevice");
  if (devVAddr == nullptr)
    return KSXSRV_ERROR_INVALID_PARAMS;
  std::lock_guard<std::mutex> guard(StateLock());
  std::shared_ptr<Allocation> allocation = LiveAllocation(memDesc);
  Heap *heap = LiveHeap(heapHandle);
  // The heap must belong to the context the memory was allocated in; memory mapped at allocation
  // is refused because its mapping lasts until it is freed.
  if (allocation == nullptr || allocation->mapImmediately || heap == nullptr ||
      heap->context != allocation->context.get())
    return KSXSRV_ERROR_INVALID_HANDLE;
  // One device mapping at a time: it must be released before the memory can be mapped again, in
  // the same heap or another.
  if (allocation->heap != nullptr)
    return KSXSRV_ERROR_MAPPING;
  const uint64_t address = ReserveRange(*heap, allocation.get(), allocation->alignment);
  if (address == 0)
    return KSXSRV_ERROR_OUT_OF_MEMORY;
  allocation->heap = heap;
  allocation->pub.devVAddr = address;
  *devVAddr = address;
  return KSXSRV_OK;
}

extern "C" KSXSRV_ERROR KSXSRVReleaseDeviceMapping(KSXSRV_MEMDESC memDesc)
{
  DEVSVC_INJECT("KSXSRVReleaseDeviceMapping");
  std::lock_guard<std::mutex> guard(StateLock());
  std::shared_ptr<Allocation> allocation = LiveAllocation(memDesc);
  if (allocation == nullptr || allocation->mapImmediately)
    return KSXSRV_ERROR_INVALID_HANDLE;
  if (allocation->heap == nullptr)
    return KSXSRV_ERROR_MAPPING;
  // Erase first, while the address is still the key. Host memory and its contents stay, so a later
  // mapping shows the same bytes, perhaps at another address.
  allocation->heap->used.erase(allocation->pub.devVAddr);
  allocation->heap = nullptr;
  allocation->pub.devVAddr = 0;
  return KSXSRV_OK;
}

extern "C" KSXSRV_ERROR KSXSRVFreeDeviceMem(KSXSRV_MEMDESC memDesc)
{
  DEVSVC_INJECT("KSXSRVFreeDeviceMem");
  return Free(memDesc, false, "KSXSRVFreeDeviceMem");
}

extern "C" KSXSRV_ERROR KSXSRVAcquireCPUMapping(KSXSRV_MEMDESC memDesc, void **cpuAddr)
{
  DEVSVC_INJECT("KSXSRVAcquireCPUMapping");
  if (cpuAddr == nullptr)
    return KSXSRV_ERROR_INVALID_PARAMS;
  std::lock_guard<std::mutex> guard(StateLock());
  std::shared_ptr<Allocation> allocation = LiveAllocation(memDesc);
  if (allocation == nullptr)
    return KSXSRV_ERROR_INVALID_HANDLE;
  // Every mapping hands out the same host pointer; the count only lets KSXSRVReleaseCPUMapping
  // refuse a release that has no matching acquire.
  allocation->cpuMappings++;
  *cpuAddr = allocation->host;
  return KSXSRV_OK;
}

extern "C" KSXSRV_ERROR KSXSRVReleaseCPUMapping(KSXSRV_MEMDESC memDesc)
{
  DEVSVC_INJECT("KSXSRVReleaseCPUMapping");
  std::lock_guard<std::mutex> guard(StateLock());
  std::shared_ptr<Allocation> allocation = LiveAllocation(memDesc);
  if (allocation == nullptr)
    return KSXSRV_ERROR_INVALID_HANDLE;
  if (allocation->cpuMappings == 0)
    return KSXSRV_ERROR_MAPPING;
  allocation->cpuMappings--;
  return KSXSRV_OK;
}

extern "C" void KSXSRVMemSet(void *dst, int value, size_t size) { std::memset(dst, value, size); }

extern "C" void KSXSRVMemCopy(void *dst, const void *src, size_t size) { std::memcpy(dst, src, size); }

extern "C" KSXSRV_ERROR KSXSRVDevmemWaitIdle(KSXSRV_MEMDESC memDesc, uint32_t timeoutMs)
{
  DEVSVC_INJECT("KSXSRVDevmemWaitIdle");
  // wait_for lets go of the state lock while it sleeps, so other threads can take it and end the
  // work; that needs a unique_lock.
  std::unique_lock<std::mutex> guard(StateLock());
  std::shared_ptr<Allocation> allocation = LiveAllocation(memDesc);
  if (allocation == nullptr)
    return KSXSRV_ERROR_INVALID_HANDLE;
  // The writes submitted so far, like the fences their submitters were handed.
  const uint64_t lastWrite = allocation->writesSubmitted;
  // Writes submitted during the wait do not prolong it, as the target was fixed beforehand. The
  // shared pointer keeps the allocation alive if it is freed meanwhile. A timeout of 0 just tests
  // the present state.
  const bool idle = WorkEnded().wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                         [&] { return allocation->WritesEndedUpTo(lastWrite); });
  return idle ? KSXSRV_OK : KSXSRV_ERROR_TIMEOUT;
}
