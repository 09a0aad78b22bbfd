// The off-screen display: drawables are General-heap allocations of the services
// library, presented by waiting for the GPU work that writes them and, when asked,
// writing the presented rows to a file. Settings come from the environment (README.md).
#include "ramk_display.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

// How long a present waits for the work submitted before it that writes its buffer: as
// long as that work takes. Work here always ends (a job waits only for fences of work
// submitted before it), and how long it takes grows with what the caller asked for (tens
// of thousands of full-size triangles a frame, under a sanitizer on a loaded machine), so
// any fixed limit would be shorter than some accepted frame.
constexpr uint32_t kPresentTimeoutMs = UINT32_MAX;

// Reads an unsigned setting from the environment at each call and returns the fallback for
// anything that is not wholly a number in range.
uint32_t Setting(const char *name, uint32_t fallback)
{
  const char *text = std::getenv(name);
  // The first character must be a digit because strtoull would also take leading spaces and signs,
  // and would turn "-1" into a huge value.
  if (text == nullptr || *text < '0' || *text > '9')
    return fallback;
  char *end = nullptr;
  // Base 0 accepts C notation: "0x10" gives 16 and "010" gives 8.
  const unsigned long long value = std::strtoull(text, &end, 0);
  // Trailing text such as "800px" is refused. A number too large for strtoull comes back as its
  // maximum, which is above UINT32_MAX and so also gives the fallback.
  return *end == '\0' && value <= UINT32_MAX ? static_cast<uint32_t>(value) : fallback;
}

// Every format other than 85 counts as 4 bytes, so the format must be checked against the offered
// ones before this is called.
uint32_t BytesPerPixel(uint32_t format) { return format == 85 ? 2 : 4; }

}  // namespace

// A null cpuAddr means that no CPU mapping is held, which FreeBuffers relies on. The index is the
// buffer's position in its drawable's vector. There is no destructor, so deleting the struct does
// not free the device memory.
struct RAMKDisplayBuffer {
  KSXSRV_MEMDESC memory = nullptr;
  void *cpuAddr = nullptr;
  uint32_t index = 0;
};

// Buffers are held by pointer because their addresses serve as the handles given to callers. The
// field current is the index that the next acquire hands out, and only a present moves it.
struct RAMKWindowDrawable {
  RAMK_DRAWABLE_DESC desc{};
  std::vector<std::unique_ptr<RAMKDisplayBuffer>> buffers;
  uint32_t current = 0;
  uint32_t presents = 0;
};

// Owns its drawables through raw pointers, which the destroy calls delete. The connection and
// memory context are borrowed and are not closed here.
struct RAMKDisplayContext {
  KSXSRV_CONNECTION connection;
  KSXSRV_DEVMEM_CONTEXT memory;
  uint32_t maxSwapDepth;
  std::set<RAMKWindowDrawable *> drawables;
};

