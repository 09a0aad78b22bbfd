// Enqueues with one bad argument each, not held and held (waiting for a user event not
// set yet): both return the same refusal at the call, and nothing is copied before the
// arguments are judged (a fill's pattern size past the caller's pattern is refused, not
// read). A wait list whose count and list disagree is refused for every kind, also
// behind held work, where it would otherwise overtake it.
#include "ClSession.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

using namespace ksxocl_test;

namespace {

const char *kSource =
    "__kernel void k(__global int *p, int v) { p[get_global_id(0)] = v; }\n"
    "__kernel void unset2(__global int *p, __global int *q) { p[0] = q[0]; }\n";

// The objects the rows use, made once per row.
struct Scene {
  Scene() {
    cl_int status = CL_SUCCESS;
    other = clCreateContext(nullptr, 1, &cl.device, nullptr, nullptr, &status);
    Built built = cl.buildSource(kSource, "");
    program = built.program;
    buffer = newBuffer(cl.context, CL_MEM_READ_WRITE);
    otherBuffer = newBuffer(other, CL_MEM_READ_WRITE);
    noAccess = newBuffer(cl.context, CL_MEM_READ_WRITE | CL_MEM_HOST_NO_ACCESS);
    readOnly = newBuffer(cl.context, CL_MEM_READ_WRITE | CL_MEM_HOST_READ_ONLY);
    writeOnly = newBuffer(cl.context, CL_MEM_READ_WRITE | CL_MEM_HOST_WRITE_ONLY);
    cl_image_format rgba = {CL_RGBA, CL_UNSIGNED_INT8}, single = {CL_R, CL_FLOAT};
    cl_image_desc desc = {CL_MEM_OBJECT_IMAGE2D, 8, 8, 1, 1, 0, 0, 0, 0, {nullptr}};
    image = clCreateImage(cl.context, CL_MEM_READ_WRITE, &rgba, &desc, nullptr, &status);
    otherFormat = clCreateImage(cl.context, CL_MEM_READ_WRITE, &single, &desc, nullptr, &status);
    kernel = clCreateKernel(program, "k", &status);
    int value = 1;
    clSetKernelArg(kernel, 0, sizeof(buffer), &buffer);
    clSetKernelArg(kernel, 1, sizeof(value), &value);
    unsetKernel = clCreateKernel(program, "unset2", &status);
    clSetKernelArg(unsetKernel, 0, sizeof(buffer), &buffer);
    gate = clCreateUserEvent(cl.context, &status);
    clEnqueueMarkerWithWaitList(cl.queue, 0, nullptr, &done);
    cl_command_queue otherQueue =
        clCreateCommandQueueWithProperties(other, cl.device, nullptr, &status);
    clEnqueueMarkerWithWaitList(otherQueue, 0, nullptr, &otherEvent);
    clFinish(otherQueue);
    clReleaseCommandQueue(otherQueue);
    clFinish(cl.queue);
  }
  ~Scene() {
    clSetUserEventStatus(gate, CL_COMPLETE);  // what a faulty check let through ends
    clFinish(cl.queue);
    for (cl_event event : {gate, done, otherEvent})
      clReleaseEvent(event);
    for (cl_kernel k : {kernel, unsetKernel})
      clReleaseKernel(k);
    for (cl_mem memory : {buffer, otherBuffer, noAccess, readOnly, writeOnly, image, otherFormat})
      clReleaseMemObject(memory);
    clReleaseProgram(program);
    clReleaseContext(other);
  }

  static cl_mem newBuffer(cl_context context, cl_mem_flags flags) {
    cl_int status = CL_SUCCESS;
    return clCreateBuffer(context, flags, 64, nullptr, &status);
  }

