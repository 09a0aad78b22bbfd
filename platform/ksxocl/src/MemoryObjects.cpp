/*
 * Keeps two tables for the whole process: the map state of each memory object the caller holds,
 * and the arguments last set on each kernel. Map calls reach the first through objectMaps, while a
 * launch held for later copies from the second with snapshotKernel and puts the copy on another
 * kernel with applySnapshot. The snapshot also looks up argument bytes in the first table to tell
 * which of them are memory objects to keep alive. The argument table has one mutex for all
 * kernels.
 */
#include "MemoryObjects.h"

#include "HandleRegistry.h"
#include "MapPlaces.h"
#include "OwnReferences.h"
#include "RealOpenCL.h"

#include <cstring>
#include <map>
#include <string>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace ksxocl {
namespace {

struct LiveMemory {
  ObjectMaps maps;
};

HandleRegistry<cl_mem, LiveMemory> &memories() {
  // Allocated once and never deleted, so calls made while the process is ending still find it.
  static auto &registry = *new HandleRegistry<cl_mem, LiveMemory>;
  return registry;
}

struct KernelArguments {
  std::mutex mutex;
  // The inner map is sorted by index, so snapshots list and apply arguments in index order.
  std::unordered_map<cl_kernel, std::map<cl_uint, Argument>> byKernel;
};

KernelArguments &kernelArguments() {
  static auto &arguments = *new KernelArguments;
  return arguments;
}

}  // namespace

void rememberMemory(cl_mem memory) {
  if (memory)
    memories().remember(memory, std::make_shared<LiveMemory>());
}

ObjectMaps::~ObjectMaps() {
  // Gives back the event reference that the last map or unmap stored. No lock is needed, as nobody
  // shares the state any more.
  if (last)
    real().clReleaseEvent(last);
}

std::shared_ptr<ObjectMaps> objectMaps(cl_mem memory) {
  std::shared_ptr<LiveMemory> live = memories().find(memory);
  // The pointer shares ownership of the whole LiveMemory while pointing at its maps, so a held
  // command keeps the state valid after the entry is gone.
  return live ? std::shared_ptr<ObjectMaps>(live, &live->maps) : nullptr;
}

void retainMemory(cl_mem memory) { memories().retain(memory); }

void releaseMemory(cl_mem memory) { memories().release(memory); }

void rememberKernelArgument(cl_kernel kernel, cl_uint index, size_t size, const void *value) {
  Argument argument;
  argument.size = size;
  // A null value with a size is a request for local memory, so the size is kept without bytes.
  // Otherwise the bytes are copied, since the caller may reuse its storage after the call.
  argument.hasValue = value != nullptr;
  if (value)
    argument.value.assign(static_cast<const unsigned char *>(value),
                          static_cast<const unsigned char *>(value) + size);
  KernelArguments &arguments = kernelArguments();
  std::lock_guard<std::mutex> lock(arguments.mutex);
  arguments.byKernel[kernel][index] = std::move(argument);
}

void rememberKernelPointerArgument(cl_kernel kernel, cl_uint index, const void *pointer) {
  Argument argument;
  argument.pointer = true;
  argument.svm = pointer;
  KernelArguments &arguments = kernelArguments();
  std::lock_guard<std::mutex> lock(arguments.mutex);
  arguments.byKernel[kernel][index] = std::move(argument);
}

void cloneKernelArguments(cl_kernel source, cl_kernel clone) {
  KernelArguments &arguments = kernelArguments();
  std::lock_guard<std::mutex> lock(arguments.mutex);
  auto found = arguments.byKernel.find(source);
  if (found != arguments.byKernel.end()) {
    // Copied before the clone's entry is made, because that insertion can rehash the table and
    // invalidate `found`.
    std::map<cl_uint, Argument> copy = found->second;
    arguments.byKernel[clone] = std::move(copy);
  } else {
    // Drops whatever an earlier kernel with the same handle left, so the clone starts with nothing
    // set.
    arguments.byKernel.erase(clone);
  }
}

