//===- MatrixWorkSizes.cpp - Work sizes of matrix-product kernels ----------===//
//
// One work item computes one row of a 32-column block: the main kernel runs a
// column of work-groups of 32 rows per block, the stripe kernel one such column
// for the remaining columns. Rows are rounded up to whole work-groups; the
// steps leave the rows past the matrix alone. A matrix-vector product spreads
// its rows over the global size instead (each item takes every size-th row).
//
//===----------------------------------------------------------------------===//

#include "codegen/KernelBuilder.h"

#include <algorithm>

void ComputeMatrixWorkSizes(uint64_t batch, uint64_t rows, uint64_t columns, cl_device_id device,
                            uint64_t global[3], uint64_t local[3], bool stripe) {
  const uint64_t roundedRows = (rows + 31) / 32 * 32;

  if (stripe && columns == 1) {
    cl_uint units = 1;
    if (!device || clGetDeviceInfo(device, CL_DEVICE_MAX_COMPUTE_UNITS, sizeof(units), &units,
                                   nullptr) != CL_SUCCESS)
      units = 1;
    const uint64_t spread = std::max<uint64_t>(rows / 32 * 32, 32);
    global[0] = std::max<uint64_t>(spread, 32 * uint64_t(units));
    global[1] = 1;
    global[2] = batch;
    local[0] = 32;
    local[1] = local[2] = 1;
    return;
  }
  global[0] = stripe ? 1 : columns / 32;
  global[1] = roundedRows;
  global[2] = batch;
  local[0] = 1;
  local[1] = 32;
  local[2] = 1;
}
