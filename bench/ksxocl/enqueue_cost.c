/* The host-side cost of one enqueue, for a few forms of command. The same source is
 * built against libKSXOCL and against the system OpenCL loader, so that the difference
 * between the two is what libKSXOCL adds to each call (and a third time in front of
 * libKSXOCL's test seam, untimed, to check that every event is released).
 *
 * Each form enqueues `count` commands in a tight loop on one in-order queue; only the
 * loop is timed, and clFinish follows outside it (the total, loop and finish, is printed
 * too: it holds the device's part). Each form runs with the device held back during the
 * loop and with it running (run_form), in rounds of which the first warms up and is not
 * printed. After each round the results are read back and checked, so a dropped command
 * is noticed.
 *
 * Output, one line per timed round, form and mode, for run_bench.sh to gather:
 *   sample <held|running> <form> <microseconds per enqueue> <total milliseconds>
 * Usage: enqueue_cost [count] [rounds]  (defaults 20000 and 6, the first a warm-up)
 */
#include <CL/cl.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#ifndef ENQUEUE_COST_SIDE
#error "ENQUEUE_COST_SIDE names the OpenCL library the program links"
#endif

/* Every launch adds one to the counter: after a round it must equal the launches made. */
static const char *const kKernelSource =
    "__kernel void bump(__global uint *counter) { counter[0] += 1u; }\n";

enum { kWriteBytes = 16 };

struct Session {
  cl_context context;
  cl_command_queue queue;
  cl_kernel bump;
  cl_mem counter;
  cl_mem written;     /* one 16-byte slot per write command */
  unsigned *sources;  /* the host side of the writes, 4 words per command */
  cl_uint launches;   /* what the counter must read */
  unsigned runs;      /* forms run so far */
  size_t count;
};

static void check(cl_int status, const char *what) {
  if (status != CL_SUCCESS) {
    fprintf(stderr, "enqueue_cost (%s): %s failed (%d)\n", ENQUEUE_COST_SIDE, what, status);
    exit(1);
  }
}

static void fail(const char *what) {
  fprintf(stderr, "enqueue_cost (%s): %s\n", ENQUEUE_COST_SIDE, what);
  exit(1);
}

static double now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

#include "released_check.h"

/* The first device of any type: through libKSXOCL that is PoCL's CPU device presented
 * as a GPU, through the loader PoCL's CPU device itself. */
static cl_device_id open_device(void) {
  cl_platform_id platforms[8];
  cl_uint platform_count = 0;
  check(clGetPlatformIDs(8, platforms, &platform_count), "clGetPlatformIDs");
  for (cl_uint i = 0; i < platform_count && i < 8; ++i) {
    cl_device_id device;
    if (clGetDeviceIDs(platforms[i], CL_DEVICE_TYPE_ALL, 1, &device, NULL) != CL_SUCCESS)
      continue;
    char platform[128] = "", name[128] = "";
    clGetPlatformInfo(platforms[i], CL_PLATFORM_NAME, sizeof platform - 1, platform, NULL);
    clGetDeviceInfo(device, CL_DEVICE_NAME, sizeof name - 1, name, NULL);
    printf("device %s: %s / %s\n", ENQUEUE_COST_SIDE, platform, name);
    return device;
  }
  fail("no OpenCL device");
  return NULL;
}

static void open_session(struct Session *s, size_t count) {
  memset(s, 0, sizeof *s);
  s->count = count;
  cl_device_id device = open_device();
  cl_int status;
  s->context = clCreateContext(NULL, 1, &device, NULL, NULL, &status);
  check(status, "clCreateContext");
  s->queue = clCreateCommandQueueWithProperties(s->context, device, NULL, &status);
  check(status, "clCreateCommandQueueWithProperties");
  const char *source = kKernelSource;
  cl_program program = clCreateProgramWithSource(s->context, 1, &source, NULL, &status);
  check(status, "clCreateProgramWithSource");
  check(clBuildProgram(program, 1, &device, "", NULL, NULL), "clBuildProgram");
  s->bump = clCreateKernel(program, "bump", &status);
  check(status, "clCreateKernel");
  clReleaseProgram(program);
  const cl_uint zero = 0;
  s->counter = clCreateBuffer(s->context, CL_MEM_COPY_HOST_PTR, sizeof zero, (void *)&zero,
                              &status);
  check(status, "counter buffer");
  s->written = clCreateBuffer(s->context, 0, count * kWriteBytes, NULL, &status);
  check(status, "write buffer");
  s->sources = malloc(count * kWriteBytes);
  if (!s->sources)
    fail("out of memory");
  check(clSetKernelArg(s->bump, 0, sizeof s->counter, &s->counter), "clSetKernelArg");
}

