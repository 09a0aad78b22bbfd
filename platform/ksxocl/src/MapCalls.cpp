// Maps and unmaps of buffers and images (MapPlaces.h): every runtime call of them under
// the object's lock, and a held map's pointer known at its enqueue without waiting.
#include "EnqueueChecks.h"
#include "Export.h"
#include "HeldCommands.h"
#include "KeptArguments.h"
#include "MapPlaces.h"
#include "RealOpenCL.h"

#include <array>
#include <functional>
#include <vector>

using namespace ksxocl;

namespace {

// One map of a buffer or an image through the runtime, not blocking, on a queue with the
// given flags and wait list; an image's row and slice pitches go to `pitches`.
using MapCall = std::function<void *(cl_command_queue queue, cl_map_flags flags, cl_uint count,
                                     const cl_event *waits, cl_event *made, cl_int *status,
                                     size_t pitches[2])>;

// What is mapped, as the caller's call and a map of the object's first byte or pixel,
// and how far the caller's map lands from the first byte, given the object's pitches.
struct MapShape {
  cl_mem memory;
  MapCall map;
  MapCall mapFirst;
  std::function<size_t(const size_t pitches[2])> offset;
};

struct Mapped {
  void *at = nullptr;
  size_t pitches[2] = {0, 0};
};

std::unique_lock<std::mutex> lockCalls(ObjectMaps *maps) {
  return maps ? std::unique_lock<std::mutex>(maps->calls) : std::unique_lock<std::mutex>();
}

// Gives the runtime a map or unmap of the object (its lock held) that also waits for
// the object's last one: the runtime is not safe for two of them running at once (a
// map on one queue and a map and unmap on another, unmapped in reverse order, crash in
// it), and the stand-in places held ones in an order of its own.
cl_int inObjectOrder(ObjectMaps *maps, cl_uint count, const cl_event *waits, cl_event *made,
                     FunctionRef<cl_int(cl_uint, const cl_event *, cl_event *)> call) {
  if (!maps)
    return call(count, waits, made);
  std::vector<cl_event> list(waits, waits + count);
  if (maps->last)
    list.push_back(maps->last);
  cl_event own = nullptr;
  cl_int status = call(static_cast<cl_uint>(list.size()), list.empty() ? nullptr : list.data(),
                       &own);
  if (status != CL_SUCCESS || !own)
    return status;
  if (maps->last)
    real().clReleaseEvent(maps->last);
  maps->last = own;
  if (made) {
    real().clRetainEvent(own);
    *made = own;
  }
  return status;
}

// Learns where the object's maps land from a map found at `found` (its lock held).
void learn(ObjectMaps &maps, const MapShape &shape, const Mapped &found) {
  if (maps.known)
    return;
  maps.known = true;
  maps.first = static_cast<unsigned char *>(found.at) - shape.offset(found.pitches);
  maps.pitches[0] = found.pitches[0];
  maps.pitches[1] = found.pitches[1];
}

// A map through the runtime, under the object's lock; `opens`: its pointer is a new
// mapping (not one a held map counted already).
Mapped runtimeMap(ObjectMaps *maps, const MapShape &shape, cl_command_queue queue,
                  cl_map_flags flags, cl_uint count, const cl_event *waits, cl_event *made,
                  cl_int &status, bool opens) {
  std::unique_lock<std::mutex> lock = lockCalls(maps);
  Mapped found;
  inObjectOrder(maps, count, waits, made, [&](cl_uint n, const cl_event *list, cl_event *own) {
    found.at = shape.map(queue, flags, n, list, own, &status, found.pitches);
    return status;
  });
  if (maps && status == CL_SUCCESS && found.at) {
    learn(*maps, shape, found);
    if (opens)
      maps->open.insert(found.at);
  }
  return found;
}

// Where the object's maps land, asked of the runtime with a map of its first byte or
// pixel on a queue of the stand-in's, undone at once; the runtime gives a map's pointer
// when it is enqueued, and neither call waits. The object's lock is held, so no other
// map of it through the stand-in runs meanwhile. False when the runtime cannot tell.
bool learnPlace(ObjectMaps &maps, const MapShape &shape, cl_command_queue queue) {
  cl_context context = nullptr;
  cl_device_id device = nullptr;
  cl_mem_flags memoryFlags = 0;
  if (real().clGetCommandQueueInfo(queue, CL_QUEUE_CONTEXT, sizeof(context), &context,
                                   nullptr) != CL_SUCCESS ||
      real().clGetCommandQueueInfo(queue, CL_QUEUE_DEVICE, sizeof(device), &device, nullptr) !=
          CL_SUCCESS ||
      real().clGetMemObjectInfo(shape.memory, CL_MEM_FLAGS, sizeof(memoryFlags), &memoryFlags,
                                nullptr) != CL_SUCCESS)
    return false;
  // The runtime refuses a map for reading of an object the host may only write.
  cl_map_flags flags = memoryFlags & (CL_MEM_HOST_WRITE_ONLY | CL_MEM_HOST_NO_ACCESS)
                           ? CL_MAP_WRITE_INVALIDATE_REGION
                           : CL_MAP_READ;
  cl_int status = CL_SUCCESS;
  cl_command_queue side =
      real().clCreateCommandQueueWithProperties(context, device, nullptr, &status);
  if (!side)
    return false;
  Mapped found;
  inObjectOrder(&maps, 0, nullptr, nullptr, [&](cl_uint n, const cl_event *list, cl_event *own) {
    found.at = shape.mapFirst(side, flags, n, list, own, &status, found.pitches);
    return status;
  });
  if (found.at)
    inObjectOrder(&maps, 0, nullptr, nullptr,
                  [&](cl_uint n, const cl_event *list, cl_event *own) {
                    return real().clEnqueueUnmapMemObject(side, shape.memory, found.at, n, list,
                                                          own);
                  });
  real().clFlush(side);
  real().clReleaseCommandQueue(side);
  if (status != CL_SUCCESS || !found.at)
    return false;
  maps.known = true;
  maps.first = static_cast<unsigned char *>(found.at);
  maps.pitches[0] = found.pitches[0];
  maps.pitches[1] = found.pitches[1];
  return true;
}

// A held map's pointer (and an image's pitches) is known at once: where the object's
// maps land, learnt once. A held map that then lands elsewhere fails with
// CL_MAP_FAILURE. Where the runtime cannot tell, a held map returns once it is enqueued.
void *enqueueMap(cl_command_queue queue, cl_command_type type, cl_bool blocking,
                 cl_map_flags flags, cl_uint count, const cl_event *list, cl_event *event,
                 cl_int *errcode_ret, size_t *row_pitch, size_t *slice_pitch,
                 FunctionRef<cl_int()> check, const MapShape &shape) {
  auto mapped = std::make_shared<Mapped>();
  std::shared_ptr<ObjectMaps> maps = objectMaps(shape.memory);
  auto now = [&](cl_uint n, const cl_event *waits, cl_event *made) {
    cl_int status = CL_SUCCESS;
    *mapped = runtimeMap(maps.get(), shape, queue, flags, n, waits, made, status, true);
    return status;
  };
  EnqueueRequest request{queue, type, Ordering::Command, count, list, event, blocking != CL_FALSE};
  auto keep = [&]() -> KeptCall {
    Mapped expected;
    if (maps) {
      std::lock_guard<std::mutex> lock(maps->calls);
      if (maps->known || learnPlace(*maps, shape, queue)) {
        expected.pitches[0] = maps->pitches[0];
        expected.pitches[1] = maps->pitches[1];
        expected.at = maps->first + shape.offset(maps->pitches);
        maps->open.insert(expected.at);
      }
    }
    request.returnsPlaced = expected.at == nullptr;
    if (expected.at)
      *mapped = expected;
    auto kept = std::make_shared<KeptArguments>();
    kept->retain(shape.memory);
    return [queue, flags, shape, maps, mapped, expected, kept](
               cl_uint n, const cl_event *waits, cl_event *made) {
      cl_int status = CL_SUCCESS;
      Mapped found =
          runtimeMap(maps.get(), shape, queue, flags, n, waits, made, status, !expected.at);
      if (status != CL_SUCCESS || !expected.at) {
        *mapped = found;
        return status;
      }
      if (found.at != expected.at || found.pitches[0] != expected.pitches[0] ||
          found.pitches[1] != expected.pitches[1]) {
        if (made && *made) {
          real().clReleaseEvent(*made);
          *made = nullptr;
        }
        return CL_MAP_FAILURE;
      }
      return status;
    };
  };
  cl_int status = enqueueCommand(request, check, now, keep);
  if (errcode_ret)
    *errcode_ret = status;
  if (status != CL_SUCCESS)
    return nullptr;
  if (row_pitch)
    *row_pitch = mapped->pitches[0];
  if (slice_pitch)
    *slice_pitch = mapped->pitches[1];
  return mapped->at;
}

}  // namespace

