// Argument values and their bit patterns, so any command's arguments can be made up
// and compared whatever their types.
#ifndef SYSTRACE_TEST_VALUES_H
#define SYSTRACE_TEST_VALUES_H

#include <vulkan/vulkan.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace systrace_test {

template <typename T>
uint64_t Bits(T value) {
  if constexpr (std::is_pointer<T>::value) {
    return reinterpret_cast<uintptr_t>(value);
  } else if constexpr (std::is_floating_point<T>::value) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof value);
    return bits;
  } else {
    return static_cast<uint64_t>(value);
  }
}

// A distinct value for argument position `index`; 64-bit integers get high bits set so
// a truncation on the way shows.
template <typename T>
T MakeArg(int index) {
  if constexpr (std::is_pointer<T>::value) {
    return reinterpret_cast<T>(uintptr_t{0x7a000000} + uintptr_t{0x1000} * index);
  } else if constexpr (std::is_floating_point<T>::value) {
    return static_cast<T>(0.25 + index);
  } else if constexpr (std::is_enum<T>::value) {
    return static_cast<T>(40 + index);
  } else if constexpr (sizeof(T) == 8) {
    return static_cast<T>(0x1234567800000000ull + index);
  } else {
    return static_cast<T>(0x5100 + index);
  }
}

// What the mock next layer returns: an error for VkResult (the end marker must still
// follow), a made-up value otherwise.
template <typename R>
R MakeReturn() {
  if constexpr (std::is_same<R, VkResult>::value) return VK_ERROR_DEVICE_LOST;
  else return MakeArg<R>(99);
}

}  // namespace systrace_test

#endif
