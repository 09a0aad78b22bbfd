//===- DataTypes.cpp - Data-type and operator tables ----------------------===//

#include "model/UopNode.h"

// Looks up element sizes and printable names by numeric code: a code is used as a table index only
// after a check that it lies between 0 and the last named constant, so a table and its bound must
// change together.
uint32_t DataTypeSize(int32_t type) {
  static const uint32_t sizes[] = {1, 1, 2, 2, 4, 4, 2, 4, 4, 8};
  return type >= 0 && type <= DT_CMPLX_F32 ? sizes[type] : 0;
}

const char *DataTypeName(int32_t type) {
  static const char *const names[] = {"i8",  "u8",  "i16", "u16",       "i32",
                                      "u32", "f16", "f32", "cmplx_f16", "cmplx_f32"};
  return type >= 0 && type <= DT_CMPLX_F32 ? names[type] : nullptr;
}

const char *UnaryOpName(int32_t op) {
  static const char *const names[] = {"sign", "sigmoid", "softmax", "tanh", "relu",  "negate",
                                      "abs",  "not",     "log",     "sqrt", "exp",   "reverse"};
  return op >= 0 && op <= UNARY_OP_REVERSE ? names[op] : nullptr;
}

const char *BinaryOpName(int32_t op) {
  // Position is the op code, so matmul must stay at index 9 to match BINARY_OP_MATMUL.
  static const char *const names[] = {"add", "sub", "mul", "div", "and",
                                      "or",  "xor", "max", "min", "matmul"};
  return op >= 0 && op <= BINARY_OP_MATMUL ? names[op] : nullptr;
}
