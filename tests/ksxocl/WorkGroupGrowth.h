// Whether the stand-in runs a launch of a kernel that cannot tell its work-group shape
// in larger groups on the session's device (CoarserWorkGroups.h), so that a test can
// make sure its launch really takes that path.
#pragma once

#include "ClSession.h"
#include "CoarserWorkGroups.h"

#include <gtest/gtest.h>

namespace ksxocl_test {

inline bool growsGroups(const ClSession &cl, cl_kernel kernel, cl_uint dims,
                        const size_t *global, const size_t *local) {
  ksxocl::WorkGroupLimits limits;
  cl_uint units = 0;
  size_t dimensionItems[3] = {};
  EXPECT_EQ(clGetDeviceInfo(cl.device, CL_DEVICE_MAX_COMPUTE_UNITS, sizeof(units), &units,
                            nullptr),
            CL_SUCCESS);
  EXPECT_EQ(clGetDeviceInfo(cl.device, CL_DEVICE_MAX_WORK_ITEM_SIZES, sizeof(dimensionItems),
                            dimensionItems, nullptr),
            CL_SUCCESS);
  EXPECT_EQ(clGetKernelWorkGroupInfo(kernel, cl.device, CL_KERNEL_WORK_GROUP_SIZE,
                                     sizeof(limits.kernelItems), &limits.kernelItems, nullptr),
            CL_SUCCESS);
  limits.computeUnits = units;
  for (unsigned d = 0; d < 3; ++d)
    limits.dimensionItems[d] = dimensionItems[d];
  size_t coarser[3];
  return ksxocl::coarserWorkGroups(dims, global, local, limits, coarser);
}

}  // namespace ksxocl_test