KSXOCL_EXPORT void *CL_API_CALL clEnqueueMapBuffer(
    cl_command_queue command_queue, cl_mem buffer, cl_bool blocking_map, cl_map_flags map_flags,
    size_t offset, size_t size, cl_uint num_events_in_wait_list, const cl_event *event_wait_list,
    cl_event *event, cl_int *errcode_ret) {
  MapShape shape;
  shape.memory = buffer;
  shape.map = [buffer, offset, size](cl_command_queue queue, cl_map_flags flags, cl_uint n,
                                     const cl_event *waits, cl_event *made, cl_int *status,
                                     size_t *) {
    return real().clEnqueueMapBuffer(queue, buffer, CL_FALSE, flags, offset, size, n, waits,
                                     made, status);
  };
  shape.mapFirst = [buffer](cl_command_queue queue, cl_map_flags flags, cl_uint n,
                            const cl_event *waits, cl_event *made, cl_int *status, size_t *) {
    return real().clEnqueueMapBuffer(queue, buffer, CL_FALSE, flags, 0, 1, n, waits, made,
                                     status);
  };
  shape.offset = [offset](const size_t *) { return offset; };
  auto check = [&] {
    return checks::clEnqueueMapBuffer(command_queue, buffer, map_flags, offset, size);
  };
  return enqueueMap(command_queue, CL_COMMAND_MAP_BUFFER, blocking_map, map_flags,
                    num_events_in_wait_list, event_wait_list, event, errcode_ret, nullptr,
                    nullptr, check, shape);
}

