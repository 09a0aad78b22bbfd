//===- KernelLimits.h - What the generated kernels can index ---------------===//
//
// Kernels compute element indices in 32-bit signed arithmetic, so no tensor
// the compiler hands to a kernel may hold more elements than this, and no
// window, stride, pad or offset may exceed it.
//
//===----------------------------------------------------------------------===//
#ifndef GRAPHFORGE_KERNELLIMITS_H
#define GRAPHFORGE_KERNELLIMITS_H

#include <cstdint>

constexpr uint64_t kMaxKernelElements = 0x7fffffffu;

#endif // GRAPHFORGE_KERNELLIMITS_H
