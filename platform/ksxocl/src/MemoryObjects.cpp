#include "MemoryObjects.h"

#include "HandleRegistry.h"
#include "MapPlaces.h"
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
  static auto &registry = *new HandleRegistry<cl_mem, LiveMemory>;
  return registry;
}

struct Argument {
  bool pointer = false;             // set by clSetKernelArgSVMPointer
  bool hasValue = false;            // else a local size
  size_t size = 0;
  std::vector<unsigned char> value;
  const void *svm = nullptr;
};

struct KernelArguments {
  std::mutex mutex;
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
  if (last)
    real().clReleaseEvent(last);
}

std::shared_ptr<ObjectMaps> objectMaps(cl_mem memory) {
  std::shared_ptr<LiveMemory> live = memories().find(memory);
  return live ? std::shared_ptr<ObjectMaps>(live, &live->maps) : nullptr;
}

void retainMemory(cl_mem memory) { memories().retain(memory); }

void releaseMemory(cl_mem memory) { memories().release(memory); }

void rememberKernelArgument(cl_kernel kernel, cl_uint index, size_t size, const void *value) {
  Argument argument;
  argument.size = size;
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
    std::map<cl_uint, Argument> copy = found->second;
    arguments.byKernel[clone] = std::move(copy);
  } else {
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
  return set == count;
}

void forgetKernelArguments(cl_kernel kernel) {
  KernelArguments &arguments = kernelArguments();
  std::lock_guard<std::mutex> lock(arguments.mutex);
  arguments.byKernel.erase(kernel);
}

cl_kernel copyKernel(cl_kernel kernel, std::vector<cl_mem> &retained) {
  cl_program program = nullptr;
  size_t length = 0;
  if (real().clGetKernelInfo(kernel, CL_KERNEL_PROGRAM, sizeof(program), &program, nullptr) !=
          CL_SUCCESS ||
      real().clGetKernelInfo(kernel, CL_KERNEL_FUNCTION_NAME, 0, nullptr, &length) !=
          CL_SUCCESS)
    return nullptr;
  std::string name(length, '\0');
  if (real().clGetKernelInfo(kernel, CL_KERNEL_FUNCTION_NAME, length, name.data(), nullptr) !=
      CL_SUCCESS)
    return nullptr;
  cl_int status = CL_SUCCESS;
  cl_kernel copy = real().clCreateKernel(program, name.c_str(), &status);
  if (!copy)
    return nullptr;
  std::map<cl_uint, Argument> set;
  {
    KernelArguments &arguments = kernelArguments();
    std::lock_guard<std::mutex> lock(arguments.mutex);
    auto found = arguments.byKernel.find(kernel);
    if (found != arguments.byKernel.end())
      set = found->second;
  }
  for (const auto &[index, argument] : set) {
    if (argument.pointer) {
      status = real().clSetKernelArgSVMPointer(copy, index, argument.svm);
    } else {
      status = real().clSetKernelArg(copy, index, argument.size,
                                     argument.hasValue ? argument.value.data() : nullptr);
      cl_mem memory = nullptr;
      if (argument.hasValue && argument.size == sizeof(cl_mem)) {
        std::memcpy(&memory, argument.value.data(), sizeof(memory));
        if (memory && memories().find(memory) &&
            real().clRetainMemObject(memory) == CL_SUCCESS)
          retained.push_back(memory);
      }
    }
    if (status != CL_SUCCESS) {
      real().clReleaseKernel(copy);
      return nullptr;
    }
  }
  return copy;
}

}  // namespace ksxocl
