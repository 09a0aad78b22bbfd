//===- DescribeTensor.cpp - Shape and type text of a node -----------------===//

#include "dumps/GraphDump.h"
#include "model/UopNode.h"

void DescribeTensor(std::ostream &os, const TensorLayout &layout) {
  os << "size: " << layout.dims[0].size;
  for (int32_t d = 1; d < layout.ndims && d < 6; ++d)
    os << "x" << layout.dims[d].size;
  os << "\ntype: ";
  // An unknown type writes no name; the stream stays usable so that a kernel
  // description built after it keeps its remaining lines.
  if (const char *name = DataTypeName(layout.type))
    os << name;
}