static void close_session(struct Session *s) {
  free(s->sources);
  clReleaseMemObject(s->written);
  clReleaseMemObject(s->counter);
  clReleaseKernel(s->bump);
  clReleaseCommandQueue(s->queue);
  clReleaseContext(s->context);
}

static const size_t kOneItem = 1;

static cl_int launch(struct Session *s, cl_uint waits, const cl_event *wait_list,
                     cl_event *event) {
  return clEnqueueNDRangeKernel(s->queue, s->bump, 1, NULL, &kOneItem, NULL, waits, wait_list,
                                event);
}

/* The forms: each enqueues s->count commands and returns the first failure, if any. */
static cl_int launch_without_event(struct Session *s) {
  for (size_t i = 0; i < s->count; ++i) {
    cl_int status = launch(s, 0, NULL, NULL);
    if (status != CL_SUCCESS)
      return status;
  }
  return CL_SUCCESS;
}

static cl_int launch_with_event(struct Session *s) {
  for (size_t i = 0; i < s->count; ++i) {
    cl_event event;
    cl_int status = launch(s, 0, NULL, &event);
    if (status != CL_SUCCESS)
      return status;
    clReleaseEvent(event);
  }
  return CL_SUCCESS;
}

/* Each launch waits for the one before and holds only that one's event. */
static cl_int launch_after_previous(struct Session *s) {
  cl_event previous = NULL;
  for (size_t i = 0; i < s->count; ++i) {
    cl_event event;
    cl_int status = launch(s, previous ? 1 : 0, previous ? &previous : NULL, &event);
    if (previous)
      clReleaseEvent(previous);
    if (status != CL_SUCCESS)
      return status;
    previous = event;
  }
  if (previous)
    clReleaseEvent(previous);
  return CL_SUCCESS;
}

static cl_int marker_with_event(struct Session *s) {
  for (size_t i = 0; i < s->count; ++i) {
    cl_event event;
    cl_int status = clEnqueueMarkerWithWaitList(s->queue, 0, NULL, &event);
    if (status != CL_SUCCESS)
      return status;
    clReleaseEvent(event);
  }
  return CL_SUCCESS;
}

/* Command i copies 16 bytes of its own to slot i, so that every write can be checked. */
static cl_int write_without_event(struct Session *s) {
  for (size_t i = 0; i < s->count; ++i) {
    cl_int status = clEnqueueWriteBuffer(s->queue, s->written, CL_FALSE, i * kWriteBytes,
                                         kWriteBytes, s->sources + 4 * i, 0, NULL, NULL);
    if (status != CL_SUCCESS)
      return status;
  }
  return CL_SUCCESS;
}

struct Form {
  const char *name;
  cl_int (*enqueue)(struct Session *);
  int launches;  /* whether its commands bump the counter */
  int writes;
  int events;    /* whether its commands hand back an event */
};

static const struct Form kForms[] = {
    {"launch", launch_without_event, 1, 0, 0},
    {"launch+event", launch_with_event, 1, 0, 1},
    {"launch+wait1", launch_after_previous, 1, 0, 1},
    {"marker+event", marker_with_event, 0, 0, 1},
    {"write16", write_without_event, 0, 1, 0},
};
enum { kFormCount = sizeof kForms / sizeof kForms[0] };

