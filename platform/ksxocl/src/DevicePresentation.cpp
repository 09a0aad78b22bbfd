/*
 * Presents the runtime's CPU device to applications as a GPU that has half precision and offers no
 * command buffers. The exported entry points take a query, let the runtime answer it or judge the
 * handle, change what must differ and hand the result out through replyInfo. Requests by device
 * type are translated by runtimeTypesFor both for listing devices and for creating contexts, so
 * the two agree. Extension and half queries go through halfInfo, which presentedCompilerFeatures
 * also uses, so that list matches what applications are told. Nothing is cached here: each call
 * asks the runtime again.
 */
#include "DevicePresentation.h"

#include "Export.h"
#include "InfoReply.h"
#include "RealOpenCL.h"

#include <CL/cl_ext.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace ksxocl {

// The environment is read on every call, so a change made by the process counts from the next
// query on. Only the exact text "1" hides the devices; "true" or "01" does not.
bool noDevicesWanted() {
  const char *value = std::getenv("KSXOCL_NO_DEVICES");
  return value && std::strcmp(value, "1") == 0;
}

// Turns the types an application asks for into those the runtime must look for. GPU becomes CPU,
// GPU | CPU also becomes CPU, and CPU alone becomes 0, which callers answer as "not found" without
// asking the runtime.
cl_device_type runtimeTypesFor(cl_device_type requested) {
  const cl_device_type known = CL_DEVICE_TYPE_DEFAULT | CL_DEVICE_TYPE_CPU |
                               CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_ACCELERATOR |
                               CL_DEVICE_TYPE_CUSTOM;
  // Passed on as it is: the CPU device it finds is relabelled later, when clGetDeviceInfo is asked
  // for its type.
  if (requested == CL_DEVICE_TYPE_ALL)
    return CL_DEVICE_TYPE_ALL;
  // A request with unknown bits goes on unchanged so that the runtime judges it; picking out the
  // known bits would turn an invalid request into a valid one.
  if (requested == 0 || (requested & ~known))
    return requested;
  // The runtime's CPU device is our GPU (and the default device); a request for a CPU
  // finds nothing, since no device is presented as one.
  cl_device_type runtime = 0;
  if (requested & (CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_DEFAULT))
    runtime |= CL_DEVICE_TYPE_CPU;
  // These kinds keep their own names, so their bits are copied. The caller's CPU bit is dropped
  // here.
  runtime |= requested & (CL_DEVICE_TYPE_ACCELERATOR | CL_DEVICE_TYPE_CUSTOM);
  return runtime;
}

}  // namespace ksxocl

using namespace ksxocl;

