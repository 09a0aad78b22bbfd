// Half-precision versions of the OpenCL math builtins that fused kernels call. Each is
// computed in single precision and rounded once to half.
#pragma OPENCL EXTENSION cl_khr_fp16 : enable

#define HALF_UNARY(name)                                                                 \
  half __attribute__((overloadable)) name(half x) { return (half)name((float)x); }

HALF_UNARY(exp)
HALF_UNARY(tanh)
HALF_UNARY(fabs)
HALF_UNARY(log)
HALF_UNARY(sqrt)
HALF_UNARY(sign)

// As for float: y when x < y, otherwise x.
half __attribute__((overloadable)) max(half x, half y) { return x < y ? y : x; }

half __attribute__((overloadable)) pow(half x, half y) {
  return (half)pow((float)x, (float)y);
}
