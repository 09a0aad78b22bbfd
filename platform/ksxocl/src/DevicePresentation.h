// How the stand-in presents the runtime's devices: as the package's GPU.
#pragma once

#include <CL/cl.h>

namespace ksxocl {

// Vendor text of the package's platform and devices.
inline constexpr const char *kVendorText = "Tessaline Technologies";

// True while KSXOCL_NO_DEVICES=1 is set: no device can be had.
bool noDevicesWanted();

// The runtime's device types that answer a request for `requested` types; 0 when
// none can. Invalid requests are passed on unchanged so the runtime reports them.
cl_device_type runtimeTypesFor(cl_device_type requested);

}  // namespace ksxocl