KSXOCL_EXPORT void *CL_API_CALL clEnqueueMapImage(
    cl_command_queue command_queue, cl_mem image, cl_bool blocking_map, cl_map_flags map_flags,
    const size_t *origin, const size_t *region, size_t *image_row_pitch,
    size_t *image_slice_pitch, cl_uint num_events_in_wait_list, const cl_event *event_wait_list,
    cl_event *event, cl_int *errcode_ret) {
  // The runtime says what is wrong; its wait list, which may hold user events, is not
  // looked at before.
  if (!origin || !region || !image_row_pitch)
    return real().clEnqueueMapImage(command_queue, image, blocking_map, map_flags, origin,
                                    region, image_row_pitch, image_slice_pitch, 0, nullptr,
                                    nullptr, errcode_ret);
  std::array<size_t, 3> from, extent;
  std::copy(origin, origin + 3, from.begin());
  std::copy(region, region + 3, extent.begin());
  const bool slices = image_slice_pitch != nullptr;
  MapShape shape;
  shape.memory = image;
  shape.map = [image, from, extent, slices](cl_command_queue queue, cl_map_flags flags,
                                            cl_uint n, const cl_event *waits, cl_event *made,
                                            cl_int *status, size_t *pitches) {
    return real().clEnqueueMapImage(queue, image, CL_FALSE, flags, from.data(), extent.data(),
                                    &pitches[0], slices ? &pitches[1] : nullptr, n, waits, made,
                                    status);
  };
  shape.mapFirst = [image](cl_command_queue queue, cl_map_flags flags, cl_uint n,
                           const cl_event *waits, cl_event *made, cl_int *status,
                           size_t *pitches) {
    const size_t zero[3] = {0, 0, 0}, one[3] = {1, 1, 1};
    return real().clEnqueueMapImage(queue, image, CL_FALSE, flags, zero, one, &pitches[0],
                                    &pitches[1], n, waits, made, status);
  };
  shape.offset = [image, from](const size_t *pitches) {
    size_t element = 0;
    real().clGetImageInfo(image, CL_IMAGE_ELEMENT_SIZE, sizeof(element), &element, nullptr);
    return from[0] * element + from[1] * pitches[0] + from[2] * pitches[1];
  };
  auto check = [&] {
    return checks::clEnqueueMapImage(command_queue, image, map_flags, origin, region,
                                     image_row_pitch, image_slice_pitch);
  };
  return enqueueMap(command_queue, CL_COMMAND_MAP_IMAGE, blocking_map, map_flags,
                    num_events_in_wait_list, event_wait_list, event, errcode_ret,
                    image_row_pitch, image_slice_pitch, check, shape);
}

