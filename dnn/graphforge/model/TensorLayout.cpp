//===- TensorLayout.cpp - Shapes of micro-op nodes ------------------------===//

#include <cstring>

#include "model/UopNode.h"

namespace {
// Builds tensor shapes with row-major strides. Both MakeLayout forms start from a zeroed layout,
// fill in at most six extents and let ComputeStrides derive the strides, while ReshapeLayout does
// the same on a copy. Extents must be final before ComputeStrides runs, since each stride is a
// product of them.
TensorLayout EmptyLayout(int32_t type) {
  TensorLayout layout;
  std::memset(&layout, 0, sizeof(layout));
  layout.type = type;
  layout.headerWord = 16;
  return layout;
}
} // namespace

void ComputeStrides(TensorLayout &layout) {
  uint64_t stride = 1;
  // Runs from the innermost dimension outwards: extents 2, 3, 4 get strides 12, 4, 1.
  for (int i = layout.ndims - 1; i >= 0; --i) {
    layout.dims[i].stride = stride;
    stride *= layout.dims[i].size;
  }
}

TensorLayout MakeLayout(const ksxtenraDescriptor *desc) {
  TensorLayout layout = EmptyLayout(static_cast<int32_t>(desc->type));
  if (desc->ndims <= 0) {
    // A 0-dimensional tensor is one element.
    layout.ndims = 1;
    layout.dims[0].size = 1;
  } else {
    layout.ndims = desc->ndims > 6 ? 6 : desc->ndims;
    for (int i = 0; i < layout.ndims; ++i)
      layout.dims[i].size = desc->dims[i];
  }
  ComputeStrides(layout);
  return layout;
}

TensorLayout MakeLayout(int32_t type, std::initializer_list<uint64_t> sizes) {
  TensorLayout layout = EmptyLayout(type);
  for (uint64_t size : sizes) {
    if (layout.ndims == 6)
      break;
    layout.dims[layout.ndims++].size = size;
  }
  ComputeStrides(layout);
  return layout;
}

TensorLayout ReshapeLayout(const TensorLayout &layout, uint64_t height, uint64_t width) {
  TensorLayout result = layout;
  if (result.ndims >= 2) {
    result.dims[result.ndims - 2].size = height;
    result.dims[result.ndims - 1].size = width;
  } else if (result.ndims == 1) {
    // One dimension has no place for a height, so that argument is ignored here.
    result.dims[0].size = width;
  }
  ComputeStrides(result);
  return result;
}
