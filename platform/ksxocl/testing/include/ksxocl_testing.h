/*
 * libKSXOCL_testing: the test seam of libKSXOCL, the OpenCL driver stand-in.
 *
 * A test-only library, never shipped: it stands in front of libKSXOCL (link it before
 * libKSXOCL; a process where libKSXOCL would answer first stops at load) and counts the
 * OpenCL objects the whole process creates and releases, so that tests can check that
 * code releases every object it creates.
 *
 * Object counts: every object created through libKSXOCL counts one creation, every
 * successful clRetain* counts one more, and every successful clRelease* one release.
 * Code that cleans up after itself therefore leaves created == released for each type.
 * Events count when an enqueue call hands one back.
 *
 * No device (libKSXOCL itself, for tests of programs as shipped): with the environment
 * variable KSXOCL_NO_DEVICES=1 set when a call is made, clGetDeviceIDs reports
 * CL_DEVICE_NOT_FOUND with zero devices and clCreateContextFromType fails with
 * CL_DEVICE_NOT_FOUND. Platforms are still listed.
 */
#ifndef KSXOCL_TESTING_H
#define KSXOCL_TESTING_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ksxocl_count_pair {
  unsigned long created;  /* creations plus retains */
  unsigned long released; /* releases */
} ksxocl_count_pair;

typedef struct ksxocl_object_counts {
  ksxocl_count_pair mem_objects;
  ksxocl_count_pair kernels;
  ksxocl_count_pair programs;
  ksxocl_count_pair events;
  ksxocl_count_pair command_queues;
  ksxocl_count_pair contexts;
} ksxocl_object_counts;

/* Copies the counts since load or the last reset into *counts. */
void ksxocl_get_object_counts(ksxocl_object_counts *counts);

/* Sets every count to zero. */
void ksxocl_reset_object_counts(void);

#ifdef __cplusplus
}
#endif

#endif