bool kernelArgumentsSet(cl_kernel kernel, cl_uint count) {
  KernelArguments &arguments = kernelArguments();
  std::lock_guard<std::mutex> lock(arguments.mutex);
  auto found = arguments.byKernel.find(kernel);
  cl_uint set = 0;
  if (found != arguments.byKernel.end())
    for (const auto &argument : found->second)
      set += argument.first < count;
  // Indices are distinct, so the counts match only when 0 to count - 1 are all set. With count 3
  // and arguments 0, 1 and 5 set, `set` is 2 and the answer is false; with count 0 it is true.
  return set == count;
}

void forgetKernelArguments(cl_kernel kernel) {
  KernelArguments &arguments = kernelArguments();
  std::lock_guard<std::mutex> lock(arguments.mutex);
  arguments.byKernel.erase(kernel);
}

KernelSnapshot::~KernelSnapshot() {
  for (cl_mem memory : memories)
    real().clReleaseMemObject(memory);
  if (program) {
    real().clReleaseProgram(program);
    dropOwnReference(program);
  }
}

std::shared_ptr<const KernelSnapshot> snapshotKernel(cl_kernel kernel) {
  auto snapshot = std::make_shared<KernelSnapshot>();
  size_t length = 0;
  if (real().clGetKernelInfo(kernel, CL_KERNEL_PROGRAM, sizeof(snapshot->program),
                             &snapshot->program, nullptr) != CL_SUCCESS ||
      real().clGetKernelInfo(kernel, CL_KERNEL_FUNCTION_NAME, 0, nullptr, &length) !=
          CL_SUCCESS ||
      real().clRetainProgram(snapshot->program) != CL_SUCCESS) {
    // No reference was taken, so the destructor must not release one. Returns after this point
    // leave the program set, and the destructor gives it back.
    snapshot->program = nullptr;
    return nullptr;
  }
  addOwnReference(snapshot->program);
  std::string name(length, '\0');
  if (real().clGetKernelInfo(kernel, CL_KERNEL_FUNCTION_NAME, length, name.data(), nullptr) !=
      CL_SUCCESS)
    return nullptr;
  // The runtime's length includes the ending zero: "add" comes as 4 bytes, and going through
  // c_str() leaves 3.
  snapshot->function = name.c_str();
  {
    KernelArguments &arguments = kernelArguments();
    std::lock_guard<std::mutex> lock(arguments.mutex);
    auto found = arguments.byKernel.find(kernel);
    if (found != arguments.byKernel.end())
      snapshot->arguments.assign(found->second.begin(), found->second.end());
  }
  for (const auto &[index, argument] : snapshot->arguments) {
    cl_mem memory = nullptr;
    // Only a plain value the size of a handle can name a memory object; SVM pointers and local
    // sizes cannot.
    if (argument.pointer || !argument.hasValue || argument.size != sizeof(cl_mem))
      continue;
    std::memcpy(&memory, argument.value.data(), sizeof(memory));
    // The bytes could be an ordinary number of that size, so they are looked up before the runtime
    // is given them as a handle. An object named by two arguments is retained twice and released
    // twice.
    if (memory && memories().find(memory) && real().clRetainMemObject(memory) == CL_SUCCESS)
      snapshot->memories.push_back(memory);
  }
  return snapshot;
}

cl_int applySnapshot(cl_kernel kernel, const KernelSnapshot &snapshot) {
  // Stops at the first refusal, leaving the earlier arguments set on the kernel.
  for (const auto &[index, argument] : snapshot.arguments) {
    cl_int status =
        argument.pointer
            ? real().clSetKernelArgSVMPointer(kernel, index, argument.svm)
            : real().clSetKernelArg(kernel, index, argument.size,
                                    argument.hasValue ? argument.value.data() : nullptr);
    if (status != CL_SUCCESS)
      return status;
  }
  return CL_SUCCESS;
}

}  // namespace ksxocl