namespace {

// Half precision, which the stand-in's compiler adds to the runtime's device: source
// programs that enable cl_khr_fp16 are compiled by it, and its builtin library computes
// half in single precision, rounded once (round to nearest even, infinities and NaNs,
// subnormals). Half vectors are computed as float vectors of the same width.
constexpr const char *kHalfExtension = "cl_khr_fp16";
constexpr cl_device_fp_config kHalfConfig = CL_FP_ROUND_TO_NEAREST | CL_FP_INF_NAN | CL_FP_DENORM;

// T must be the exact type the query answers with, as its size is what the runtime is told the
// buffer holds.
template <typename T> cl_int runtimeValue(cl_device_id device, cl_device_info name, T &value) {
  return real().clGetDeviceInfo(device, name, sizeof(value), &value, nullptr);
}

// Asks for the size in bytes first, then for the content. T must be the query's element type; for
// text it is char, and the list then includes the terminating zero.
template <typename T> cl_int runtimeList(cl_device_id device, cl_device_info name,
                                         std::vector<T> &list) {
  size_t size = 0;
  cl_int status = real().clGetDeviceInfo(device, name, 0, nullptr, &size);
  if (status != CL_SUCCESS)
    return status;
  list.resize(size / sizeof(T));
  return real().clGetDeviceInfo(device, name, list.size() * sizeof(T), list.data(), nullptr);
}

// Command buffers, which the device does not offer though the runtime does: a command
// buffer's launches would reach the runtime without the stand-in's launch handling (the
// launch record, non-uniform launches in pieces), and its enqueue would give the runtime
// user events and overtake held commands (HeldCommands.h). Their extensions are not
// listed, and their entry points are not handed out.
bool withdrawnExtension(std::string_view name) {
  // Compares the prefix only, so extensions that build on command buffers, such as
  // cl_khr_command_buffer_mutable_dispatch, go as well. substr stops at the end of a shorter name.
  return name.substr(0, std::strlen("cl_khr_command_buffer")) == "cl_khr_command_buffer";
}

bool withdrawnEntryPoint(const char *name) {
  if (!name)
    return false;
  // Two patterns match anywhere in the name (clEnqueueCommandBufferKHR,
  // clUpdateMutableCommandsKHR). The nine-character prefix catches the recording calls, such as
  // clCommandNDRangeKernelKHR, which contain neither.
  std::string_view entry(name);
  return entry.find("CommandBuffer") != std::string_view::npos ||
         entry.find("MutableCommand") != std::string_view::npos ||
         entry.substr(0, 9) == "clCommand";
}

// A space-separated list of extensions without the withdrawn ones.
std::string offeredExtensions(const std::vector<char> &text) {
  // Cut at the first zero byte, or the terminator would become part of the last name.
  std::string listed(text.data(), strnlen(text.data(), text.size())), offered;
  size_t at = 0;
  // Doubled and trailing spaces give empty names, which are skipped: "cl_khr_fp64
  // cl_khr_command_buffer cl_khr_icd " becomes "cl_khr_fp64 cl_khr_icd". After the last name `at`
  // lies past the end, which ends the loop.
  while (at < listed.size()) {
    size_t end = listed.find(' ', at);
    if (end == std::string::npos)
      end = listed.size();
    std::string_view name(listed.data() + at, end - at);
    if (!name.empty() && !withdrawnExtension(name)) {
      if (!offered.empty())
        offered += ' ';
      offered.append(name);
    }
    at = end + 1;
  }
  return offered;
}

// The device's answers about half precision and its extensions; false for every other
// query.
bool halfInfo(cl_device_id device, cl_device_info name, size_t size, void *value,
              size_t *size_ret, cl_int &status) {
  // A result of true means the query was dealt with here and `status` is the final answer, errors
  // included. With false, `status` is left as the caller set it and the runtime must be asked.
  switch (name) {
  case CL_DEVICE_EXTENSIONS: {
    std::vector<char> text;
    if ((status = runtimeList(device, name, text)) != CL_SUCCESS)
      return true;
    std::string extensions = offeredExtensions(text);
    // Both sides are padded with spaces so that only a whole name matches, at either end of the
    // list too. A runtime that already lists the extension does not get it twice.
    if ((" " + extensions + " ").find(std::string(" ") + kHalfExtension + " ") ==
        std::string::npos)
      extensions += extensions.empty() || extensions.back() == ' '
                        ? kHalfExtension
                        : std::string(" ") + kHalfExtension;
    status = replyInfo(extensions.c_str(), size, value, size_ret);
    return true;
  }
  // Both queries answer with an array of cl_name_version and differ here only in the name to add.
  case CL_DEVICE_EXTENSIONS_WITH_VERSION:
  case CL_DEVICE_OPENCL_C_FEATURES: {
    std::vector<cl_name_version> list;
    if ((status = runtimeList(device, name, list)) != CL_SUCCESS)
      return true;
    const char *added = name == CL_DEVICE_EXTENSIONS_WITH_VERSION ? kHalfExtension
                                                                 : "__opencl_c_fp16";
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](const cl_name_version &entry) {
                                return withdrawnExtension(entry.name);
                              }),
               list.end());
    bool present = false;
    for (const cl_name_version &entry : list)
      present |= std::strcmp(entry.name, added) == 0;
    if (!present) {
      // Zeroed first, and the copy leaves out the last byte, so the name is terminated whatever
      // its length.
      cl_name_version entry{};
      entry.version = CL_MAKE_VERSION(1, 0, 0);
      std::strncpy(entry.name, added, sizeof(entry.name) - 1);
      list.push_back(entry);
    }
    status = replyInfo(list.data(), list.size() * sizeof(cl_name_version), size, value,
                       size_ret);
    return true;
  }
  case CL_DEVICE_HALF_FP_CONFIG: {
    // Asked only for its status: an error goes to the caller, while on success the runtime's own
    // value gives way to kHalfConfig.
    if ((status = real().clGetDeviceInfo(device, name, 0, nullptr, nullptr)) != CL_SUCCESS)
      return true;
    status = replyInfo(&kHalfConfig, sizeof(kHalfConfig), size, value, size_ret);
    return true;
  }
  case CL_DEVICE_PREFERRED_VECTOR_WIDTH_HALF:
  case CL_DEVICE_NATIVE_VECTOR_WIDTH_HALF: {
    cl_uint width = 0;
    // Half vectors are computed as float vectors, so the float width is the honest answer: a
    // device that prefers 8 floats reports 8 halves.
    status = runtimeValue(device,
                          name == CL_DEVICE_PREFERRED_VECTOR_WIDTH_HALF
                              ? CL_DEVICE_PREFERRED_VECTOR_WIDTH_FLOAT
                              : CL_DEVICE_NATIVE_VECTOR_WIDTH_FLOAT,
                          width);
    if (status == CL_SUCCESS)
      status = replyInfo(&width, sizeof(width), size, value, size_ret);
    return true;
  }
  default:
    return false;
  }
}

}  // namespace

