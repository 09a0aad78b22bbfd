// The runtime's checks at the enqueue, one function per call (EnqueueChecks.h). Each
// reads what it needs of the objects from the runtime and returns the code the runtime
// returns for the same call; where the runtime accepts what OpenCL would refuse (a map
// for reading and for writing over an invalidated region), so does the check.
#include "EnqueueChecks.h"

#include "MemoryObjects.h"
#include "RealOpenCL.h"

#include <cstdint>

namespace ksxocl::checks {
namespace {

// What the checks need to know of a memory object, filled by memoryOf. The values mean something
// once memoryOf has returned CL_SUCCESS, so callers look at the status before they read them.
struct Memory {
  cl_mem_object_type type = 0;
  cl_mem_flags flags = 0;
  size_t size = 0;
  cl_context context = nullptr;
};

// Asks the runtime for the context a queue belongs to. The status of the query is not looked at:
// the context starts as null, so a query that writes nothing yields null, which then compares
// unequal to the context of a live object.
cl_context contextOf(cl_command_queue queue) {
  cl_context context = nullptr;
  real().clGetCommandQueueInfo(queue, CL_QUEUE_CONTEXT, sizeof(context), &context, nullptr);
  return context;
}

// A memory object of the queue's context: CL_INVALID_MEM_OBJECT, CL_INVALID_CONTEXT.
cl_int memoryOf(cl_command_queue queue, cl_mem memory, Memory &facts) {
  // The null test comes first, so the runtime is not asked about a null handle. The queries then
  // run in turn until one fails, and a failure of any of them is taken to mean that the handle is
  // no memory object.
  if (!memory ||
      real().clGetMemObjectInfo(memory, CL_MEM_TYPE, sizeof(facts.type), &facts.type,
                                nullptr) != CL_SUCCESS ||
      real().clGetMemObjectInfo(memory, CL_MEM_FLAGS, sizeof(facts.flags), &facts.flags,
                                nullptr) != CL_SUCCESS ||
      real().clGetMemObjectInfo(memory, CL_MEM_SIZE, sizeof(facts.size), &facts.size,
                                nullptr) != CL_SUCCESS ||
      real().clGetMemObjectInfo(memory, CL_MEM_CONTEXT, sizeof(facts.context), &facts.context,
                                nullptr) != CL_SUCCESS)
    return CL_INVALID_MEM_OBJECT;
  // Contexts are compared after the object has proved valid, so a bad handle is reported as
  // CL_INVALID_MEM_OBJECT and not as a context mismatch.
  return facts.context == contextOf(queue) ? CL_SUCCESS : CL_INVALID_CONTEXT;
}

// Narrows memoryOf to buffers. An image of the right context gives CL_INVALID_MEM_OBJECT, while an
// object of another context gives CL_INVALID_CONTEXT whatever its type, because memoryOf answers
// first.
cl_int bufferOf(cl_command_queue queue, cl_mem memory, Memory &facts) {
  if (cl_int status = memoryOf(queue, memory, facts))
    return status;
  return facts.type == CL_MEM_OBJECT_BUFFER ? CL_SUCCESS : CL_INVALID_MEM_OBJECT;
}

// `size` bytes from `offset` lie in the object, and are some.
bool inside(const Memory &facts, size_t offset, size_t size) {
  // The end is tested by subtraction because offset + size could wrap around. With an object of
  // 100 bytes and offset 90, size 10 passes and size 11 fails; offset 101 is refused before the
  // subtraction could go below zero.
  return size != 0 && offset <= facts.size && size <= facts.size - offset;
}

// The host may read or write the object: CL_INVALID_OPERATION.
cl_int hostReads(const Memory &facts) {
  // The result is a status, not a truth value: zero (CL_SUCCESS) means the host may read. An
  // object created with none of the host flags passes both this and hostWrites.
  return facts.flags & (CL_MEM_HOST_WRITE_ONLY | CL_MEM_HOST_NO_ACCESS) ? CL_INVALID_OPERATION
                                                                         : CL_SUCCESS;
}
cl_int hostWrites(const Memory &facts) {
  return facts.flags & (CL_MEM_HOST_READ_ONLY | CL_MEM_HOST_NO_ACCESS) ? CL_INVALID_OPERATION
                                                                        : CL_SUCCESS;
}

// A fill's pattern: one of 1, 2, 4, ..., 128 bytes.
bool validPattern(const void *pattern, size_t size) {
  // A power of two shares no bit with the number below it: 8 & 7 is 0, but 12 & 11 is 8. Zero
  // would pass that test too, so it is refused on its own; the fill checks rely on this, since
  // they divide by the size afterwards.
  return pattern && size != 0 && size <= 128 && (size & (size - 1)) == 0;
}

// A rectangle of a buffer or of host memory: its pitches (0 standing for tight ones)
// and the byte after its last, which must be within `limit`.
bool rectangleInside(const size_t *origin, const size_t *region, size_t &row, size_t &slice,
                     size_t limit) {
  // The row pitch is settled before the slice pitch, which is derived from it. Both are
  // references, so the tight values are written back into the caller's variables. A region 4 bytes
  // wide and 3 rows high gets a row pitch of 4 and a slice pitch of 12.
  if (row == 0)
    row = region[0];
  if (slice == 0)
    slice = region[1] * row;
  // Pitches smaller than what they must hold would make rows or slices run into each other.
  if (row < region[0] || slice < region[1] * row)
    return false;
  // Offset of the first byte. With row pitch 10, slice pitch 30 and origin {2, 1, 0} it is 0 * 30
  // + 1 * 10 + 2 = 12.
  size_t start = origin[2] * slice + origin[1] * row + origin[0];
  // The last row counts with its width, not its whole pitch, so a rectangle may end right at the
  // end of the object. For region {4, 3, 2} at start 12 this is 12 + 30 + 20 + 4 = 66: a limit of
  // 66 passes, 65 does not. The subtractions need a region without zeros, which callers make sure
  // of with positiveRegion first.
  size_t end = start + (region[2] - 1) * slice + (region[1] - 1) * row + region[0];
  return end <= limit;
}

// Refuses a null region and one with a zero in any dimension. It goes ahead of rectangleInside and
// of the bounds test in imageRegion, which read the three values without testing the pointer.
bool positiveRegion(const size_t *region) {
  return region && region[0] && region[1] && region[2];
}

// The common body of the rectangle read and write. The pitches are taken by value, so
// rectangleInside can fill in tight ones without the caller of the API seeing it.
cl_int rectangleCall(cl_command_queue queue, cl_mem buffer, const size_t *bufferOrigin,
                     const size_t *hostOrigin, const size_t *region, size_t bufferRow,
                     size_t bufferSlice, size_t hostRow, size_t hostSlice, const void *ptr,
                     bool hostWritesBuffer) {
  Memory facts;
  if (cl_int status = bufferOf(queue, buffer, facts))
    return status;
  // The order matters: the pointers and the region are tested before rectangleInside reads through
  // them. The size of the host memory is not known here, so its limit is the largest size_t and
  // that call in effect judges the pitches alone.
  if (!ptr || !bufferOrigin || !hostOrigin || !positiveRegion(region) ||
      !rectangleInside(bufferOrigin, region, bufferRow, bufferSlice, facts.size) ||
      !rectangleInside(hostOrigin, region, hostRow, hostSlice, ~size_t(0)))
    return CL_INVALID_VALUE;
  // The host access flags come last, so a call with both a bad argument and a forbidden access is
  // answered with CL_INVALID_VALUE.
  return hostWritesBuffer ? hostWrites(facts) : hostReads(facts);
}

// What the image checks need: the facts common to memory objects, and the shape and format that
// imageOf adds to them.
struct Image {
  Memory memory;
  // Dimensions the image type lacks stay 1, which lets imageRegion treat all types alike: there an
  // origin of 0 and a region of 1 are the sole values that fit.
  size_t extent[3] = {1, 1, 1};  // width, height or array size, depth or array size
  // Bytes of one pixel, by which regions counted in pixels become bytes.
  size_t element = 0;
  cl_image_format format{};
};

// Fills `image` after memoryOf has accepted the handle and its context. Whether the object is an
// image at all is decided by the switch on its type, not by the status of the image queries.
cl_int imageOf(cl_command_queue queue, cl_mem memory, Image &image) {
  if (cl_int status = memoryOf(queue, memory, image.memory))
    return status;
  size_t width = 0, height = 0, depth = 0, layers = 0;
  real().clGetImageInfo(memory, CL_IMAGE_WIDTH, sizeof(width), &width, nullptr);
  real().clGetImageInfo(memory, CL_IMAGE_HEIGHT, sizeof(height), &height, nullptr);
  real().clGetImageInfo(memory, CL_IMAGE_DEPTH, sizeof(depth), &depth, nullptr);
  real().clGetImageInfo(memory, CL_IMAGE_ARRAY_SIZE, sizeof(layers), &layers, nullptr);
  real().clGetImageInfo(memory, CL_IMAGE_ELEMENT_SIZE, sizeof(image.element), &image.element,
                        nullptr);
  real().clGetImageInfo(memory, CL_IMAGE_FORMAT, sizeof(image.format), &image.format, nullptr);
  image.extent[0] = width;
  // Layers go where OpenCL puts the array index in an origin: second for a 1D array, third for a
  // 2D array. A 1D array 64 wide with 10 layers becomes {64, 10, 1}, a 2D array of 64 by 32 with
  // 10 layers {64, 32, 10}.
  switch (image.memory.type) {
  case CL_MEM_OBJECT_IMAGE1D:
  case CL_MEM_OBJECT_IMAGE1D_BUFFER:
    break;
  case CL_MEM_OBJECT_IMAGE1D_ARRAY:
    image.extent[1] = layers;
    break;
  case CL_MEM_OBJECT_IMAGE2D:
    image.extent[1] = height;
    break;
  case CL_MEM_OBJECT_IMAGE2D_ARRAY:
    image.extent[1] = height;
    image.extent[2] = layers;
    break;
  case CL_MEM_OBJECT_IMAGE3D:
    image.extent[1] = height;
    image.extent[2] = depth;
    break;
  default:
    // A buffer ends up here, as does any other type not listed above.
    return CL_INVALID_MEM_OBJECT;
  }
  return CL_SUCCESS;
}

// An origin and region within the image: CL_INVALID_VALUE.
cl_int imageRegion(const Image &image, const size_t *origin, const size_t *region) {
  if (!origin || !positiveRegion(region))
    return CL_INVALID_VALUE;
  // Written as in `inside`, so that no sum can wrap. In a dimension of 64, origin 60 with region 4
  // passes and region 5 fails; origin 64 passes the first test but leaves no room for a region,
  // which is at least 1.
  for (int d = 0; d < 3; ++d)
    if (origin[d] > image.extent[d] || region[d] > image.extent[d] - origin[d])
      return CL_INVALID_VALUE;
  return CL_SUCCESS;
}

// Size of the region when packed tightly in a buffer: 16 by 8 by 1 pixels of 4 bytes take 512. It
// reads the region unchecked, so imageRegion must have accepted it before.
size_t regionBytes(const Image &image, const size_t *region) {
  return image.element * region[0] * region[1] * region[2];
}

// The host memory of an image read or write: its pitches, 0 standing for tight ones.
cl_int hostPitches(const Image &image, const size_t *region, size_t row, size_t slice) {
  // Pitches are in bytes, the region in pixels. A row of 16 pixels of 4 bytes needs a pitch of at
  // least 64, so 60 is refused and 0 passes.
  if (row != 0 && row < region[0] * image.element)
    return CL_INVALID_VALUE;
  size_t tightRow = row ? row : region[0] * image.element;
  bool layered = image.memory.type == CL_MEM_OBJECT_IMAGE3D ||
                 image.memory.type == CL_MEM_OBJECT_IMAGE2D_ARRAY ||
                 image.memory.type == CL_MEM_OBJECT_IMAGE1D_ARRAY;
  // The slice pitch is judged for types that have layers or depth and is ignored for the others.
  // With a row pitch of 64 and 8 rows, a non-zero slice pitch below 512 is refused.
  if (layered && slice != 0 && slice < tightRow * region[1])
    return CL_INVALID_VALUE;
  return CL_SUCCESS;
}

// A read or write of an image region from or to host memory.
cl_int imageHostCall(cl_command_queue queue, cl_mem image, const size_t *origin,
                     const size_t *region, size_t row, size_t slice, const void *ptr,
                     bool hostWritesImage) {
  // The checks run from the object to the region, the pointer, the pitches and at last the host
  // access, and the first failure is the answer. hostPitches multiplies by the region, so it must
  // follow imageRegion.
  Image facts;
  if (cl_int status = imageOf(queue, image, facts))
    return status;
  if (cl_int status = imageRegion(facts, origin, region))
    return status;
  if (!ptr)
    return CL_INVALID_VALUE;
  if (cl_int status = hostPitches(facts, region, row, slice))
    return status;
  return hostWritesImage ? hostWrites(facts.memory) : hostReads(facts.memory);
}

// A map for reading needs a host that reads the object, one for writing a host that
// writes it.
cl_int mapAccess(const Memory &facts, cl_map_flags flags) {
  // hostReads and hostWrites return a status, so a non-zero result here means that the access is
  // refused.
  if ((flags & CL_MAP_READ) && hostReads(facts))
    return CL_INVALID_OPERATION;
  // Invalidating a region is a way of writing it, so it needs the same access as CL_MAP_WRITE. A
  // map with both reading and writing flags must pass both tests.
  if ((flags & (CL_MAP_WRITE | CL_MAP_WRITE_INVALIDATE_REGION)) && hostWrites(facts))
    return CL_INVALID_OPERATION;
  return CL_SUCCESS;
}

}  // namespace

cl_int clEnqueueReadBuffer(cl_command_queue queue, cl_mem buffer, cl_bool, size_t offset,
                           size_t size, void *ptr, cl_uint, const cl_event *, cl_event *) {
  Memory facts;
  if (cl_int status = bufferOf(queue, buffer, facts))
    return status;
  // The pointer and range are judged before the access flags, so a range outside a buffer the host
  // may not read gives CL_INVALID_VALUE.
  if (!ptr || !inside(facts, offset, size))
    return CL_INVALID_VALUE;
  return hostReads(facts);
}

cl_int clEnqueueWriteBuffer(cl_command_queue queue, cl_mem buffer, cl_bool, size_t offset,
                            size_t size, const void *ptr, cl_uint, const cl_event *,
                            cl_event *) {
  Memory facts;
  if (cl_int status = bufferOf(queue, buffer, facts))
    return status;
  if (!ptr || !inside(facts, offset, size))
    return CL_INVALID_VALUE;
  // The host's data goes into the buffer, so it is the right to write that counts here.
  return hostWrites(facts);
}

cl_int clEnqueueReadBufferRect(cl_command_queue queue, cl_mem buffer, cl_bool,
                               const size_t *buffer_origin, const size_t *host_origin,
                               const size_t *region, size_t buffer_row_pitch,
                               size_t buffer_slice_pitch, size_t host_row_pitch,
                               size_t host_slice_pitch, void *ptr, cl_uint, const cl_event *,
                               cl_event *) {
  // The final false selects the test for host reads in rectangleCall.
  return rectangleCall(queue, buffer, buffer_origin, host_origin, region, buffer_row_pitch,
                       buffer_slice_pitch, host_row_pitch, host_slice_pitch, ptr, false);
}

cl_int clEnqueueWriteBufferRect(cl_command_queue queue, cl_mem buffer, cl_bool,
                                const size_t *buffer_origin, const size_t *host_origin,
                                const size_t *region, size_t buffer_row_pitch,
                                size_t buffer_slice_pitch, size_t host_row_pitch,
                                size_t host_slice_pitch, const void *ptr, cl_uint,
                                const cl_event *, cl_event *) {
  // The final true selects the test for host writes in rectangleCall.
  return rectangleCall(queue, buffer, buffer_origin, host_origin, region, buffer_row_pitch,
                       buffer_slice_pitch, host_row_pitch, host_slice_pitch, ptr, true);
}

cl_int clEnqueueCopyBuffer(cl_command_queue queue, cl_mem src_buffer, cl_mem dst_buffer,
                           size_t src_offset, size_t dst_offset, size_t size, cl_uint,
                           const cl_event *, cl_event *) {
  Memory source, target;
  if (cl_int status = bufferOf(queue, src_buffer, source))
    return status;
  if (cl_int status = bufferOf(queue, dst_buffer, target))
    return status;
  // The same size is tested against each buffer with its own offset. This also bounds the sums in
  // the overlap test below, which therefore cannot wrap.
  if (!inside(source, src_offset, size) || !inside(target, dst_offset, size))
    return CL_INVALID_VALUE;
  // Two ranges overlap when each starts before the other ends. Within one buffer, copying 8 bytes
  // from 0 to 8 is fine because 8 < 0 + 8 is false; with 9 bytes, 8 < 9 holds and the copy is
  // refused.
  if (src_buffer == dst_buffer && src_offset < dst_offset + size &&
      dst_offset < src_offset + size)
    return CL_MEM_COPY_OVERLAP;
  // No host access flag is looked at, since the host touches neither buffer in a copy.
  return CL_SUCCESS;
}

cl_int clEnqueueCopyBufferRect(cl_command_queue queue, cl_mem src_buffer, cl_mem dst_buffer,
                               const size_t *src_origin, const size_t *dst_origin,
                               const size_t *region, size_t src_row_pitch,
                               size_t src_slice_pitch, size_t dst_row_pitch,
                               size_t dst_slice_pitch, cl_uint, const cl_event *, cl_event *) {
  Memory source, target;
  if (cl_int status = bufferOf(queue, src_buffer, source))
    return status;
  if (cl_int status = bufferOf(queue, dst_buffer, target))
    return status;
  // Source and target share the region but have their own pitches, so a tight source can go with a
  // padded target. positiveRegion stands before both calls because they subtract 1 from the
  // region's values.
  if (!src_origin || !dst_origin || !positiveRegion(region) ||
      !rectangleInside(src_origin, region, src_row_pitch, src_slice_pitch, source.size) ||
      !rectangleInside(dst_origin, region, dst_row_pitch, dst_slice_pitch, target.size))
    return CL_INVALID_VALUE;
  return CL_SUCCESS;
}

cl_int clEnqueueFillBuffer(cl_command_queue queue, cl_mem buffer, const void *pattern,
                           size_t pattern_size, size_t offset, size_t size) {
  Memory facts;
  if (cl_int status = bufferOf(queue, buffer, facts))
    return status;
  // validPattern has to come first: it rules out a size of zero, by which the next tests would
  // divide. With a pattern of 4 bytes, offset 8 and size 12 pass, while offset 6 is refused.
  if (!validPattern(pattern, pattern_size) || offset % pattern_size || size % pattern_size ||
      !inside(facts, offset, size))
    return CL_INVALID_VALUE;
  return CL_SUCCESS;
}

cl_int clEnqueueReadImage(cl_command_queue queue, cl_mem image, cl_bool, const size_t *origin,
                          const size_t *region, size_t row_pitch, size_t slice_pitch, void *ptr,
                          cl_uint, const cl_event *, cl_event *) {
  return imageHostCall(queue, image, origin, region, row_pitch, slice_pitch, ptr, false);
}

cl_int clEnqueueWriteImage(cl_command_queue queue, cl_mem image, cl_bool, const size_t *origin,
                           const size_t *region, size_t input_row_pitch,
                           size_t input_slice_pitch, const void *ptr, cl_uint,
                           const cl_event *, cl_event *) {
  return imageHostCall(queue, image, origin, region, input_row_pitch, input_slice_pitch, ptr,
                       true);
}

cl_int clEnqueueCopyImage(cl_command_queue queue, cl_mem src_image, cl_mem dst_image,
                          const size_t *src_origin, const size_t *dst_origin,
                          const size_t *region, cl_uint, const cl_event *, cl_event *) {
  Image source, target;
  if (cl_int status = imageOf(queue, src_image, source))
    return status;
  if (cl_int status = imageOf(queue, dst_image, target))
    return status;
  // Formats must agree in both channel order and data type. This is tested before the regions, so
  // a copy wrong in both ways reports the mismatch.
  if (source.format.image_channel_order != target.format.image_channel_order ||
      source.format.image_channel_data_type != target.format.image_channel_data_type)
    return CL_IMAGE_FORMAT_MISMATCH;
  if (cl_int status = imageRegion(source, src_origin, region))
    return status;
  // One region is used for both images, each with its own origin and extent, so it has to fit the
  // smaller room of the two.
  return imageRegion(target, dst_origin, region);
}

cl_int clEnqueueCopyImageToBuffer(cl_command_queue queue, cl_mem src_image, cl_mem dst_buffer,
                                  const size_t *src_origin, const size_t *region,
                                  size_t dst_offset, cl_uint, const cl_event *, cl_event *) {
  Image source;
  Memory target;
  if (cl_int status = imageOf(queue, src_image, source))
    return status;
  if (cl_int status = bufferOf(queue, dst_buffer, target))
    return status;
  if (cl_int status = imageRegion(source, src_origin, region))
    return status;
  // The buffer side has no pitches, so the pixels lie packed from dst_offset on. The byte count
  // may be taken because imageRegion has just accepted the region.
  return inside(target, dst_offset, regionBytes(source, region)) ? CL_SUCCESS
                                                                 : CL_INVALID_VALUE;
}

cl_int clEnqueueCopyBufferToImage(cl_command_queue queue, cl_mem src_buffer, cl_mem dst_image,
                                  size_t src_offset, const size_t *dst_origin,
                                  const size_t *region, cl_uint, const cl_event *, cl_event *) {
  Memory source;
  Image target;
  // The buffer is judged before the image here, following the order of the call's arguments, so
  // with two bad handles the source decides the answer.
  if (cl_int status = bufferOf(queue, src_buffer, source))
    return status;
  if (cl_int status = imageOf(queue, dst_image, target))
    return status;
  if (cl_int status = imageRegion(target, dst_origin, region))
    return status;
  // The byte count uses the pixel size of the image, since the buffer has no format of its own.
  return inside(source, src_offset, regionBytes(target, region)) ? CL_SUCCESS
                                                                 : CL_INVALID_VALUE;
}

cl_int clEnqueueFillImage(cl_command_queue queue, cl_mem image, const void *fill_color,
                          const size_t *origin, const size_t *region) {
  Image facts;
  if (cl_int status = imageOf(queue, image, facts))
    return status;
  // Only the presence of the colour is tested; how its bytes are read depends on the image's
  // format.
  if (!fill_color)
    return CL_INVALID_VALUE;
  return imageRegion(facts, origin, region);
}

cl_int clEnqueueMapBuffer(cl_command_queue queue, cl_mem buffer, cl_map_flags flags,
                          size_t offset, size_t size) {
  Memory facts;
  if (cl_int status = bufferOf(queue, buffer, facts))
    return status;
  if (!inside(facts, offset, size))
    return CL_INVALID_VALUE;
  // The flags are judged against the buffer's host access once the range is known to be good.
  return mapAccess(facts, flags);
}

cl_int clEnqueueMapImage(cl_command_queue queue, cl_mem image, cl_map_flags flags,
                         const size_t *origin, const size_t *region, size_t *image_row_pitch,
                         size_t *image_slice_pitch) {
  Image facts;
  if (cl_int status = imageOf(queue, image, facts))
    return status;
  if (cl_int status = imageRegion(facts, origin, region))
    return status;
  bool layered = facts.memory.type == CL_MEM_OBJECT_IMAGE3D ||
                 facts.memory.type == CL_MEM_OBJECT_IMAGE2D_ARRAY ||
                 facts.memory.type == CL_MEM_OBJECT_IMAGE1D_ARRAY;
  // The row pitch must have a place to go for every image; the slice pitch only for types with
  // layers or depth, so a plain 2D image may be mapped with a null there.
  if (!image_row_pitch || (layered && !image_slice_pitch))
    return CL_INVALID_VALUE;
  return mapAccess(facts.memory, flags);
}

cl_int clEnqueueUnmapMemObject(cl_command_queue queue, cl_mem memobj, void *mapped_ptr, cl_uint,
                               const cl_event *, cl_event *) {
  Memory facts;
  // memoryOf is used, not bufferOf or imageOf, because buffers and images are unmapped by the same
  // call.
  if (cl_int status = memoryOf(queue, memobj, facts))
    return status;
  return mapped_ptr ? CL_SUCCESS : CL_INVALID_VALUE;
}

cl_int clEnqueueMigrateMemObjects(cl_command_queue queue, cl_uint num_mem_objects,
                                  const cl_mem *mem_objects, cl_mem_migration_flags flags) {
  if (num_mem_objects == 0 || !mem_objects)
    return CL_INVALID_VALUE;
  // Any bit besides the two migration flags is refused. No flag at all is accepted.
  if (flags & ~cl_mem_migration_flags(CL_MIGRATE_MEM_OBJECT_HOST |
                                      CL_MIGRATE_MEM_OBJECT_CONTENT_UNDEFINED))
    return CL_INVALID_VALUE;
  // The first object that fails decides the code, so the order of the array can matter when
  // several are bad.
  for (cl_uint i = 0; i < num_mem_objects; ++i) {
    Memory facts;
    if (cl_int status = memoryOf(queue, mem_objects[i], facts))
      return status;
  }
  return CL_SUCCESS;
}

cl_int clEnqueueNativeKernel(cl_command_queue queue, void(CL_CALLBACK *user_func)(void *),
                             void *args, size_t cb_args, cl_uint num_mem_objects,
                             const cl_mem *mem_list, const void **args_mem_loc) {
  // The arguments come in pairs that must be given together or left out together: the block with
  // its size, and the count of memory objects with both of its arrays. A count of 0 with a
  // non-null list is refused just like a count of 2 without one.
  if (!user_func || (!args && cb_args) || (args && !cb_args) ||
      (num_mem_objects && (!mem_list || !args_mem_loc)) ||
      (!num_mem_objects && (mem_list || args_mem_loc)))
    return CL_INVALID_VALUE;
  for (cl_uint i = 0; i < num_mem_objects; ++i) {
    Memory facts;
    if (cl_int status = memoryOf(queue, mem_list[i], facts))
      return status;
  }
  return CL_SUCCESS;
}

cl_int clEnqueueSVMMemcpy(cl_command_queue, cl_bool, void *dst_ptr, const void *src_ptr,
                          size_t size, cl_uint, const cl_event *, cl_event *) {
  if (!dst_ptr || !src_ptr)
    return CL_INVALID_VALUE;
  auto *to = static_cast<const unsigned char *>(dst_ptr);
  auto *from = static_cast<const unsigned char *>(src_ptr);
  // The same half-open overlap test as for buffers, on addresses. Ranges that merely touch pass,
  // and with size 0 the two conditions cannot both hold.
  if (from < to + size && to < from + size)
    return CL_MEM_COPY_OVERLAP;
  return CL_SUCCESS;
}

cl_int clEnqueueSVMMemFill(cl_command_queue, void *svm_ptr, const void *pattern,
                           size_t pattern_size, size_t size) {
  // As in clEnqueueFillBuffer, validPattern guards the divisions after it. The pointer itself must
  // be aligned to the pattern: with 16 bytes, an address ending in hex 8 is refused.
  if (!svm_ptr || !validPattern(pattern, pattern_size) || size % pattern_size ||
      reinterpret_cast<uintptr_t>(svm_ptr) % pattern_size)
    return CL_INVALID_VALUE;
  return CL_SUCCESS;
}

cl_int clEnqueueSVMMap(cl_command_queue, cl_bool, cl_map_flags, void *svm_ptr, size_t size,
                       cl_uint, const cl_event *, cl_event *) {
  return svm_ptr && size ? CL_SUCCESS : CL_INVALID_VALUE;
}

cl_int clEnqueueSVMUnmap(cl_command_queue, void *svm_ptr, cl_uint, const cl_event *,
                         cl_event *) {
  return svm_ptr ? CL_SUCCESS : CL_INVALID_VALUE;
}

cl_int clEnqueueSVMFree(cl_command_queue, cl_uint num_svm_pointers, void *svm_pointers[]) {
  if (!num_svm_pointers || !svm_pointers)
    return CL_INVALID_VALUE;
  // A single null entry refuses the whole call.
  for (cl_uint i = 0; i < num_svm_pointers; ++i)
    if (!svm_pointers[i])
      return CL_INVALID_VALUE;
  return CL_SUCCESS;
}

cl_int clEnqueueSVMMigrateMem(cl_command_queue, cl_uint num_svm_pointers,
                              const void **svm_pointers, cl_mem_migration_flags flags) {
  if (!num_svm_pointers || !svm_pointers)
    return CL_INVALID_VALUE;
  // The same two flags are allowed as for memory objects in clEnqueueMigrateMemObjects.
  if (flags & ~cl_mem_migration_flags(CL_MIGRATE_MEM_OBJECT_HOST |
                                      CL_MIGRATE_MEM_OBJECT_CONTENT_UNDEFINED))
    return CL_INVALID_VALUE;
  return CL_SUCCESS;
}

cl_int launch(cl_command_queue queue, cl_kernel kernel, cl_uint dims, const size_t *global,
              const size_t *local, cl_uint visibleArgs, bool runsSplit) {
  cl_context context = nullptr;
  if (real().clGetKernelInfo(kernel, CL_KERNEL_CONTEXT, sizeof(context), &context, nullptr) !=
      CL_SUCCESS)
    return CL_INVALID_KERNEL;
  // The kernel is known to be valid by now, so a difference can be reported as one of contexts.
  if (context != contextOf(queue))
    return CL_INVALID_CONTEXT;
  if (!kernelArgumentsSet(kernel, visibleArgs))
    return CL_INVALID_KERNEL_ARGS;
  // Without a local size the runtime picks one itself, so there is nothing left to compare.
  if (!local)
    return CL_SUCCESS;
  cl_device_id device = nullptr;
  size_t most = 0, items = 1;
  real().clGetCommandQueueInfo(queue, CL_QUEUE_DEVICE, sizeof(device), &device, nullptr);
  if (real().clGetKernelWorkGroupInfo(kernel, device, CL_KERNEL_WORK_GROUP_SIZE, sizeof(most),
                                      &most, nullptr) != CL_SUCCESS)
    return CL_SUCCESS;  // the runtime judges the launch when it is placed
  for (cl_uint d = 0; d < dims; ++d) {
    // The zero test comes before the remainder, which would otherwise divide by zero. Global 100
    // with local 32 leaves 4 and is refused, unless the launch runs split, where a remainder is
    // allowed.
    if (local[d] == 0 || (!runsSplit && global[d] % local[d] != 0))
      return CL_INVALID_WORK_GROUP_SIZE;
    items *= local[d];
  }
  // The limit is on the whole group, not on one dimension: local {16, 16} makes 256 items, which
  // fits a limit of 256 and not one of 128.
  return items > most ? CL_INVALID_WORK_GROUP_SIZE : CL_SUCCESS;
}

cl_int waitListEntries(cl_command_queue queue, cl_uint count, const cl_event *list) {
  // Fetched once, as the entries are all compared with the same queue. With a count of 0 the list
  // is not touched and the answer is CL_SUCCESS.
  cl_context context = contextOf(queue);
  for (cl_uint i = 0; i < count; ++i) {
    cl_context eventContext = nullptr;
    // A null entry is caught before the runtime is asked; an entry whose context cannot be had is
    // no event. Both are faults of the list, while an event of another context gets its own code
    // below.
    if (!list[i] || real().clGetEventInfo(list[i], CL_EVENT_CONTEXT, sizeof(eventContext),
                                          &eventContext, nullptr) != CL_SUCCESS)
      return CL_INVALID_EVENT_WAIT_LIST;
    if (eventContext != context)
      return CL_INVALID_CONTEXT;
  }
  return CL_SUCCESS;
}

}  // namespace ksxocl::checks