namespace {

// One mutex guards the set of contexts and everything reached from it. It is not recursive, so a
// function holding it must not call another entry point that takes it.
std::mutex &Lock()
{
  static std::mutex lock;
  return lock;
}

// The live contexts, kept so that a handle can be looked up by address before it is dereferenced.
std::set<RAMKDisplayContext *> &Contexts()
{
  static std::set<RAMKDisplayContext *> live;
  return live;
}

// The caller must hold Lock(). The context is looked up first, and only then are its drawables
// read, so an unknown context pointer is never followed. A null drawable asks about the context
// alone.
bool Live(RAMKDisplayContext *context, RAMKWindowDrawable *drawable)
{
  return Contexts().count(context) != 0 && (drawable == nullptr || context->drawables.count(drawable) != 0);
}

// Compares addresses without dereferencing the buffer, so a stale or null pointer just yields
// false.
bool Owns(RAMKWindowDrawable *drawable, RAMKDisplayBuffer *buffer)
{
  for (const auto &b : drawable->buffers)
    if (b.get() == buffer)
      return true;
  return false;
}

// For the helpers that receive a buffer but no drawable: searches every drawable of the context.
bool ContextOwns(RAMKDisplayContext *context, RAMKDisplayBuffer *buffer)
{
  for (RAMKWindowDrawable *drawable : context->drawables)
    if (Owns(drawable, buffer))
      return true;
  return false;
}

void FreeBuffers(RAMKWindowDrawable &drawable)
{
  for (const auto &buffer : drawable.buffers) {
    // The mapping is given back while its memory still exists, and only if one was obtained.
    if (buffer->cpuAddr != nullptr)
      KSXSRVReleaseCPUMapping(buffer->memory);
    KSXSRVFreeDeviceMemMIW(buffer->memory);
  }
  drawable.buffers.clear();
}

// Writes the presented rows as stored, padding included, after a one-line header.
void DumpBuffer(const RAMKWindowDrawable &drawable, const RAMKDisplayBuffer &buffer)
{
  const char *path = std::getenv("KSX_RAMK_DUMP");
  if (path == nullptr || *path == '\0')
    return;
  // Opening with "wb" empties the file, so it holds the latest present only. Failures to write are
  // reported on stderr and do not change the result of the present.
  FILE *file = std::fopen(path, "wb");
  if (file == nullptr) {
    std::fprintf(stderr, "ramk_DisplayWindowDrawablePresent: cannot write %s\n", path);
    return;
  }
  const RAMK_DRAWABLE_DESC &d = drawable.desc;
  // At the default size and format without padding the header reads "RAMK 800 600 89 3200", and
  // 3200 x 600 = 1920000 bytes of rows follow.
  std::fprintf(file, "RAMK %u %u %u %u\n", d.width, d.height, d.pixelFormat, d.stride);
  std::fwrite(buffer.cpuAddr, 1, static_cast<size_t>(d.stride) * d.height, file);
  if (std::fclose(file) != 0)
    std::fprintf(stderr, "ramk_DisplayWindowDrawablePresent: writing %s failed\n", path);
}

}  // namespace

extern "C" const char *ramk_DisplayGetTypeName(void) { return "offscreen"; }

extern "C" RAMK_DISPLAY_CONTEXT ramk_DisplayCreateContext(KSXSRV_CONNECTION connection,
                                                          KSXSRV_DEVMEM_CONTEXT devMemContext,
                                                          const uint32_t *maxSwapDepth)
{
  if (connection == nullptr || devMemContext == nullptr)
    return nullptr;
  auto *context = new (std::nothrow) RAMKDisplayContext{connection, devMemContext,
                                                        maxSwapDepth ? *maxSwapDepth : 0, {}};
  if (context == nullptr)
    return nullptr;
  // The context is unknown to other calls until it is inserted, so only the insertion needs the
  // lock.
  std::lock_guard<std::mutex> guard(Lock());
  Contexts().insert(context);
  return context;
}

extern "C" KSXSRV_ERROR ramk_DisplayDestroyContext(RAMK_DISPLAY_CONTEXT context)
{
  std::lock_guard<std::mutex> guard(Lock());
  if (!Live(context, nullptr))
    return KSXSRV_ERROR_INVALID_HANDLE;
  // Leftover drawables are freed without waiting for pending work. The set itself is not changed
  // during the loop, only the objects it points to.
  for (RAMKWindowDrawable *drawable : context->drawables) {
    std::fprintf(stderr, "ramk_DisplayDestroyContext: a window drawable was still alive\n");
    FreeBuffers(*drawable);
    delete drawable;
  }
  Contexts().erase(context);
  delete context;
  return KSXSRV_OK;
}

extern "C" KSXSRV_ERROR ramk_DisplayQueryCapabilities(RAMK_DISPLAY_CONTEXT context, RAMK_DISPLAY_CAPS *caps)
{
  std::lock_guard<std::mutex> guard(Lock());
  if (caps == nullptr)
    return KSXSRV_ERROR_INVALID_PARAMS;
  if (!Live(context, nullptr))
    return KSXSRV_ERROR_INVALID_HANDLE;
  caps->minSwapInterval = Setting("KSX_RAMK_MIN_SWAP_INTERVAL", 0);
  caps->maxSwapInterval = 24;
  caps->maxSwapDepth = 8;
  return KSXSRV_OK;
}