  ClSession cl;
  cl_context other = nullptr;
  cl_program program = nullptr;
  cl_mem buffer = nullptr, otherBuffer = nullptr, noAccess = nullptr, readOnly = nullptr,
         writeOnly = nullptr, image = nullptr, otherFormat = nullptr;
  cl_kernel kernel = nullptr, unsetKernel = nullptr;
  cl_event gate = nullptr, done = nullptr, otherEvent = nullptr;
  int host[64] = {};
};

// One enqueue of a row, with the wait list given; returns the call's code.
using Enqueue =
    std::function<cl_int(Scene &, cl_uint count, const cl_event *list, cl_event *event)>;

struct CheckRow {
  const char *name;
  cl_int expected;
  Enqueue enqueue;
  // The wait list's count is 0 with a list: held means behind a held marker.
  bool zeroCount = false;
};

std::vector<CheckRow> checkRows() {
  static const size_t origin[3] = {0, 0, 0}, beyond[3] = {9, 1, 1}, unit[3] = {1, 1, 1};
  static const size_t eight = 8, three = 3, huge = size_t(1) << 20;
  static const int pattern = 7;
  return {
      {"ReadPastTheEnd", CL_INVALID_VALUE,
       [](Scene &s, cl_uint n, const cl_event *w, cl_event *e) {
         return clEnqueueReadBuffer(s.cl.queue, s.buffer, CL_FALSE, 32, 64, s.host, n, w, e);
       }},
      {"WriteFromNull", CL_INVALID_VALUE,
       [](Scene &s, cl_uint n, const cl_event *w, cl_event *e) {
         return clEnqueueWriteBuffer(s.cl.queue, s.buffer, CL_FALSE, 0, 4, nullptr, n, w, e);
       }},
      {"CopyOverlapping", CL_MEM_COPY_OVERLAP,
       [](Scene &s, cl_uint n, const cl_event *w, cl_event *e) {
         return clEnqueueCopyBuffer(s.cl.queue, s.buffer, s.buffer, 0, 4, 16, n, w, e);
       }},
      {"CopyPastTheEnd", CL_INVALID_VALUE,
       [](Scene &s, cl_uint n, const cl_event *w, cl_event *e) {
         return clEnqueueCopyBuffer(s.cl.queue, s.buffer, s.noAccess, 0, 60, 16, n, w, e);
       }},
      {"FillPatternSizeThree", CL_INVALID_VALUE,
       [](Scene &s, cl_uint n, const cl_event *w, cl_event *e) {
         return clEnqueueFillBuffer(s.cl.queue, s.buffer, &pattern, 3, 0, 12, n, w, e);
       }},
      {"FillOffsetNotAMultiple", CL_INVALID_VALUE,
       [](Scene &s, cl_uint n, const cl_event *w, cl_event *e) {
         return clEnqueueFillBuffer(s.cl.queue, s.buffer, &pattern, 4, 2, 8, n, w, e);
       }},
      {"FillPatternSizePastThePattern", CL_INVALID_VALUE,
       [](Scene &s, cl_uint n, const cl_event *w, cl_event *e) {
         return clEnqueueFillBuffer(s.cl.queue, s.buffer, &pattern, 256, 0, 256, n, w, e);
       }},
      {"FillPatternSizeOfATerabyte", CL_INVALID_VALUE,
       [](Scene &s, cl_uint n, const cl_event *w, cl_event *e) {
         return clEnqueueFillBuffer(s.cl.queue, s.buffer, &pattern, size_t(1) << 40, 0, 64, n,
                                    w, e);
       }},
      {"LaunchArgumentNotSet", CL_INVALID_KERNEL_ARGS,
       [](Scene &s, cl_uint n, const cl_event *w, cl_event *e) {
         return clEnqueueNDRangeKernel(s.cl.queue, s.unsetKernel, 1, nullptr, &eight, nullptr,
                                       n, w, e);
       }},
      {"LaunchGroupPastTheDevice", CL_INVALID_WORK_GROUP_SIZE,
       [](Scene &s, cl_uint n, const cl_event *w, cl_event *e) {
         return clEnqueueNDRangeKernel(s.cl.queue, s.kernel, 1, nullptr, &huge, &huge, n, w, e);
       }},
      {"LaunchGroupsNotDividingSourceProgram", CL_INVALID_WORK_GROUP_SIZE,
       [](Scene &s, cl_uint n, const cl_event *w, cl_event *e) {
         return clEnqueueNDRangeKernel(s.cl.queue, s.kernel, 1, nullptr, &eight, &three, n, w,
                                       e);
       }},
      {"LaunchNullKernel", CL_INVALID_KERNEL,
       [](Scene &s, cl_uint n, const cl_event *w, cl_event *e) {
         return clEnqueueNDRangeKernel(s.cl.queue, nullptr, 1, nullptr, &eight, nullptr, n, w,
                                       e);
       }},
      {"TaskArgumentNotSet", CL_INVALID_KERNEL_ARGS,
       [](Scene &s, cl_uint n, const cl_event *w, cl_event *e) {
         return clEnqueueTask(s.cl.queue, s.unsetKernel, n, w, e);
       }},
      {"ReadBufferOfAnotherContext", CL_INVALID_CONTEXT,
       [](Scene &s, cl_uint n, const cl_event *w, cl_event *e) {
         return clEnqueueReadBuffer(s.cl.queue, s.otherBuffer, CL_FALSE, 0, 4, s.host, n, w, e);
       }},
      {"WaitListEventOfAnotherContext", CL_INVALID_CONTEXT,
       [](Scene &s, cl_uint n, const cl_event *w, cl_event *e) {
         cl_event list[2] = {s.otherEvent, n ? w[0] : nullptr};
         return clEnqueueMarkerWithWaitList(s.cl.queue, n + 1, list, e);
       }},
      {"WaitListNullEntry", CL_INVALID_EVENT_WAIT_LIST,
       [](Scene &s, cl_uint n, const cl_event *w, cl_event *e) {
         cl_event list[2] = {nullptr, n ? w[0] : nullptr};
         return clEnqueueMarkerWithWaitList(s.cl.queue, n + 1, list, e);
       }},
      {"ReadHostNoAccess", CL_INVALID_OPERATION,
       [](Scene &s, cl_uint n, const cl_event *w, cl_event *e) {
         return clEnqueueReadBuffer(s.cl.queue, s.noAccess, CL_FALSE, 0, 4, s.host, n, w, e);
       }},
      {"WriteHostReadOnly", CL_INVALID_OPERATION,
       [](Scene &s, cl_uint n, const cl_event *w, cl_event *e) {
         return clEnqueueWriteBuffer(s.cl.queue, s.readOnly, CL_FALSE, 0, 4, s.host, n, w, e);
       }},
      {"MapPastTheEnd", CL_INVALID_VALUE,
       [](Scene &s, cl_uint n, const cl_event *w, cl_event *e) {
         cl_int status = CL_SUCCESS;
         clEnqueueMapBuffer(s.cl.queue, s.buffer, CL_FALSE, CL_MAP_READ, 32, 64, n, w, e,
                            &status);
         return status;
       }},
      {"BlockingMapPastTheEnd", CL_INVALID_VALUE,
       [](Scene &s, cl_uint n, const cl_event *w, cl_event *e) {
         cl_int status = CL_SUCCESS;
         clEnqueueMapBuffer(s.cl.queue, s.buffer, CL_TRUE, CL_MAP_READ, 32, 64, n, w, e,
                            &status);
         return status;
       }},
      {"MapHostNoAccess", CL_INVALID_OPERATION,
       [](Scene &s, cl_uint n, const cl_event *w, cl_event *e) {
         cl_int status = CL_SUCCESS;
         clEnqueueMapBuffer(s.cl.queue, s.noAccess, CL_FALSE, CL_MAP_WRITE, 0, 4, n, w, e,
                            &status);
         return status;
       }},
      {"MapForReadingHostWriteOnly", CL_INVALID_OPERATION,
       [](Scene &s, cl_uint n, const cl_event *w, cl_event *e) {
         cl_int status = CL_SUCCESS;
         clEnqueueMapBuffer(s.cl.queue, s.writeOnly, CL_FALSE, CL_MAP_READ, 0, 4, n, w, e,
                            &status);
         return status;
       }},
      {"MapImageNullRowPitch", CL_INVALID_VALUE,
       [](Scene &s, cl_uint n, const cl_event *w, cl_event *e) {
         cl_int status = CL_SUCCESS;
         clEnqueueMapImage(s.cl.queue, s.image, CL_FALSE, CL_MAP_READ, origin, unit, nullptr,
                           nullptr, n, w, e, &status);
         return status;
       }},
      {"UnmapNeverMapped", CL_INVALID_VALUE,
       [](Scene &s, cl_uint n, const cl_event *w, cl_event *e) {
         return clEnqueueUnmapMemObject(s.cl.queue, s.buffer, s.host, n, w, e);
       }},
      {"ReadImagePastTheEnd", CL_INVALID_VALUE,
       [](Scene &s, cl_uint n, const cl_event *w, cl_event *e) {
         return clEnqueueReadImage(s.cl.queue, s.image, CL_FALSE, origin, beyond, 0, 0, s.host,
                                   n, w, e);
       }},
      {"WriteImageNullOrigin", CL_INVALID_VALUE,
       [](Scene &s, cl_uint n, const cl_event *w, cl_event *e) {
         return clEnqueueWriteImage(s.cl.queue, s.image, CL_FALSE, nullptr, unit, 0, 0, s.host,
                                    n, w, e);
       }},
      {"CopyImageFormatsDiffer", CL_IMAGE_FORMAT_MISMATCH,
       [](Scene &s, cl_uint n, const cl_event *w, cl_event *e) {
         return clEnqueueCopyImage(s.cl.queue, s.image, s.otherFormat, origin, origin, unit, n,
                                   w, e);
       }},
      {"FillImageNullColour", CL_INVALID_VALUE,
       [](Scene &s, cl_uint n, const cl_event *w, cl_event *e) {
         return clEnqueueFillImage(s.cl.queue, s.image, nullptr, origin, unit, n, w, e);
       }},
      {"MigrateBadFlags", CL_INVALID_VALUE,
       [](Scene &s, cl_uint n, const cl_event *w, cl_event *e) {
         return clEnqueueMigrateMemObjects(s.cl.queue, 1, &s.buffer, 0x100, n, w, e);
       }},
      {"NativeKernelNullFunction", CL_INVALID_VALUE,
       [](Scene &s, cl_uint n, const cl_event *w, cl_event *e) {
         return clEnqueueNativeKernel(s.cl.queue, nullptr, nullptr, 0, 0, nullptr, nullptr, n,
                                      w, e);
       }},
      {"ReadRectRowPitchBelowRegion", CL_INVALID_VALUE,
       [](Scene &s, cl_uint n, const cl_event *w, cl_event *e) {
         const size_t region[3] = {8, 2, 1};
         return clEnqueueReadBufferRect(s.cl.queue, s.buffer, CL_FALSE, origin, origin, region,
                                        4, 0, 0, 0, s.host, n, w, e);
       }},
      // Count 0 with a list: held means behind a held marker of the same in-order queue.
      {"ZeroCountLaunch", CL_INVALID_EVENT_WAIT_LIST,
       [](Scene &s, cl_uint, const cl_event *w, cl_event *e) {
         return clEnqueueNDRangeKernel(s.cl.queue, s.kernel, 1, nullptr, &eight, nullptr, 0, w,
                                       e);
       },
       true},
      {"ZeroCountTask", CL_INVALID_EVENT_WAIT_LIST,
       [](Scene &s, cl_uint, const cl_event *w, cl_event *e) {
         return clEnqueueTask(s.cl.queue, s.kernel, 0, w, e);
       },
       true},
      {"ZeroCountWrite", CL_INVALID_EVENT_WAIT_LIST,
       [](Scene &s, cl_uint, const cl_event *w, cl_event *e) {
         return clEnqueueWriteBuffer(s.cl.queue, s.buffer, CL_FALSE, 0, 4, s.host, 0, w, e);
       },
       true},
      {"ZeroCountMarker", CL_INVALID_EVENT_WAIT_LIST,
       [](Scene &s, cl_uint, const cl_event *w, cl_event *e) {
         return clEnqueueMarkerWithWaitList(s.cl.queue, 0, w, e);
       },
       true},
  };
}

void PrintTo(const CheckRow &row, std::ostream *out) { *out << row.name; }

class EnqueueChecksTest : public ::testing::TestWithParam<CheckRow> {};

// The call's code not held (`held` false) or held.
cl_int enqueueRow(const CheckRow &row, bool held) {
  Scene scene;
  EXPECT_TRUE(scene.cl.ok());
  cl_event event = nullptr;
  cl_int status;
  if (row.zeroCount) {
    cl_event ahead = nullptr;
    if (held) {
      EXPECT_EQ(clEnqueueMarkerWithWaitList(scene.cl.queue, 1, &scene.gate, &ahead),
                CL_SUCCESS);
    }
    status = row.enqueue(scene, 0, &scene.done, &event);
    if (ahead)
      clReleaseEvent(ahead);
  } else {
    status = held ? row.enqueue(scene, 1, &scene.gate, &event)
                  : row.enqueue(scene, 0, nullptr, &event);
  }
  if (status == CL_SUCCESS && event)
    clReleaseEvent(event);
  return status;
}

TEST_P(EnqueueChecksTest, HeldCallRefusesAsTheCallNotHeld) {
  const CheckRow &row = GetParam();
  EXPECT_EQ(enqueueRow(row, false), row.expected) << "not held";
  EXPECT_EQ(enqueueRow(row, true), row.expected) << "held";
}

INSTANTIATE_TEST_SUITE_P(Rows, EnqueueChecksTest, ::testing::ValuesIn(checkRows()),
                         [](const ::testing::TestParamInfo<CheckRow> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
