// How the stand-in presents the runtime's devices: as the package's GPU.
#pragma once

#include <CL/cl.h>

#include <string>
#include <vector>

namespace ksxocl {

// Vendor text of the package's platform and devices.
inline constexpr const char *kVendorText = "Tessaline Technologies";

// True while KSXOCL_NO_DEVICES=1 is set: no device can be had.
bool noDevicesWanted();

// The runtime's device types that answer a request for `requested` types; 0 when
// none can. Invalid requests are passed on unchanged so the runtime reports them.
cl_device_type runtimeTypesFor(cl_device_type requested);

// The extensions and OpenCL C features the device lists as the stand-in presents it
// (half precision among them), for the stand-in's compiler.
std::vector<std::string> presentedCompilerFeatures(cl_device_id device);

}  // namespace ksxocl