KSXOCL_EXPORT cl_int CL_API_CALL clEnqueueUnmapMemObject(cl_command_queue command_queue,
                                                         cl_mem memobj, void *mapped_ptr,
                                                         cl_uint num_events_in_wait_list,
                                                         const cl_event *event_wait_list,
                                                         cl_event *event) {
  std::shared_ptr<ObjectMaps> maps = objectMaps(memobj);
  auto unmap = [maps, memobj, mapped_ptr](cl_command_queue queue, cl_uint n,
                                          const cl_event *waits, cl_event *made) {
    std::unique_lock<std::mutex> lock = lockCalls(maps.get());
    return inObjectOrder(maps.get(), n, waits, made,
                         [&](cl_uint count, const cl_event *list, cl_event *own) {
                           return real().clEnqueueUnmapMemObject(queue, memobj, mapped_ptr,
                                                                 count, list, own);
                         });
  };
  auto close = [&] {
    if (!maps)
      return;
    std::lock_guard<std::mutex> lock(maps->calls);
    auto found = maps->open.find(mapped_ptr);
    if (found != maps->open.end())
      maps->open.erase(found);
  };
  auto check = [&] {
    if (cl_int status = checks::clEnqueueUnmapMemObject(command_queue, memobj, mapped_ptr,
                                                        num_events_in_wait_list,
                                                        event_wait_list, event))
      return status;
    if (!maps)
      return CL_SUCCESS;
    std::lock_guard<std::mutex> lock(maps->calls);
    return maps->open.count(mapped_ptr) ? CL_SUCCESS : CL_INVALID_VALUE;
  };
  auto now = [&](cl_uint n, const cl_event *waits, cl_event *made) {
    cl_int status = unmap(command_queue, n, waits, made);
    if (status == CL_SUCCESS)
      close();
    return status;
  };
  auto keep = [&]() -> KeptCall {
    close();
    auto kept = std::make_shared<KeptArguments>();
    kept->retain(memobj);
    cl_command_queue queue = command_queue;
    return [queue, unmap, kept](cl_uint n, const cl_event *waits, cl_event *made) {
      return unmap(queue, n, waits, made);
    };
  };
  return enqueueCommand({command_queue, CL_COMMAND_UNMAP_MEM_OBJECT, Ordering::Command,
                         num_events_in_wait_list, event_wait_list, event, false},
                        check, now, keep);
}
