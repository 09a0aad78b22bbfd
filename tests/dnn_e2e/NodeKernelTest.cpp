// Kernels whose root does not fuse, run end to end: strided copies, pooling, the LRN
// scale and joins realised by a builtin, against host references in double.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <complex>
#include <functional>
#include <limits>

#include "DeviceFixture.h"

namespace {

// Adds a cast helper to the device fixture, used to run f16 kernels while the graph's own inputs
// and outputs stay f32.
class NodeKernel : public DeviceTest {
protected:
  ksxtenraTensor *Cast(ksxtenraTensor *x, uint32_t type) {
    int status = -1;
    ksxtenraTensor *record = Keep(ksxtenraTensorCast(x, type, &status));
    // Does not stop the test: a failed cast is reported and its result still returned, so the
    // caller's next check has to cope with it.
    EXPECT_EQ(status, 0);
    return record;
  }
};

// ---- Strided copies ---------------------------------------------------------------

TEST_F(NodeKernel, StridedCopiesUpToSixDimensions) {
  // Start and end are both inclusive, one entry per dimension, and the end need not be hit: 1 to 4
  // in steps of 2 takes indices 1 and 3.
  struct Case {
    std::vector<uint64_t> dims, start, end, step;
  } cases[] = {
      {{8, 4}, {2, 0}, {5, 3}, {1, 1}},
      {{5, 6, 7}, {1, 0, 2}, {4, 5, 6}, {2, 3, 2}},
      {{2, 3, 2, 3, 2, 4}, {1, 0, 1, 0, 0, 1}, {1, 2, 1, 2, 1, 3}, {1, 2, 1, 1, 1, 2}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.dims.size());
    const size_t n = c.dims.size();
    ksxtenraDescriptor desc = {};
    desc.ndims = int32_t(n);
    desc.type = KSXTENRA_TYPE_I32;
    size_t count = 1;
    for (size_t d = 0; d < n; ++d) {
      desc.dims[d] = c.dims[d];
      count *= c.dims[d];
    }
    std::vector<int32_t> data(count);
    // Every element differs, so a copy from a wrong position cannot match by chance.
    for (size_t i = 0; i < count; ++i)
      data[i] = int32_t(i * 3 + 1);
    ksxtenraTensor *input = Input(desc);
    int status = -1;
    ksxtenraTensor *sub = Keep(ksxtenraSubTensor(FromInput(input), c.start.data(), c.end.data(),
                                                 c.step.data(), &status));
    ASSERT_NE(sub, nullptr) << status;
    KernelGraph *graph = Create({sub}, &status);
    ASSERT_NE(graph, nullptr) << status;
    std::vector<uint64_t> extent(n);
    size_t outCount = 1;
    for (size_t d = 0; d < n; ++d) {
      // The inclusive end gives the + 1. The second case has extents (4-1)/2+1 = 2, (5-0)/3+1 = 2
      // and (6-2)/2+1 = 3, so 12 elements.
      extent[d] = (c.end[d] - c.start[d]) / c.step[d] + 1;
      outCount *= extent[d];
    }
    cl_mem out = Buffer(outCount * 4);
    ASSERT_EQ(Run(graph, Bind({{input, Buffer(data.data(), count * 4)}}), {out}), 0);
    std::vector<int32_t> result = ReadAs<int32_t>(out, outCount);
    for (size_t o = 0; o < outCount; ++o) {
      size_t rest = o, source = 0, stride = 1;
      std::vector<size_t> coord(n);
      // Splits the output index into coordinates, last dimension fastest. In the second case o = 5
      // with extents {2, 2, 3} gives coordinates {0, 1, 2}.
      for (size_t d = n; d-- > 0;) {
        coord[d] = rest % extent[d];
        rest /= extent[d];
      }
      // Maps the coordinates back to the input with strides built from the input's full
      // dimensions, not the output's. Coordinates {0, 1, 2} select input indices {1, 3, 6}, and in
      // {5, 6, 7} that is 6 + 3*7 + 1*42 = 69.
      for (size_t d = n; d-- > 0;) {
        source += (c.start[d] + c.step[d] * coord[d]) * stride;
        stride *= c.dims[d];
      }
      ASSERT_EQ(result[o], data[source]) << o;
    }
  }
}

// ---- Pooling ------------------------------------------------------------------------

struct PoolCase {
  const char *name;
  // The type also decides the element size, the start values and the tolerance of the comparison.
  uint32_t type; // the pooled type; f16 pools between casts from and to f32
  uint32_t op;
  // Applied alike to height and width.
  uint32_t window, stride, pad;
};

// Computes one output element straight from the definition, in double. The input is planes of H by
// W, where a plane is one channel of one batch entry. The caller passes the limits of the pooled
// type as start values for minimum and maximum.
double PoolReference(const std::vector<double> &in, int H, int W, int plane, int y, int x,
                     const PoolCase &c, double lowest, double highest, bool integral) {
  // Minimum starts from the highest value and both kinds of maximum from the lowest, so the first
  // real element replaces the start value or equals it.
  double acc = c.op == KSXTENRA_POOLING_MIN ? highest : c.op == KSXTENRA_POOLING_AVERAGE ? 0 : lowest;
  for (uint32_t wy = 0; wy < c.window; ++wy)
    for (uint32_t wx = 0; wx < c.window; ++wx) {
      int iy = int(y * c.stride + wy) - int(c.pad), ix = int(x * c.stride + wx) - int(c.pad);
      // Padding takes no part in a minimum or maximum, so a border of zeros in the kernel would
      // show up as a wrong result wherever all real values lie on one side of zero.
      if (iy < 0 || iy >= H || ix < 0 || ix >= W)
        continue;
      double v = in[(size_t(plane) * H + iy) * W + ix];
      acc = c.op == KSXTENRA_POOLING_MIN ? std::min(acc, v)
            : c.op == KSXTENRA_POOLING_AVERAGE ? acc + v
                                               : std::max(acc, v);
    }
  if (c.op == KSXTENRA_POOLING_AVERAGE) {
    // The divisor is the whole window, padding included: a 3x3 window at a corner with padding 1
    // covers four real elements but still divides by 9.
    acc /= double(c.window * c.window);
    // Integer averages round to nearest with halves away from zero: 2.5 becomes 3 and -2.5 becomes
    // -3. The sign is split off because floor alone would take -2.5 + 0.5 to -2.
    if (integral)
      acc = acc < 0 ? -std::floor(-acc + 0.5) : std::floor(acc + 0.5);
  }
  return acc;
}

TEST_F(NodeKernel, PoolingOverTypesWindowsStridesAndPadding) {
  const PoolCase cases[] = {
      {"max f32", KSXTENRA_TYPE_F32, KSXTENRA_POOLING_MAX, 3, 2, 1},
      {"max_partial f32", KSXTENRA_TYPE_F32, KSXTENRA_POOLING_MAX_PARTIAL, 2, 2, 0},
      {"average f32", KSXTENRA_TYPE_F32, KSXTENRA_POOLING_AVERAGE, 3, 1, 1},
      {"min f32", KSXTENRA_TYPE_F32, KSXTENRA_POOLING_MIN, 2, 2, 1},
      {"max f16", KSXTENRA_TYPE_F16, KSXTENRA_POOLING_MAX, 3, 2, 1},
      {"average f16", KSXTENRA_TYPE_F16, KSXTENRA_POOLING_AVERAGE, 2, 2, 0},
      {"max i16", KSXTENRA_TYPE_I16, KSXTENRA_POOLING_MAX, 3, 2, 1},
      {"min i16", KSXTENRA_TYPE_I16, KSXTENRA_POOLING_MIN, 2, 1, 0},
      {"average i16", KSXTENRA_TYPE_I16, KSXTENRA_POOLING_AVERAGE, 3, 2, 1},
      // Unsigned bytes: maxima below 128 and minima above it show the start values.
      {"max u8", KSXTENRA_TYPE_U8, KSXTENRA_POOLING_MAX, 2, 2, 1},
      {"min u8", KSXTENRA_TYPE_U8, KSXTENRA_POOLING_MIN, 2, 2, 1},
      {"average u8", KSXTENRA_TYPE_U8, KSXTENRA_POOLING_AVERAGE, 3, 2, 1},
  };
  // An odd height and an even width make the partial maximum overrun the rows but not the columns.
  const int N = 1, C = 3, H = 9, W = 8;
  const size_t count = size_t(N) * C * H * W;
  for (const PoolCase &c : cases) {
    SCOPED_TRACE(c.name);
    const bool half = c.type == KSXTENRA_TYPE_F16;
    // The graph's buffers hold the carrier type, so f16 cases read and write 4-byte floats.
    const uint32_t carrier = half ? uint32_t(KSXTENRA_TYPE_F32) : c.type;
    const size_t size = c.type == KSXTENRA_TYPE_U8 ? 1 : c.type == KSXTENRA_TYPE_I16 ? 2 : 4;
    std::vector<double> values(count);
    std::vector<uint8_t> bytes(count * size);
    for (size_t i = 0; i < count; ++i) {
      // Gives 0 to 96 in a scattered order. As 97 is prime, no value repeats within 97 consecutive
      // elements, which leaves neighbours in a window distinct.
      const int r = int((i * 37 + 5) % 97);
      if (c.type == KSXTENRA_TYPE_U8) {
        // Planes 0 and 1 below 128 (max), plane 2 at 128 and above (min).
        const uint8_t v = uint8_t(i / (H * W) < 2 ? r : 128 + r);
        values[i] = v;
        bytes[i] = v;
      } else if (c.type == KSXTENRA_TYPE_I16) {
        // Spans -4800 to 4800, so both signs reach the integer rounding and the minimum and
        // maximum.
        const int16_t v = int16_t((r - 48) * 100);
        values[i] = v;
        std::memcpy(&bytes[i * 2], &v, 2);
      } else {
        // Quarters from -12 to 12.
        const float v = float(r - 48) / 4.0f; // exact in f16
        values[i] = v;
        std::memcpy(&bytes[i * 4], &v, 4);
      }
    }
    ksxtenraTensor *input = Input(Desc(carrier, {uint64_t(N), uint64_t(C), uint64_t(H), uint64_t(W)}));
    ksxtenraTensor *x = FromInput(input);
    if (half)
      x = Cast(x, KSXTENRA_TYPE_F16);
    // One entry per dimension in the order N, C, H, W; the 1s and 0s leave batch and channel
    // alone.
    const uint32_t window[] = {1, 1, c.window, c.window}, stride[] = {1, 1, c.stride, c.stride},
                   pad[] = {0, 0, c.pad, c.pad};
    int status = -1;
    ksxtenraTensor *pooled = Keep(ksxtenraNodeAddPooling(x, window, stride, pad, c.op, &status));
    ASSERT_NE(pooled, nullptr) << status;
    if (half)
      pooled = Cast(pooled, KSXTENRA_TYPE_F32);
    KernelGraph *graph = Create({pooled}, &status);
    ASSERT_NE(graph, nullptr) << status;
    // A partial max keeps a last window that runs past the padded edge.
    const int extra = c.op == KSXTENRA_POOLING_MAX_PARTIAL ? int(c.stride) - 1 : 0;
    // The extra stride - 1 turns the division into one that rounds up. For height 9, window 2 and
    // stride 2, (7 + 1)/2 + 1 = 5 rows, where the plain formula gives 7/2 + 1 = 4.
    const int oh = (int(H + 2 * c.pad - c.window) + extra) / int(c.stride) + 1;
    const int ow = (int(W + 2 * c.pad - c.window) + extra) / int(c.stride) + 1;
    const size_t outCount = size_t(N) * C * oh * ow;
    cl_mem out = Buffer(outCount * size);
    ASSERT_EQ(Run(graph, Bind({{input, Buffer(bytes.data(), bytes.size())}}), {out}), 0);
    std::vector<uint8_t> result = Read(out, outCount * size);
    const bool integral = c.type == KSXTENRA_TYPE_U8 || c.type == KSXTENRA_TYPE_I16;
    // These limits have to be those of the pooled type, as they are the start values of the
    // reference.
    const double lowest = c.type == KSXTENRA_TYPE_U8 ? 0 : c.type == KSXTENRA_TYPE_I16 ? -32768 : -DBL_MAX;
    const double highest = c.type == KSXTENRA_TYPE_U8 ? 255 : c.type == KSXTENRA_TYPE_I16 ? 32767 : DBL_MAX;
    for (int plane = 0; plane < N * C; ++plane)
      for (int y = 0; y < oh; ++y)
        for (int xx = 0; xx < ow; ++xx) {
          const size_t o = (size_t(plane) * oh + y) * ow + xx;
          double got;
          if (c.type == KSXTENRA_TYPE_U8) {
            got = result[o];
          } else if (c.type == KSXTENRA_TYPE_I16) {
            int16_t v;
            std::memcpy(&v, &result[o * 2], 2);
            got = v;
          } else {
            float v;
            std::memcpy(&v, &result[o * 4], 4);
            got = v;
          }
          const double expected = PoolReference(values, H, W, plane, y, xx, c, lowest, highest, integral);
          // Integer results have to match exactly. f16 gets a tolerance that grows with the value,
          // while f32 gets a fixed one, enough for values no larger than 12.
          const double tolerance = integral ? 0 : half ? 2e-3 * (1 + std::fabs(expected)) : 1e-5;
          ASSERT_NEAR(got, expected, tolerance) << "plane " << plane << " y " << y << " x " << xx;
        }
  }
}

// Pooling over a dimension other than the last two, and L2 pooling, have no kernel.
TEST_F(NodeKernel, PoolingItCannotComputeFailsGraphCreation) {
  // Each case departs from a supported pooling in one way only: the first in its channel window,
  // the second in its operator.
  struct Case {
    const char *name;
    uint32_t op, window0;
  } cases[] = {{"window on the channel dimension", KSXTENRA_POOLING_MAX, 2},
               {"L2", KSXTENRA_POOLING_L2, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ksxtenraTensor *x = FromInput(Input(Desc(KSXTENRA_TYPE_F32, {1, 4, 6, 6})));
    const uint32_t window[] = {1, c.window0, 2, 2}, stride[] = {1, 1, 2, 2}, pad[] = {0, 0, 0, 0};
    int status = -1;
    ksxtenraTensor *pooled = Keep(ksxtenraNodeAddPooling(x, window, stride, pad, c.op, &status));
    // The node itself has to be accepted; the refusal is expected only when the graph is created.
    ASSERT_NE(pooled, nullptr) << status;
    // Cleared first, so the error code checked below must come from the create call.
    status = 0;
    EXPECT_EQ(Create({pooled}, &status), nullptr);
    EXPECT_EQ(status, CL_INVALID_OPERATION);
  }
}

// ---- LRN ----------------------------------------------------------------------------

// f16 runs between casts from and to f32.
TEST_F(NodeKernel, LrnAcrossChannelsAtSingleAndHalfPrecision) {
  const int N = 2, C = 6, H = 3, W = 4;
  const size_t size = 3, count = size_t(N) * C * H * W;
  const float alpha = 0.5f, beta = 0.75f;
  std::vector<float> data(count);
  // Quarters from -2 to 2, exact in f16, so the input cast loses nothing.
  for (size_t i = 0; i < count; ++i)
    data[i] = float(int((i * 13) % 17) - 8) / 4.0f;
  for (uint32_t type : {uint32_t(KSXTENRA_TYPE_F32), uint32_t(KSXTENRA_TYPE_F16)}) {
    SCOPED_TRACE(type);
    const bool half = type == KSXTENRA_TYPE_F16;
    ksxtenraTensor *input = Input(Desc(KSXTENRA_TYPE_F32, {uint64_t(N), uint64_t(C), uint64_t(H), uint64_t(W)}));
    ksxtenraTensor *x = FromInput(input);
    if (half)
      x = Cast(x, KSXTENRA_TYPE_F16);
    int status = -1;
    ksxtenraTensor *lrn = Keep(ksxtenraNodeAddLRN(x, KSXTENRA_LRN_ACROSS, size, alpha, beta, &status));
    ASSERT_NE(lrn, nullptr) << status;
    if (half)
      lrn = Cast(lrn, KSXTENRA_TYPE_F32);
    KernelGraph *graph = Create({lrn}, &status);
    ASSERT_NE(graph, nullptr) << status;
    cl_mem out = Buffer(count * 4);
    ASSERT_EQ(Run(graph, Bind({{input, Buffer(data.data(), count * 4)}}), {out}), 0);
    std::vector<float> result = ReadAs<float>(out, count);
    for (int n = 0; n < N; ++n)
      for (int c = 0; c < C; ++c)
        for (int p = 0; p < H * W; ++p) {
          double sum = 0;
          // The window reaches (size - 1)/2 channels down and size/2 up, so an even size would
          // lean towards higher channels. It is cut off at both ends: with size 3, channel 0 sums
          // only channels 0 and 1.
          for (int k = std::max(0, c - int(size - 1) / 2); k <= std::min(C - 1, c + int(size) / 2); ++k) {
            double v = data[(size_t(n) * C + k) * H * W + p];
            sum += v * v;
          }
          const size_t i = (size_t(n) * C + c) * H * W + p;
          // Alpha is divided by the full size even where the window is cut off. Neighbours of 2
          // and 1 at channel 0 sum to 5, so the base is 1 + 0.5/3*5, about 1.83, raised to beta.
          const double expected = data[i] / std::pow(1.0 + alpha / size * sum, beta);
          ASSERT_NEAR(result[i], expected, (half ? 4e-3 : 1e-4) * (1 + std::fabs(expected))) << i;
        }
  }
}

// ---- Joins ---------------------------------------------------------------------------

struct JoinCase {
  const char *name;
  uint32_t type;
  // The extents of both parts along the axis, then how many entries of a come before the first of
  // b, then how many entries of a follow each one of b. A stride of 0 puts b in as one block. The
  // offset must not exceed a.
  uint64_t a, b, offset, stride;
};

// The output's order along the axis: (from b, index) per position.
std::vector<std::pair<bool, int>> JoinOrder(const JoinCase &j) {
  std::vector<std::pair<bool, int>> order;
  int nextA = int(j.offset), nextB = 0;
  for (int i = 0; i < int(j.offset); ++i)
    order.push_back({false, i});
  if (j.stride == 0) {
    for (; nextB < int(j.b); ++nextB)
      order.push_back({true, nextB});
  } else {
    // Counts the entries of b that have a place between entries of a, including one right after
    // the last full group. For a = 6, b = 4, offset 1 and stride 2 this is min(5/2 + 1, 4) = 3,
    // giving a0 b0 a1 a2 b1 a3 a4 b2 a5, with b3 left over.
    const int k = std::min(int((j.a - j.offset) / j.stride + 1), int(j.b));
    for (; nextB < k; ++nextB) {
      order.push_back({true, nextB});
      for (int r = 0; r < int(j.stride) && nextA < int(j.a); ++r)
        order.push_back({false, nextA++});
    }
  }
  // Whatever remains of a follows: the part behind the block when the stride is 0, or the tail
  // when b runs out first.
  for (; nextA < int(j.a); ++nextA)
    order.push_back({false, nextA});
  // Only a nonzero stride can leave entries of b here, as the block case has used them all.
  for (; nextB < int(j.b); ++nextB)
    order.push_back({true, nextB});
  return order;
}

TEST_F(NodeKernel, JoinsRealisedByBuiltins) {
  const JoinCase cases[] = {
      {"append f32", KSXTENRA_TYPE_F32, 3, 2, 3, 0},
      {"prepend with b above a, u8", KSXTENRA_TYPE_U8, 2, 5, 0, 0},
      {"offset 2, complex f32", KSXTENRA_TYPE_CMPLX_F32, 4, 3, 2, 0},
      {"stride 2 from offset 1, f32", KSXTENRA_TYPE_F32, 6, 4, 1, 2},
      {"stride 1, b longer, u8", KSXTENRA_TYPE_U8, 3, 5, 0, 1},
  };
  // Two rows in front of the joined axis mean that each part lands in separate runs of the output,
  // not in one block.
  const uint64_t rows = 2, inner = 3;
  for (const JoinCase &j : cases) {
    SCOPED_TRACE(j.name);
    const size_t size = j.type == KSXTENRA_TYPE_U8 ? 1 : j.type == KSXTENRA_TYPE_F32 ? 4 : 8;
    const size_t countA = rows * j.a * inner, countB = rows * j.b * inner;
    std::vector<uint8_t> a(countA * size), b(countB * size);
    // In these cases no input is longer than 192 bytes, and the odd steps 7 and 3 repeat only
    // after 256, so no byte value occurs twice within one input.
    for (size_t i = 0; i < a.size(); ++i)
      a[i] = uint8_t(i * 7 + 1);
    for (size_t i = 0; i < b.size(); ++i)
      b[i] = uint8_t(200 - i * 3);
    ksxtenraTensor *ia = Input(Desc(j.type, {rows, j.a, inner}));
    ksxtenraTensor *ib = Input(Desc(j.type, {rows, j.b, inner}));
    int status = -1;
    ksxtenraTensor *joined =
        Keep(ksxtenraJoinTensor(FromInput(ia), FromInput(ib), 1, j.offset, j.stride, &status));
    ASSERT_NE(joined, nullptr) << status;
    KernelGraph *graph = Create({joined}, &status);
    ASSERT_NE(graph, nullptr) << status;
    const uint64_t extent = j.a + j.b;
    cl_mem out = Buffer(rows * extent * inner * size);
    ASSERT_EQ(Run(graph, Bind({{ia, Buffer(a.data(), a.size())}, {ib, Buffer(b.data(), b.size())}}), {out}), 0);
    std::vector<uint8_t> result = Read(out, rows * extent * inner * size);
    std::vector<std::pair<bool, int>> order = JoinOrder(j);
    // Stops before a wrong order is used, since the loops below index it up to the full extent.
    ASSERT_EQ(order.size(), extent);
    for (uint64_t r = 0; r < rows; ++r)
      for (uint64_t o = 0; o < extent; ++o)
        for (uint64_t x = 0; x < inner; ++x) {
          auto [fromB, i] = order[o];
          // Each source is indexed with its own extent along the axis. In the append case, row 1
          // and position 4 is entry 1 of b, so element (1*2 + 1)*3 + x of b goes to element (1*5 +
          // 4)*3 + x of the output.
          const uint8_t *source = fromB ? &b[((r * j.b + i) * inner + x) * size]
                                        : &a[((r * j.a + i) * inner + x) * size];
          const size_t at = ((r * extent + o) * inner + x) * size;
          // Compares bytes rather than numbers, so the join has to keep every bit, whatever the
          // type.
          ASSERT_EQ(std::memcmp(&result[at], source, size), 0) << r << "," << o << "," << x;
        }
  }
}

} // namespace