extern "C" KSXSRV_ERROR ramk_DisplayCheckCapabilities(RAMK_DISPLAY_CONTEXT context, uint32_t *swapInterval,
                                                      uint32_t *maxSwapDepth, uint32_t adjust)
{
  RAMK_DISPLAY_CAPS caps;
  // The query takes the lock itself, so it must not be held here.
  if (KSXSRV_ERROR error = ramk_DisplayQueryCapabilities(context, &caps))
    return error;
  KSXSRV_ERROR result = KSXSRV_OK;
  // Adjusting does not turn the result into success: an interval of 30 becomes 24, and the call
  // still returns KSXSRV_ERROR_NOT_SUPPORTED so that the caller learns it was changed. Null values
  // are skipped.
  auto check = [&](uint32_t *value, uint32_t low, uint32_t high) {
    if (value == nullptr || (*value >= low && *value <= high))
      return;
    result = KSXSRV_ERROR_NOT_SUPPORTED;
    if (adjust)
      *value = *value < low ? low : high;
  };
  check(swapInterval, caps.minSwapInterval, caps.maxSwapInterval);
  check(maxSwapDepth, 0, caps.maxSwapDepth);
  return result;
}

extern "C" RAMK_WINDOW_DRAWABLE ramk_DisplayCreateWindowDrawable(RAMK_DISPLAY_CONTEXT context,
                                                                 const RAMK_WINDOW_REQUEST *request,
                                                                 RAMK_DRAWABLE_DESC *desc)
{
  std::lock_guard<std::mutex> guard(Lock());
  if (request == nullptr || !Live(context, nullptr))
    return nullptr;
  if (request->fbcEnabled != 0) {
    std::fprintf(stderr, "ramk_DisplayCreateWindowDrawable: frame buffer compression (mode %u) is not "
                         "available on the offscreen display\n", request->fbcMode);
    return nullptr;
  }
  // The unique_ptr deletes the drawable on an early return but not its device memory, so the
  // failure paths after the first allocation call FreeBuffers first.
  auto drawable = std::make_unique<RAMKWindowDrawable>();
  RAMK_DRAWABLE_DESC &d = drawable->desc;
  d.width = Setting("KSX_RAMK_WIDTH", 800);
  d.height = Setting("KSX_RAMK_HEIGHT", 600);
  d.pixelFormat = Setting("KSX_RAMK_FORMAT", 89);
  d.bufferCount = request->bufferCount != 0 ? request->bufferCount : Setting("KSX_RAMK_BUFFERS", 2);
  d.swapInterval = request->swapInterval;
  const uint32_t padding = Setting("KSX_RAMK_STRIDE_PAD", 0);
  if (d.pixelFormat != 85 && d.pixelFormat != 89 && d.pixelFormat != 90) {
    std::fprintf(stderr, "ramk_DisplayCreateWindowDrawable: pixel format %u is not offered (85, 89, 90)\n",
                 d.pixelFormat);
    return nullptr;
  }
  const uint32_t bpp = BytesPerPixel(d.pixelFormat);
  // Padding must be whole pixels so that each row starts on a pixel boundary: 6 bytes are accepted
  // for format 85 but refused for 89, as 6 % 4 is 2. The limits keep the stride at 16384 x 4 +
  // 65536 = 131072 bytes at most.
  if (d.width == 0 || d.height == 0 || d.width > 16384 || d.height > 16384 || padding % bpp != 0 ||
      padding > 65536 || d.bufferCount > 16) {
    std::fprintf(stderr, "ramk_DisplayCreateWindowDrawable: size %ux%u, padding %u or %u buffers not offered\n",
                 d.width, d.height, padding, d.bufferCount);
    return nullptr;
  }
  d.stride = d.width * bpp + padding;

  KSXSRV_HEAP heap = nullptr;
  if (KSXSRVFindHeapByName(context->memory, "General", &heap) != KSXSRV_OK)
    return nullptr;
  for (uint32_t i = 0; i < d.bufferCount; ++i) {
    auto buffer = std::make_unique<RAMKDisplayBuffer>();
    buffer->index = i;
    const std::string name = "Display buffer " + std::to_string(i);
    // If this fails, the new buffer is not yet in the vector and has no memory, so FreeBuffers
    // handles just the earlier ones.
    if (KSXSRVSubAllocDeviceMemMIW(1, heap, uint64_t(d.stride) * d.height, 4096, 0, name.c_str(),
                                   &buffer->memory) != KSXSRV_OK) {
      FreeBuffers(*drawable);
      return nullptr;
    }
    const bool mapped = KSXSRVAcquireCPUMapping(buffer->memory, &buffer->cpuAddr) == KSXSRV_OK;
    // Stored before the mapping result is checked, so that FreeBuffers also frees this buffer's
    // memory when mapping failed.
    drawable->buffers.push_back(std::move(buffer));
    if (!mapped) {
      // Makes sure FreeBuffers does not release a mapping that was never obtained.
      drawable->buffers.back()->cpuAddr = nullptr;
      FreeBuffers(*drawable);
      return nullptr;
    }
  }
  if (desc != nullptr)
    *desc = d;
  // From here the context's set is what keeps the drawable known, and a destroy call must delete
  // it.
  context->drawables.insert(drawable.get());
  return drawable.release();
}

