// Work-group geometry of the launch as the application asked for it.
//
// The stand-in runs a launch whose global size is not a multiple of its work-group size
// as several uniform launches (see README.md). The runtime's own work-item functions then
// describe one piece, so the functions below answer from the launch record that the
// stand-in passes to the kernel: global offset, global size and work-group size in each
// of the three dimensions. A record whose work-group size is 0 means the launch ran in
// one piece and the runtime's answers hold.
#ifndef KSXOCL_DEVICE_LAUNCH_H
#define KSXOCL_DEVICE_LAUNCH_H

// Supplied by the stand-in's build step: field `index` of the launch record
// (0-2 offset, 3-5 global size, 6-8 work-group size, by dimension).
ulong __ksxocl_launch_value(uint index);

#define KSXOCL_LAUNCH_OFFSET 0u
#define KSXOCL_LAUNCH_GLOBAL_SIZE 3u
#define KSXOCL_LAUNCH_LOCAL_SIZE 6u

static inline bool ksxocl_launch_is_split(void) {
  return __ksxocl_launch_value(KSXOCL_LAUNCH_LOCAL_SIZE) != 0;
}

#endif
