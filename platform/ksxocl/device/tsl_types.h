// Element types of the tensor builtins and the codes their variant names carry.
//
// A tensor builtin is declared by kernels once per element type, and the build step
// binds each call to "__ksxv_<name>__<result code>_<parameter codes>" (README.md). The
// lists below expand a definition once per element type: X(type, code) where code is
// the element's code in a variant name. Plain-named builtins count every parameter as
// signed, so one definition serves the signed and the unsigned type of a width.
#ifndef KSXOCL_DEVICE_TSL_TYPES_H
#define KSXOCL_DEVICE_TSL_TYPES_H

#pragma OPENCL EXTENSION cl_khr_fp16 : enable

#define TSL_NAME(base, codes) __ksxv___TSL_##base##__v_##codes

// Real element types (integers of 8, 16 and 32 bits, half, float).
#define TSL_REAL_TYPES(X) X(char, c) X(short, s) X(int, i) X(half, Dh) X(float, f)
// Complex element types: interleaved (real, imaginary) pairs.
#define TSL_COMPLEX_TYPES(X) X(float2, Dv2_f) X(half2, Dv2_Dh)
#define TSL_ALL_TYPES(X) TSL_REAL_TYPES(X) TSL_COMPLEX_TYPES(X)

// acc + a * b in the element's own arithmetic: integers wrap at their width, complex
// values multiply as (a + bi)(c + di) without conjugate.
#define TSL_MAD_INT(T, U)                                                                \
  static inline __attribute__((overloadable)) T tsl_mad(T acc, T a, T b) {               \
    return (T)((U)acc + (U)a * (U)b);                                                    \
  }
TSL_MAD_INT(char, uint)
TSL_MAD_INT(short, uint)
TSL_MAD_INT(int, uint)
#define TSL_MAD_REAL(T)                                                                  \
  static inline __attribute__((overloadable)) T tsl_mad(T acc, T a, T b) {               \
    return acc + a * b;                                                                  \
  }
TSL_MAD_REAL(half)
TSL_MAD_REAL(float)
#define TSL_MAD_COMPLEX(T)                                                               \
  static inline __attribute__((overloadable)) T tsl_mad(T acc, T a, T b) {               \
    return acc + (T)(a.x * b.x - a.y * b.y, a.x * b.y + a.y * b.x);                      \
  }
TSL_MAD_COMPLEX(half2)
TSL_MAD_COMPLEX(float2)

#endif
