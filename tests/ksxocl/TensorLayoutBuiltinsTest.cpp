// Pooling, column expansion, LRN scale, joins and the Winograd transforms of the device
// library, against host references.
#include "TensorBuiltinsFixture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

using namespace ksxocl_test;

namespace {

llvm::Type *charType(llvm::LLVMContext &c) { return llvm::Type::getInt8Ty(c); }
llvm::Type *shortType(llvm::LLVMContext &c) { return llvm::Type::getInt16Ty(c); }

// ---- Pooling --------------------------------------------------------------------

enum PoolOp { Max, Min, Average };

struct Pool {
  int C, H, W, window, stride, pad;
};

// Pools a [1, C, H, W] tensor with a square window; unsigned elements are declared
// with unsigned pointers in the mangled name, as the graph compiler does.
class PoolingTest : public TensorBuiltinsTest {
protected:
  // Builds a one-kernel module that calls the pooling builtin, runs it with one work item per
  // output element and compares each element with a host loop. The pointer and value codes are
  // separate because unsigned bytes go by h behind a pointer and by c as a value. A failing ASSERT
  // leaves only this function, so the calling test goes on to its next shape.
  template <typename T>
  void pool(llvm::Type *(*type)(llvm::LLVMContext &), const char *pointerCode,
            const char *valueCode, PoolOp op, Pool p, T start, const std::vector<T> &in) {
    // The division drops a last window that would not fit whole: H 9 with window 3, stride 2 and
    // pad 1 gives (9 + 2 - 3) / 2 + 1 = 5 rows, and H 7 with window 2, stride 2 and no pad gives
    // 3, leaving the last row unread.
    const int oh = (p.H + 2 * p.pad - p.window) / p.stride + 1;
    const int ow = (p.W + 2 * p.pad - p.window) / p.stride + 1;
    const int count = p.C * oh * ow;
    // Indexed by PoolOp, so the names must stay in the order of its enumerators.
    static const char *const bases[] = {"19__TSL_MaxPoolTensor", "19__TSL_MinPoolTensor",
                                        "19__TSL_AvgPoolTensor"};
    const std::string g = std::string("PU8CLglobal") + pointerCode;
    // The constant pointer and its four S1_ repeats cover the five tables, the six i the sizes and
    // the linear id, and the two value codes the start value and the window area. A change to the
    // argument list below must be made here too.
    const std::string name = std::string("_Z") + bases[op] + g + g +
                             "PU10CLconstantiS1_S1_S1_S1_iiiiii" + valueCode + valueCode;
    PackageModule m("k", {type, type});
    llvm::Type *elem = type(m.context());
    // Negative start values pass through int64_t first, as converting a negative double straight
    // to uint64_t is undefined.
    auto value = [&](double v) -> llvm::Value * {
      return elem->isFloatingPointTy() ? llvm::ConstantFP::get(elem, v)
                                       : llvm::ConstantInt::get(elem, uint64_t(int64_t(v)));
    };
    llvm::Value *linear = m.builder().CreateTrunc(
        m.builder().CreateCall(m.builtin("_Z20get_global_linear_id", m.i64(), {})), m.i32());
    call(m, name,
         {m.param(0), m.param(1), table(m, "puiPoolingSizes", {p.window, p.window}),
          table(m, "puiPoolingStrides", {p.stride, p.stride}),
          table(m, "puiPoolingPadding", {p.pad, p.pad}),
          table(m, "puiInputStrides", {p.C * p.H * p.W, p.H * p.W, p.W, 1}),
          table(m, "puiOutputStrides", {p.C * oh * ow, oh * ow, ow, 1}), i32(m, p.H), i32(m, p.W),
          i32(m, p.C), i32(m, oh), i32(m, ow), linear, value(double(start)),
          value(p.window * p.window)});
    cl_mem din = keep(in), dout = keep(std::vector<T>(count, T(0)));
    run(m, {din, dout}, {size_t(count), 1, 1}, {1, 1, 1});
    std::vector<T> out = cl.read<T>(dout, count);
    for (int c = 0; c < p.C; ++c)
      for (int y = 0; y < oh; ++y)
        for (int x = 0; x < ow; ++x) {
          double acc = op == Average ? 0.0 : double(start);
          for (int wy = 0; wy < p.window; ++wy)
            for (int wx = 0; wx < p.window; ++wx) {
              int iy = y * p.stride - p.pad + wy, ix = x * p.stride - p.pad + wx;
              // Padding cells take no part in max, min or the sum, yet the average still divides
              // by the full window: a corner of a 3 x 3 window with pad 1 adds 4 cells and divides
              // by 9.
              if (iy < 0 || iy >= p.H || ix < 0 || ix >= p.W)
                continue;
              double v = double(in[(c * p.H + iy) * p.W + ix]);
              acc = op == Max ? std::max(acc, v) : op == Min ? std::min(acc, v) : acc + v;
            }
          if (op == Average) {
            acc /= p.window * p.window;
            if (std::is_integral<T>::value) // nearest, halves away from zero
              acc = acc < 0 ? -std::floor(-acc + 0.5) : std::floor(acc + 0.5);
          }
          const size_t i = (size_t(c) * oh + y) * ow + x;
          if (std::is_integral<T>::value)
            ASSERT_EQ(double(out[i]), acc) << "op " << op << " at " << i;
          else
            ASSERT_NEAR(double(out[i]), acc, 1e-5 * std::max(1.0, std::fabs(acc))) << i;
        }
  }
};

// Gives a repeatable scatter of values from low to high, both included: with -50 to 50 the first
// is -39 and the second -2. Given enough elements, the step 37 reaches every value of a range
// whose length is not a multiple of 37.
template <typename T> std::vector<T> spread(size_t n, int low, int high) {
  std::vector<T> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = T(low + int((i * 37 + 11) % size_t(high - low + 1)));
  return v;
}

TEST_F(PoolingTest, FloatMaxMinAverageWithPaddingAndStride) {
  std::vector<float> in = spread<float>(3 * 9 * 9, -50, 50);
  for (PoolOp op : {Max, Min, Average}) {
    pool<float>(floatType, "f", "f", op, {3, 9, 9, 3, 2, 1},
                op == Max ? -std::numeric_limits<float>::max()
                          : op == Min ? std::numeric_limits<float>::max() : 0.0f, in);
    pool<float>(floatType, "f", "f", op, {3, 9, 9, 2, 1, 0},
                op == Max ? -std::numeric_limits<float>::max()
                          : op == Min ? std::numeric_limits<float>::max() : 0.0f, in);
  }
}

// Unsigned bytes compare as unsigned: values above 127 are the largest, and the start
// values are 0 (max) and all ones (min).
TEST_F(PoolingTest, UnsignedBytesCompareAndAverageUnsigned) {
  // These 256 elements hold each byte value once. The 8 x 8 cases read the first 128 of them; the
  // 16 x 16 average takes them all, and the host gets 32640 / 256 = 127.5, rounded to 128.
  std::vector<uint8_t> in = spread<uint8_t>(16 * 16, 0, 255);
  pool<uint8_t>(charType, "h", "c", Max, {2, 8, 8, 3, 2, 1}, 0, in);
  pool<uint8_t>(charType, "h", "c", Min, {2, 8, 8, 3, 2, 1}, 0xff, in);
  pool<uint8_t>(charType, "h", "c", Average, {2, 8, 8, 3, 2, 1}, 0, in);
  // A window of 16 x 16 sums far past 8 bits.
  pool<uint8_t>(charType, "h", "c", Average, {1, 16, 16, 16, 1, 0}, 0, in);
}

TEST_F(PoolingTest, SignedShortsAverageRoundsHalvesAwayFromZero) {
  std::vector<int16_t> in = spread<int16_t>(2 * 7 * 7, -300, 300);
  pool<int16_t>(shortType, "s", "s", Max, {2, 7, 7, 2, 2, 0}, int16_t(0x8000), in);
  pool<int16_t>(shortType, "s", "s", Min, {2, 7, 7, 2, 2, 0}, 0x7fff, in);
  pool<int16_t>(shortType, "s", "s", Average, {2, 7, 7, 2, 2, 1}, 0, in);
  std::vector<int16_t> halves{-3, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, -1, 0, 0, 0};
  pool<int16_t>(shortType, "s", "s", Average, {1, 4, 4, 2, 2, 0}, 0, halves);
}

// ---- Column expansion -----------------------------------------------------------

struct Columns {
  int C, H, W, k, stride, pad;
  bool aligned;
};

TEST_F(TensorBuiltinsTest, ColumnExpansionPlainAndAligned) {
  for (Columns c : {Columns{3, 7, 6, 3, 1, 1, false}, Columns{2, 9, 9, 3, 2, 0, false},
                    Columns{5, 11, 11, 3, 1, 0, true}}) {
    const int oh = (c.H + 2 * c.pad - c.k) / c.stride + 1, ow = (c.W + 2 * c.pad - c.k) / c.stride + 1;
    // Each of the L rows holds one cell of the flattened C x k x k patch and each column one patch
    // position. The aligned length is the next multiple of 32 strictly above P: 81 positions give
    // 96, and 64 would give 96 too.
    const int P = oh * ow, L = c.C * c.k * c.k, aligned = P / 32 * 32 + 32;
    const int rowLength = c.aligned ? aligned : P;
    std::vector<float> in = spread<float>(size_t(c.C) * c.H * c.W, -9, 9);
    PackageModule m("k", {floatType, floatType});
    call(m, c.aligned ? "__TSL_Tensor2AlignedColVectors" : "__TSL_Tensor2ColVectors",
         {m.param(0), table(m, "In1Sizes", {1, c.C, c.H, c.W}),
          table(m, "In1Strides", {c.C * c.H * c.W, c.H * c.W, c.W, 1}), i32(m, c.k), i32(m, c.k),
          i32(m, ow), i32(m, oh), i32(m, c.stride), i32(m, c.stride), i32(m, c.pad),
          i32(m, c.pad), i32(m, P), i32(m, aligned), m.param(1)});
    // Inputs lie in -9 to 9, so an element the kernel leaves unwritten keeps 99 and fails, also
    // where zero is expected.
    cl_mem din = keep(in), dout = keep(std::vector<float>(size_t(L) * rowLength, 99.0f));
    run(m, {din, dout}, {size_t(rowLength), size_t(L), 1}, {32, 1, 1});
    std::vector<float> out = cl.read<float>(dout, size_t(L) * rowLength);
    for (int l = 0; l < L; ++l)
      for (int p = 0; p < rowLength; ++p) {
        float expected = 0.0f;
        if (p < P) {
          // Undoes the row numbering, channel first, then kernel row, then kernel column: with k
          // 3, row 14 is channel 1, kernel row 1, kernel column 2.
          int ch = l / (c.k * c.k), ky = (l / c.k) % c.k, kx = l % c.k;
          int y = (p / ow) * c.stride - c.pad + ky, x = (p % ow) * c.stride - c.pad + kx;
          if (y >= 0 && y < c.H && x >= 0 && x < c.W)
            expected = in[(ch * c.H + y) * c.W + x];
        }
        ASSERT_EQ(out[size_t(l) * rowLength + p], expected) << l << "," << p;
      }
  }
}

// ---- LRN scale ------------------------------------------------------------------

TEST_F(TensorBuiltinsTest, LrnScaleOverCenteredChannelWindow) {
  const int N = 2, C = 7, H = 3, W = 5;
  const float alpha = 0.75f;
  for (int size : {3, 4}) {
    std::vector<float> in = spread<float>(size_t(N) * C * H * W, -6, 6);
    PackageModule m("k", {floatType, floatType});
    auto index = [&](int v) { return m.builder().getInt64(v); };
    // The builtin takes the output first, while the kernel's parameters are input then output,
    // hence param(1) before param(0).
    call(m, "__TSL_LRN_Compute_Scaled_Values",
         {m.param(1), m.param(0), index(W), index(H), index(C), index(N), index(size),
          llvm::ConstantFP::get(m.builder().getFloatTy(), alpha / size),
          llvm::ConstantFP::get(m.builder().getFloatTy(), 1.0)});
    cl_mem din = keep(in), dout = keep(std::vector<float>(in.size(), 0.0f));
    // One work item per batch entry and spatial position, 30 for 210 output values, so each item
    // has to write all 7 channels of its position.
    run(m, {din, dout}, {size_t(N * H * W), 1, 1}, {1, 1, 1});
    std::vector<float> out = cl.read<float>(dout, in.size());
    for (int n = 0; n < N; ++n)
      for (int c = 0; c < C; ++c)
        for (int yx = 0; yx < H * W; ++yx) {
          double sum = 0;
          // An even size reaches one channel further up than down: size 4 covers c - 1 to c + 2.
          // The window is cut at the first and last channel, while alpha is still divided by the
          // full size.
          for (int k = std::max(0, c - (size - 1) / 2); k <= std::min(C - 1, c + size / 2); ++k) {
            double v = in[(n * C + k) * H * W + yx];
            sum += v * v;
          }
          double expected = 1.0 + double(alpha / size) * sum;
          ASSERT_NEAR(out[(n * C + c) * H * W + yx], expected, 1e-5 * expected) << size;
        }
  }
}

// ---- Joins ----------------------------------------------------------------------

struct Join {
  const char *name;
  // a and b are the lengths along the join axis, off the number of elements of a before the first
  // of b, and s how many of a follow each element of b; s 0 puts b in as one block.
  int a, b, off, s;
};

// Joins [2, a, 3] and [2, b, 3] on axis 1 (tensors padded to four dimensions with a
// trailing 1), with the work size of the graph compiler's join row.
TEST_F(TensorBuiltinsTest, JoinsWriteEveryOutputElement) {
  for (Join j : {Join{"__TSL_TensorJoinAppend", 4, 3, 4, 0}, Join{"__TSL_TensorJoinPrepend", 2, 5, 0, 0},
                 Join{"__TSL_TensorJoinStride0", 5, 2, 2, 0}, Join{"__TSL_TensorJoin", 6, 4, 1, 2},
                 Join{"__TSL_TensorJoin", 5, 2, 0, 3}, Join{"__TSL_TensorJoin", 3, 5, 1, 1}}) {
    SCOPED_TRACE(std::string(j.name) + " a " + std::to_string(j.a) + " b " + std::to_string(j.b));
    int k = 0, L = 0;
    if (j.s == 0) {
      k = std::min(j.b, 1);
      L = std::max(j.off, j.b) <= j.b - j.off ? j.a - j.off : std::max(j.off, j.b);
    } else {
      // k counts the elements of b that start a group with up to s of a behind them. For a 6, b 4,
      // off 1, s 2 it is min(5 / 2 + 1, 4) = 3, and the order is a0, b0 a1 a2, b1 a3 a4, b2 a5,
      // b3.
      k = std::min((j.a - j.off) / j.s + 1, j.b);
      // The longest of four stretches sets the work size: the rest of a, the rest of b, the
      // lead-in from a and the k groups. The same case gives max(-1, 1, 1, 3) = 3.
      L = std::max(std::max(j.a - (j.off + k * j.s), j.b - k), std::max(j.off, k));
    }
    const int out = j.a + j.b;
    // Host reference: the output's axis as a list of (from b, index).
    std::vector<std::pair<bool, int>> order;
    for (int i = 0; i < j.off; ++i)
      order.push_back({false, i});
    int nextA = j.off, nextB = 0;
    if (j.s == 0) {
      for (; nextB < j.b; ++nextB)
        order.push_back({true, nextB});
    } else {
      for (; nextB < k; ++nextB) {
        order.push_back({true, nextB});
        for (int r = 0; r < j.s && nextA < j.a; ++r)
          order.push_back({false, nextA++});
      }
    }
    // At most one of these two loops adds anything: the steps above use up either a or b.
    for (; nextA < j.a; ++nextA)
      order.push_back({false, nextA});
    for (; nextB < j.b; ++nextB)
      order.push_back({true, nextB});
    ASSERT_EQ(int(order.size()), out);

    std::vector<int16_t> a(2 * j.a * 3), b(2 * j.b * 3);
    // The two inputs have no value in common and none is zero, so a mix-up of tensors, a wrong
    // index and an unwritten element all show.
    for (size_t i = 0; i < a.size(); ++i)
      a[i] = int16_t(1000 + i);
    for (size_t i = 0; i < b.size(); ++i)
      b[i] = int16_t(-1000 - int(i));
    PackageModule m("k", {shortType, shortType, shortType});
    call(m, j.name,
         {m.param(0), m.param(1), table(m, "In1Strides", {j.a * 3, 3, 1, 1}),
          table(m, "In2Strides", {j.b * 3, 3, 1, 1}), table(m, "OutStrides", {out * 3, 3, 1, 1}),
          table(m, "IndexDim", {2, L, 3, 1}), i32(m, j.a), i32(m, j.b), i32(m, 1), i32(m, j.off),
          i32(m, j.s), i32(m, k), m.param(2)});
    cl_mem da = keep(a), db = keep(b), dout = keep(std::vector<int16_t>(2 * out * 3, 0));
    run(m, {da, db, dout}, {size_t(2 * L * 3), 1, 1}, {1, 1, 1});
    std::vector<int16_t> result = cl.read<int16_t>(dout, 2 * out * 3);
    for (int n = 0; n < 2; ++n)
      for (int o = 0; o < out; ++o)
        for (int x = 0; x < 3; ++x) {
          auto [fromB, i] = order[o];
          int16_t expected = fromB ? b[(n * j.b + i) * 3 + x] : a[(n * j.a + i) * 3 + x];
          ASSERT_EQ(result[(n * out + o) * 3 + x], expected) << n << "," << o << "," << x;
        }
  }
}

// ---- Winograd -------------------------------------------------------------------

// The input transform, the element-wise products with the filter transform
// U = G g G^T (element i + 4 j of row i, column j), and the output transform together
// give the direct 3x3 convolution.
TEST_F(TensorBuiltinsTest, WinogradTransformsGiveTheDirectConvolution) {
  for (int pad : {0, 1}) {
    const int C = 3, K = 2, H = 14, W = 14;
    // Each tile yields 2 x 2 outputs, so the output side H + 2 * pad - 2 must be even for tiles to
    // cover it: 12 gives 6 tiles and 14 gives 7.
    const int tilesH = (H + 2 * pad - 3 + 1) / 2, tilesW = (W + 2 * pad - 3 + 1) / 2;
    const int T = tilesH * tilesW;
    std::vector<float> in = spread<float>(size_t(C) * H * W, -4, 4);
    std::vector<float> g = spread<float>(size_t(K) * C * 9, -2, 2);

    PackageModule vm("k", {floatType, floatType});
    call(vm, "__TSL_Tensor2WinoGradVTransform",
         {vm.param(0), i32(vm, C), i32(vm, H), i32(vm, W), i32(vm, pad), i32(vm, pad), i32(vm, 4),
          i32(vm, 2), i32(vm, tilesW), i32(vm, tilesH), vm.param(1)});
    cl_mem din = keep(in), dv = keep(std::vector<float>(16 * C * T, 0.0f));
    run(vm, {din, dv}, {size_t(T * C), 1, 1}, {1, 1, 1});
    std::vector<float> v = cl.read<float>(dv, 16 * C * T);

    // U on the host, then M[e, k, t] = sum over c of U[e, k, c] V[e, c, t].
    std::vector<double> u(16 * K * C);
    const double G[4][3] = {{1, 0, 0}, {0.5, 0.5, 0.5}, {0.5, -0.5, 0.5}, {0, 0, 1}};
    for (int k = 0; k < K; ++k)
      for (int c = 0; c < C; ++c)
        for (int i = 0; i < 4; ++i)
          for (int jj = 0; jj < 4; ++jj) {
            double sum = 0;
            for (int a = 0; a < 3; ++a)
              for (int b = 0; b < 3; ++b)
                sum += G[i][a] * g[((k * C + c) * 3 + a) * 3 + b] * G[jj][b];
            // Row i varies fastest, so i 1, jj 2 is element 9. V must use the same order, as the
            // products below pair elements by e alone.
            u[((i + 4 * jj) * K + k) * C + c] = sum;
          }
    std::vector<float> mm(16 * K * T);
    for (int e = 0; e < 16; ++e)
      for (int k = 0; k < K; ++k)
        for (int t = 0; t < T; ++t) {
          double sum = 0;
          for (int c = 0; c < C; ++c)
            sum += u[(e * K + k) * C + c] * v[(e * C + c) * T + t];
          mm[(e * K + k) * T + t] = float(sum);
        }

    PackageModule am("k", {floatType, floatType});
    call(am, "__TSL_Tensor2WinoGradATransform",
         {am.param(0), i32(am, T), i32(am, tilesW), i32(am, tilesH), i32(am, K), am.param(1)});
    const int oh = 2 * tilesH, ow = 2 * tilesW;
    cl_mem dm = keep(mm), dout = keep(std::vector<float>(size_t(K) * oh * ow, 99.0f));
    run(am, {dm, dout}, {size_t(K * T), 1, 1}, {1, 1, 1});
    std::vector<float> out = cl.read<float>(dout, size_t(K) * oh * ow);
    for (int k = 0; k < K; ++k)
      for (int y = 0; y < oh; ++y)
        for (int x = 0; x < ow; ++x) {
          // The filter is not flipped, so this is a correlation, and cells outside the input count
          // as zero.
          double sum = 0;
          for (int c = 0; c < C; ++c)
            for (int a = 0; a < 3; ++a)
              for (int b = 0; b < 3; ++b) {
                int iy = y - pad + a, ix = x - pad + b;
                if (iy >= 0 && iy < H && ix >= 0 && ix < W)
                  sum += in[(c * H + iy) * W + ix] * g[((k * C + c) * 3 + a) * 3 + b];
              }
          // The tolerance is absolute: the result passes through several float steps and true sums
          // can be near zero, where a relative bound would be too tight.
          ASSERT_NEAR(out[(k * oh + y) * ow + x], sum, 1e-3) << pad << ":" << k << "," << y << "," << x;
        }
  }
}

}  // namespace
