// Work-item functions of the package's kernels.
//
// Kernels declare some work-item functions under names or types of their own (for
// example get_global_id with an int parameter and result). The build step renames each
// such declaration to "__ksxv_<name>__<result code>_<parameter codes>" and links the
// definitions below. The standard group and size queries are routed here too, so that
// they give OpenCL 2.0 answers when a launch was split.
#include "launch.h"

#if __SIZEOF_POINTER__ == 8
#define SIZE_CODE(name, params) __ksxv_##name##__l_##params
#else
#define SIZE_CODE(name, params) __ksxv_##name##__i_##params
#endif

static size_t launch_field(uint base, uint dim) {
  return (size_t)__ksxocl_launch_value(base + dim);
}

size_t SIZE_CODE(get_global_offset, j)(uint dim) {
  if (dim >= 3)
    return 0;
  return ksxocl_launch_is_split() ? launch_field(KSXOCL_LAUNCH_OFFSET, dim)
                                  : get_global_offset(dim);
}

size_t SIZE_CODE(get_global_size, j)(uint dim) {
  if (dim >= 3)
    return 1;
  return ksxocl_launch_is_split() ? launch_field(KSXOCL_LAUNCH_GLOBAL_SIZE, dim)
                                  : get_global_size(dim);
}

size_t SIZE_CODE(get_enqueued_local_size, j)(uint dim) {
  if (dim >= 3)
    return 1;
  // A launch in one piece is uniform, where the enqueued size is the group's size.
  return ksxocl_launch_is_split() ? launch_field(KSXOCL_LAUNCH_LOCAL_SIZE, dim)
                                  : get_local_size(dim);
}

size_t SIZE_CODE(get_num_groups, j)(uint dim) {
  if (dim >= 3)
    return 1;
  if (!ksxocl_launch_is_split())
    return get_num_groups(dim);
  size_t group = launch_field(KSXOCL_LAUNCH_LOCAL_SIZE, dim);
  return (launch_field(KSXOCL_LAUNCH_GLOBAL_SIZE, dim) + group - 1) / group;
}

size_t SIZE_CODE(get_group_id, j)(uint dim) {
  if (dim >= 3)
    return 0;
  if (!ksxocl_launch_is_split())
    return get_group_id(dim);
  return (get_global_id(dim) - launch_field(KSXOCL_LAUNCH_OFFSET, dim)) /
         launch_field(KSXOCL_LAUNCH_LOCAL_SIZE, dim);
}

static size_t global_linear_id(void) {
  size_t id = 0;
  for (int dim = 2; dim >= 0; --dim)
    id = id * SIZE_CODE(get_global_size, j)(dim) +
         (get_global_id(dim) - SIZE_CODE(get_global_offset, j)(dim));
  return id;
}

// The standard spelling, get_global_linear_id().
size_t SIZE_CODE(get_global_linear_id, v)(void) { return global_linear_id(); }

// "_Z20get_global_linear_id", declared with no parameters at int or at pointer width.
int __ksxv_get_global_linear_id__i_(void) { return (int)global_linear_id(); }
long __ksxv_get_global_linear_id__l_(void) { return (long)global_linear_id(); }

// "_Z13get_global_id", declared with an int parameter and an int result.
int __ksxv_get_global_id__i_i(int dim) { return (int)get_global_id((uint)dim); }
