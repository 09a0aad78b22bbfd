#include "DevicePresentation.h"

#include "Export.h"
#include "InfoReply.h"
#include "RealOpenCL.h"

#include <cstdlib>
#include <cstring>

namespace ksxocl {

bool noDevicesWanted() {
  const char *value = std::getenv("KSXOCL_NO_DEVICES");
  return value && std::strcmp(value, "1") == 0;
}

cl_device_type runtimeTypesFor(cl_device_type requested) {
  const cl_device_type known = CL_DEVICE_TYPE_DEFAULT | CL_DEVICE_TYPE_CPU |
                               CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_ACCELERATOR |
                               CL_DEVICE_TYPE_CUSTOM;
  if (requested == CL_DEVICE_TYPE_ALL)
    return CL_DEVICE_TYPE_ALL;
  if (requested == 0 || (requested & ~known))
    return requested;
  // The runtime's CPU device is our GPU (and the default device); a request for a CPU
  // finds nothing, since no device is presented as one.
  cl_device_type runtime = 0;
  if (requested & (CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_DEFAULT))
    runtime |= CL_DEVICE_TYPE_CPU;
  runtime |= requested & (CL_DEVICE_TYPE_ACCELERATOR | CL_DEVICE_TYPE_CUSTOM);
  return runtime;
}

}  // namespace ksxocl

using namespace ksxocl;

KSXOCL_EXPORT cl_int CL_API_CALL clGetPlatformInfo(cl_platform_id platform,
                                                   cl_platform_info param_name,
                                                   size_t param_value_size, void *param_value,
                                                   size_t *param_value_size_ret) {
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
    if ((num_entries == 0 && devices) || (!devices && !num_devices))
      return CL_INVALID_VALUE;
    if (num_devices)
      *num_devices = 0;
    return CL_DEVICE_NOT_FOUND;
  }
  return real().clGetDeviceIDs(platform, runtime, num_entries, devices, num_devices);
}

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
    if (type & CL_DEVICE_TYPE_CPU)
      type = (type & ~CL_DEVICE_TYPE_CPU) | CL_DEVICE_TYPE_GPU;
    return replyInfo(&type, sizeof(type), param_value_size, param_value,
                     param_value_size_ret);
  }
  return real().clGetDeviceInfo(device, param_name, param_value_size, param_value,
                                param_value_size_ret);
}

KSXOCL_EXPORT cl_context CL_API_CALL clCreateContextFromType(
    const cl_context_properties *properties, cl_device_type device_type,
    void(CL_CALLBACK *pfn_notify)(const char *, const void *, size_t, void *),
    void *user_data, cl_int *errcode_ret) {
  cl_device_type runtime = runtimeTypesFor(device_type);
  if (runtime == 0 || noDevicesWanted()) {
    if (errcode_ret)
      *errcode_ret = CL_DEVICE_NOT_FOUND;
    return nullptr;
  }
  return real().clCreateContextFromType(properties, runtime, pfn_notify, user_data,
                                        errcode_ret);
}
