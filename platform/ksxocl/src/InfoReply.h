// Answers a clGet*Info query with a value of our own, by the API's size rules.
#pragma once

#include <CL/cl.h>

#include <cstring>

namespace ksxocl {

inline cl_int replyInfo(const void *value, size_t size, size_t param_value_size,
                        void *param_value, size_t *param_value_size_ret) {
  if (param_value) {
    if (param_value_size < size)
      return CL_INVALID_VALUE;
    std::memcpy(param_value, value, size);
  }
  if (param_value_size_ret)
    *param_value_size_ret = size;
  return CL_SUCCESS;
}

inline cl_int replyInfo(const char *text, size_t param_value_size, void *param_value,
                        size_t *param_value_size_ret) {
  return replyInfo(text, std::strlen(text) + 1, param_value_size, param_value,
                   param_value_size_ret);
}

}  // namespace ksxocl