extern "C" KSXSRV_ERROR ramk_DisplayDestroyWindowDrawable(RAMK_DISPLAY_CONTEXT context, RAMK_WINDOW_DRAWABLE drawable,
                                                          uint32_t waitIdle)
{
  std::lock_guard<std::mutex> guard(Lock());
  if (!Live(context, drawable))
    return KSXSRV_ERROR_INVALID_HANDLE;
  // The lock stays held during this wait, so other display calls that need it are held up until
  // the buffers are idle. The result of the wait does not stop the destruction.
  if (waitIdle)
    for (const auto &buffer : drawable->buffers)
      KSXSRVDevmemWaitIdle(buffer->memory, kPresentTimeoutMs);
  FreeBuffers(*drawable);
  context->drawables.erase(drawable);
  delete drawable;
  return KSXSRV_OK;
}

extern "C" RAMK_DISPLAY_BUFFER ramk_DisplayWindowDrawableAcquire(RAMK_DISPLAY_CONTEXT context,
                                                                 RAMK_WINDOW_DRAWABLE drawable,
                                                                 RAMK_SURFACE_DESC *surface)
{
  std::lock_guard<std::mutex> guard(Lock());
  if (surface == nullptr || !Live(context, drawable))
    return nullptr;
  // Acquiring changes no state, so repeated calls return the same buffer until a present moves
  // current on. It does not wait for earlier work on that buffer.
  RAMKDisplayBuffer *buffer = drawable->buffers[drawable->current].get();
  const RAMK_DRAWABLE_DESC &d = drawable->desc;
  *surface = RAMK_SURFACE_DESC{buffer->memory, buffer->cpuAddr, d.stride, 0, d.pixelFormat,
                               d.width, d.height, uint64_t(d.stride) * d.height};
  return buffer;
}

extern "C" KSXSRV_ERROR ramk_DisplayWindowDrawableRelease(RAMK_DISPLAY_CONTEXT context, RAMK_WINDOW_DRAWABLE drawable,
                                                          RAMK_DISPLAY_BUFFER buffer)
{
  std::lock_guard<std::mutex> guard(Lock());
  // Release only checks that the handles belong together. It neither advances to another buffer
  // nor waits for work.
  if (!Live(context, drawable) || !Owns(drawable, buffer))
    return KSXSRV_ERROR_INVALID_HANDLE;
  return KSXSRV_OK;
}