static void check_results(struct Session *s, const struct Form *form) {
  if (form->launches) {
    cl_uint counter = 0;
    check(clEnqueueReadBuffer(s->queue, s->counter, CL_TRUE, 0, sizeof counter, &counter, 0,
                              NULL, NULL),
          "counter read");
    if (counter != s->launches) {
      fprintf(stderr, "enqueue_cost (%s): %s: the counter reads %u after %u launches\n",
              ENQUEUE_COST_SIDE, form->name, counter, s->launches);
      exit(1);
    }
  }
  if (form->writes) {
    unsigned *back = malloc(s->count * kWriteBytes);
    if (!back)
      fail("out of memory");
    check(clEnqueueReadBuffer(s->queue, s->written, CL_TRUE, 0, s->count * kWriteBytes, back, 0,
                              NULL, NULL),
          "written read");
    if (memcmp(back, s->sources, s->count * kWriteBytes) != 0) {
      fprintf(stderr, "enqueue_cost (%s): %s: the buffer differs from what was written\n",
              ENQUEUE_COST_SIDE, form->name);
      exit(1);
    }
    free(back);
  }
}

/* Held: the queue's first command waits for a user event that is set only after the
 * loop, so the device runs nothing while the commands are enqueued and the loop times
 * the host's path alone. Running: the device takes the commands as they come, and its
 * threads share the processors and the runtime's locks with the loop. */
enum Mode { kHeld, kRunning };
static const char *const kModeNames[] = {"held", "running"};

static cl_event hold_queue(struct Session *s) {
  cl_int status;
  cl_event gate = clCreateUserEvent(s->context, &status);
  check(status, "clCreateUserEvent");
  check(clEnqueueMarkerWithWaitList(s->queue, 1, &gate, NULL), "gate marker");
  return gate;
}

static void run_form(struct Session *s, const struct Form *form, enum Mode mode, int print) {
  if (form->writes) /* new values each time, so that the last time's cannot pass */
    for (size_t word = 0; word < 4 * s->count; ++word)
      s->sources[word] = (unsigned)(s->runs * 4 * s->count + word + 1);
  ++s->runs;
  cl_event gate = mode == kHeld ? hold_queue(s) : NULL;
  start_counting();
  const double start = now_us();
  cl_int status = form->enqueue(s);
  const double enqueued = now_us();
  check(status, form->name);
  check_events_released(form->name, form->events ? s->count : 0);
  if (gate) {
    check(clSetUserEventStatus(gate, CL_COMPLETE), "clSetUserEventStatus");
    check(clReleaseEvent(gate), "clReleaseEvent");
  }
  check(clFinish(s->queue), "clFinish");
  const double finished = now_us();
  if (form->launches)
    s->launches += (cl_uint)s->count;
  check_results(s, form);
  if (print)
    printf("sample %s %s %.4f %.3f\n", kModeNames[mode], form->name,
           (enqueued - start) / s->count, (finished - start) / 1e3);
}

int main(int argc, char **argv) {
  const long count = argc > 1 ? atol(argv[1]) : 20000;
  const long rounds = argc > 2 ? atol(argv[2]) : 6;
  if (count < 1 || rounds < 2)
    fail("usage: enqueue_cost [count >= 1] [rounds >= 2]");
  struct Session s;
  open_session(&s, (size_t)count);
  /* The kernel is compiled for its launch shape at its first launch: not in a round. */
  check(launch(&s, 0, NULL, NULL), "first launch");
  check(clFinish(s.queue), "clFinish");
  s.launches = 1;

  /* The rounds of a form and mode follow each other, after one that is not printed: what
   * a round leaves behind (the runtime still freeing its commands, libKSXOCL's events
   * held past their release, which its next calls let go of) weighs on the next round's
   * calls, so each round pays for the one before, as a program enqueueing on would. */
  for (int f = 0; f < kFormCount; ++f)
    for (int mode = kHeld; mode <= kRunning; ++mode)
      for (long round = 0; round < rounds; ++round)
        run_form(&s, &kForms[f], (enum Mode)mode, round > 0);
  close_session(&s);
  check_all_released();
  return 0;
}