// Gathers the extension names first, then the OpenCL C feature names, asking halfInfo for the size
// and then for the content. A query that fails adds nothing, so the list may be short or empty.
std::vector<std::string> ksxocl::presentedCompilerFeatures(cl_device_id device) {
  std::vector<std::string> features;
  cl_int status = CL_SUCCESS;
  size_t size = 0;
  if (halfInfo(device, CL_DEVICE_EXTENSIONS, 0, nullptr, &size, status) &&
      status == CL_SUCCESS) {
    std::string text(size, '\0');
    halfInfo(device, CL_DEVICE_EXTENSIONS, size, text.data(), nullptr, status);
    // Going through c_str() ends the text at its terminator, which would otherwise stick to the
    // last word.
    std::istringstream words(text.c_str());
    // `status` now belongs to the second call; if that failed, no word of the buffer is used.
    for (std::string word; status == CL_SUCCESS && words >> word;)
      features.push_back(word);
  }
  // Devices before OpenCL 3.0 have no feature list.
  if (halfInfo(device, CL_DEVICE_OPENCL_C_FEATURES, 0, nullptr, &size, status) &&
      status == CL_SUCCESS) {
    std::vector<cl_name_version> list(size / sizeof(cl_name_version));
    halfInfo(device, CL_DEVICE_OPENCL_C_FEATURES, size, list.data(), nullptr, status);
    for (const cl_name_version &entry : list)
      if (status == CL_SUCCESS)
        features.push_back(std::string(entry.name, strnlen(entry.name, sizeof(entry.name))));
  }
  return features;
}

// Filters both forms of the platform's extension list and replaces the vendor; other queries go
// straight to the runtime. Half precision is not added here, only to the device's lists.
KSXOCL_EXPORT cl_int CL_API_CALL clGetPlatformInfo(cl_platform_id platform,
                                                   cl_platform_info param_name,
                                                   size_t param_value_size, void *param_value,
                                                   size_t *param_value_size_ret) {
  if (param_name == CL_PLATFORM_EXTENSIONS) {
    size_t length = 0;
    cl_int status = real().clGetPlatformInfo(platform, param_name, 0, nullptr, &length);
    if (status != CL_SUCCESS)
      return status;
    // The extra zero byte keeps the text terminated, and the buffer non-empty even when the
    // runtime reports a length of 0.
    std::vector<char> text(length + 1, '\0');
    status = real().clGetPlatformInfo(platform, param_name, length, text.data(), nullptr);
    if (status != CL_SUCCESS)
      return status;
    return replyInfo(offeredExtensions(text).c_str(), param_value_size, param_value,
                     param_value_size_ret);
  }
  if (param_name == CL_PLATFORM_EXTENSIONS_WITH_VERSION) {
    size_t length = 0;
    cl_int status = real().clGetPlatformInfo(platform, param_name, 0, nullptr, &length);
    if (status != CL_SUCCESS)
      return status;
    std::vector<cl_name_version> list(length / sizeof(cl_name_version));
    status = real().clGetPlatformInfo(platform, param_name, list.size() * sizeof(cl_name_version),
                                      list.data(), nullptr);
    if (status != CL_SUCCESS)
      return status;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](const cl_name_version &entry) {
                                return withdrawnExtension(entry.name);
                              }),
               list.end());
    return replyInfo(list.data(), list.size() * sizeof(cl_name_version), param_value_size,
                     param_value, param_value_size_ret);
  }
  if (param_name != CL_PLATFORM_VENDOR)
    return real().clGetPlatformInfo(platform, param_name, param_value_size, param_value,
                                    param_value_size_ret);
  // Let the runtime judge the platform handle first.
  cl_int status = real().clGetPlatformInfo(platform, param_name, 0, nullptr, nullptr);
  if (status != CL_SUCCESS)
    return status;
  return replyInfo(kVendorText, param_value_size, param_value, param_value_size_ret);
}