extern "C" KSXSRV_ERROR ramk_DisplayWindowDrawablePresent(RAMK_DISPLAY_CONTEXT context, RAMK_WINDOW_DRAWABLE drawable,
                                                          RAMK_DISPLAY_BUFFER buffer, uint32_t *presentCount)
{
  KSXSRV_MEMDESC memory = nullptr;
  {
    std::lock_guard<std::mutex> guard(Lock());
    if (!Live(context, drawable) || !Owns(drawable, buffer))
      return KSXSRV_ERROR_INVALID_HANDLE;
    // The memory handle is copied out under the lock so that the wait below can run without it.
    memory = buffer->memory;
  }
  // Other threads keep acquiring, releasing and submitting work that writes the buffer
  // while this drains: only the work submitted before the present is waited for.
  if (KSXSRV_ERROR error = KSXSRVDevmemWaitIdle(memory, kPresentTimeoutMs))
    return error;
  std::lock_guard<std::mutex> guard(Lock());
  // The handles are checked again because another thread may have destroyed the drawable or
  // context while the lock was free.
  if (!Live(context, drawable) || !Owns(drawable, buffer))
    return KSXSRV_ERROR_INVALID_HANDLE;
  // Dumped after the wait, so the submitted work has finished writing, and under the lock, so a
  // destroy call cannot unmap the rows meanwhile.
  DumpBuffer(*drawable, *buffer);
  // Counts on from the presented buffer, not from current: with two buffers, presenting index 1
  // gives (1 + 1) % 2 = 0.
  drawable->current = (buffer->index + 1) % drawable->buffers.size();
  drawable->presents++;
  if (presentCount != nullptr)
    *presentCount = drawable->presents;
  return KSXSRV_OK;
}

extern "C" KSXSRV_ERROR ramk_DisplayHelperTQCommand(RAMK_DISPLAY_CONTEXT context, void *command,
                                                    const RAMK_SURFACE_DESC *surface, RAMK_DISPLAY_BUFFER buffer,
                                                    const void *destination, KSXSRV_FENCE **fence,
                                                    uint32_t *syncCount)
{
  std::lock_guard<std::mutex> guard(Lock());
  if (command == nullptr || surface == nullptr || destination == nullptr || fence == nullptr ||
      syncCount == nullptr)
    return KSXSRV_ERROR_INVALID_PARAMS;
  // Ownership is tested before buffer->memory is read. The surface must describe this same buffer,
  // so a description kept from another buffer's acquire is refused.
  if (!Live(context, nullptr) || !ContextOwns(context, buffer) || surface->memDesc != buffer->memory)
    return KSXSRV_ERROR_INVALID_HANDLE;
  // The caller's command must reach at least QNT_TQ_DESTINATION + QNT_SURFACE_SIZE bytes, and the
  // destination record must hold QNT_SURFACE_SIZE bytes. The surface is used only for the check
  // above.
  std::memcpy(static_cast<uint8_t *>(command) + QNT_TQ_DESTINATION, destination, QNT_SURFACE_SIZE);
  *fence = nullptr;
  *syncCount = 0;
  return KSXSRV_OK;
}

extern "C" KSXSRV_ERROR ramk_DisplayHelperKickTA(RAMK_DISPLAY_CONTEXT context, RAMK_DISPLAY_BUFFER buffer,
                                                 uint64_t *devVAddr, uint32_t *bufferIndex)
{
  std::lock_guard<std::mutex> guard(Lock());
  if (devVAddr == nullptr || bufferIndex == nullptr)
    return KSXSRV_ERROR_INVALID_PARAMS;
  // On failure neither output is written. The index returned on success counts within one
  // drawable, so buffers of two drawables can share an index, while the device address tells them
  // apart.
  if (!Live(context, nullptr) || !ContextOwns(context, buffer))
    return KSXSRV_ERROR_INVALID_HANDLE;
  *devVAddr = buffer->memory->devVAddr;
  *bufferIndex = buffer->index;
  return KSXSRV_OK;
}