KSXOCL_EXPORT cl_int CL_API_CALL clGetDeviceIDs(cl_platform_id platform,
                                                cl_device_type device_type,
                                                cl_uint num_entries, cl_device_id *devices,
                                                cl_uint *num_devices) {
  cl_device_type runtime = runtimeTypesFor(device_type);
  if (runtime == 0 || noDevicesWanted()) {
    // The runtime is not asked on this path, so the argument rules are applied here: an array with
    // room for 0 entries, or no place for any result, is an invalid value rather than "not found".
    if ((num_entries == 0 && devices) || (!devices && !num_devices))
      return CL_INVALID_VALUE;
    if (num_devices)
      *num_devices = 0;
    return CL_DEVICE_NOT_FOUND;
  }
  return real().clGetDeviceIDs(platform, runtime, num_entries, devices, num_devices);
}

// Vendor and type are answered first, then halfInfo gets its turn, and what it declines goes to
// the runtime unchanged.
KSXOCL_EXPORT cl_int CL_API_CALL clGetDeviceInfo(cl_device_id device,
                                                 cl_device_info param_name,
                                                 size_t param_value_size, void *param_value,
                                                 size_t *param_value_size_ret) {
  if (param_name == CL_DEVICE_VENDOR) {
    cl_int status = real().clGetDeviceInfo(device, param_name, 0, nullptr, nullptr);
    if (status != CL_SUCCESS)
      return status;
    return replyInfo(kVendorText, param_value_size, param_value, param_value_size_ret);
  }
  if (param_name == CL_DEVICE_TYPE) {
    cl_device_type type = 0;
    cl_int status =
        real().clGetDeviceInfo(device, param_name, sizeof(type), &type, nullptr);
    if (status != CL_SUCCESS)
      return status;
    // Swaps just the one bit and keeps the others: CPU | DEFAULT is reported as GPU | DEFAULT.
    // This is the reverse of runtimeTypesFor, so a device found as a GPU also says it is one.
    if (type & CL_DEVICE_TYPE_CPU)
      type = (type & ~CL_DEVICE_TYPE_CPU) | CL_DEVICE_TYPE_GPU;
    return replyInfo(&type, sizeof(type), param_value_size, param_value,
                     param_value_size_ret);
  }
  cl_int status = CL_SUCCESS;
  if (halfInfo(device, param_name, param_value_size, param_value, param_value_size_ret,
               status))
    return status;
  return real().clGetDeviceInfo(device, param_name, param_value_size, param_value,
                                param_value_size_ret);
}

KSXOCL_EXPORT cl_context CL_API_CALL clCreateContextFromType(
    const cl_context_properties *properties, cl_device_type device_type,
    void(CL_CALLBACK *pfn_notify)(const char *, const void *, size_t, void *),
    void *user_data, cl_int *errcode_ret) {
  cl_device_type runtime = runtimeTypesFor(device_type);
  // Refused before the runtime sees the properties or the callback, so pfn_notify is not called
  // for this failure.
  if (runtime == 0 || noDevicesWanted()) {
    if (errcode_ret)
      *errcode_ret = CL_DEVICE_NOT_FOUND;
    return nullptr;
  }
  return real().clCreateContextFromType(properties, runtime, pfn_notify, user_data,
                                        errcode_ret);
}

KSXOCL_EXPORT void *CL_API_CALL clGetExtensionFunctionAddressForPlatform(cl_platform_id platform,
                                                                        const char *func_name) {
  // Null is how this call reports a function that does not exist, so an application sees the same
  // as on a platform without command buffers.
  if (withdrawnEntryPoint(func_name))
    return nullptr;
  return real().clGetExtensionFunctionAddressForPlatform(platform, func_name);
}

// The older form without a platform needs the same filter, or it would still hand out the
// withdrawn entry points.
KSXOCL_EXPORT void *CL_API_CALL clGetExtensionFunctionAddress(const char *func_name) {
  if (withdrawnEntryPoint(func_name))
    return nullptr;
  return real().clGetExtensionFunctionAddress(func_name);
}
