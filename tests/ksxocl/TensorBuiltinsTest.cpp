// The device library's tensor builtins, called from kernel modules shaped as the graph
// compiler writes them and checked against host references.
#include "TensorBuiltinsFixture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

using namespace ksxocl_test;

namespace {

// ---- Matrix products ------------------------------------------------------------

struct Product {
  // A is M by K, B is K by N and the result M by N, all stored row by row.
  int M, K, N;
};

// Values that keep float sums exact, so the device must match the host bit for bit.
template <typename T> std::vector<T> smallValues(size_t n, int seed) {
  std::vector<T> v(n);
  // Values run from -4 to 4; with seed 1, element 1 is (7 + 13) % 9 - 4 = -2. A product is at most
  // 16 in size, so 67 of them stay within 1072, below the 2048 up to which even _Float16 holds
  // every integer.
  for (size_t i = 0; i < n; ++i)
    v[i] = static_cast<T>(int((i * 7 + seed * 13) % 9) - 4);
  return v;
}

// Serves both TEST_P and TEST_F cases. GetParam() has a value only in the former, so the TEST_F
// cases must state their shape themselves.
class ProductTest : public TensorBuiltinsTest,
                    public ::testing::WithParamInterface<Product> {
protected:
  // The main kernel (Part1, the LastnMAD step, StoreResult over whole 32-column
  // blocks) and the stripe kernel (the last N mod 32 columns) of A [M, K] by B [K, N]
  // with row strides K and N, against the host product.
  template <typename T>
  void runProduct(llvm::Type *(*type)(llvm::LLVMContext &), Product p, bool async) {
    // The row dimension is launched in groups of 32, so M is rounded up: 5 gives 32 and 33 gives
    // 64. Work-items at row M and beyond have no row in the output.
    const int M = p.M, K = p.K, N = p.N, rows = (M + 31) / 32 * 32;
    std::vector<T> a = smallValues<T>(size_t(M) * K, 1), b = smallValues<T>(size_t(K) * N, 2);
    std::vector<T> expected(size_t(M) * N, T(0));
    for (int r = 0; r < M; ++r)
      for (int c = 0; c < N; ++c) {
        // Summed as unsigned because signed overflow is undefined in C++.
        uint32_t wrap = 0; // integer products wrap in the element type
        T sum = T(0);
        for (int k = 0; k < K; ++k) {
          if constexpr (std::is_integral<T>::value)
            wrap += uint32_t(a[r * K + k]) * uint32_t(b[k * N + c]);
          else
            sum += a[r * K + k] * b[k * N + c];
        }
        expected[size_t(r) * N + c] = std::is_integral<T>::value ? T(wrap) : sum;
      }
    // Filled with 99 so that an element neither kernel writes does not pass for a zero result.
    cl_mem da = keep(a), db = keep(b), dout = keep(std::vector<T>(size_t(M) * N, T(99)));

    // Both kernels write to the same output: N = 40 gives one block here and 8 columns to the
    // stripe, N = 64 two blocks and no stripe, and N = 20 the stripe alone.
    if (N >= 32) {
      PackageModule m("k", {type, type, type});
      llvm::Type *elem = type(m.context());
      // The accumulator is private to a work-item while the cache is local memory shared by its
      // group. The accumulator is set to zero first, since the steps below add to it.
      llvm::Value *acc = privateArray(m, elem, 32);
      auto *cache = m.localArray("pfCache4", llvm::FixedVectorType::get(elem, 4), 32);
      call(m, "__TSL_InitAlloca", {acc, i32(m, 32), llvm::Constant::getNullValue(elem)});
      // K is taken in fours, with the remainder left to the LastnMAD step: 67 needs both Part1 and
      // Last3MAD, 64 only Part1, and 2 only Last2MAD.
      if (K > 3)
        call(m, "__TSL_MatMul32_Real_Part1",
             {m.param(0), m.param(1), m.param(0), i32(m, M), i32(m, K), i32(m, N), i32(m, K),
              i32(m, N), i32(m, N), firstOf(m, cache), i32(m, 32), acc});
      if (K % 4)
        call(m, "__TSL_MatMul32_Real_Part2_Last" + std::to_string(K % 4) + "MAD",
             {m.param(0), m.param(1), acc, i32(m, M), i32(m, K), i32(m, K), i32(m, N),
              firstOf(m, cache), i32(m, 32)});
      // Must come after the accumulating steps, as the sums exist only in private memory until
      // they are stored.
      call(m, "__TSL_MatMul32_Real_StoreResult",
           {m.param(2), acc, i32(m, M), i32(m, N), i32(m, 32), llvm::ConstantFP::getNullValue(elem),
            llvm::Constant::getNullValue(elem)});
      // Dimension 0 counts the blocks and dimension 1 the rows, so a group covers 32 rows of one
      // block. M = 33 and N = 40 launch {1, 64, 1}.
      run(m, {da, db, dout}, {size_t(N / 32), size_t(rows), 1}, {1, 32, 1});
    }
    const int w = N % 32;
    if (w) {
      PackageModule m("k", {type, type, type});
      llvm::Type *elem = type(m.context());
      const bool complex = elem->isVectorTy();
      llvm::Value *acc = privateArray(m, elem, w);
      // Sized by the stripe's width and the variant: 20 columns take 160 elements for the
      // asynchronous copy and 640 otherwise.
      auto *cache = m.localArray("pfCache", elem, w * (async ? 8 : 32));
      call(m, "__TSL_InitAlloca", {acc, i32(m, w), llvm::Constant::getNullValue(elem)});
      const char *stripe = complex ? (async ? "__TSL_MMS_Complex_ASyncCopy" : "__TSL_MatMul_Stripe_Complex")
                                   : (async ? "__TSL_MMS_Real_ASyncCopy" : "__TSL_MatMul_Stripe_Real");
      // The last numbers are the stripe's width and its first column: N = 40 passes 8 and 32, N =
      // 20 passes 20 and 0.
      call(m, stripe,
           {m.param(0), m.param(1), acc, i32(m, M), i32(m, K), i32(m, K), i32(m, N), i32(m, w),
            i32(m, 32 * (N / 32)), firstOf(m, cache)});
      call(m, complex ? "__TSL_MatMul_Stripe_StoreResult_Complex" : "__TSL_MatMul_Stripe_StoreResult_Real",
           {m.param(2), acc, i32(m, M), i32(m, N), i32(m, 32 * (N / 32)), i32(m, w),
            llvm::Constant::getNullValue(elem), llvm::Constant::getNullValue(elem)});
      run(m, {da, db, dout}, {1, size_t(rows), 1}, {1, 32, 1});
    }
    std::vector<T> result = cl.read<T>(dout, size_t(M) * N);
    // A double holds each int32_t, float and _Float16 value exactly, so the conversion hides no
    // difference.
    for (size_t i = 0; i < result.size(); ++i)
      ASSERT_EQ(double(result[i]), double(expected[i])) << "element " << i;
  }
};

// The template argument and the LLVM type must describe the same element, because the host fills
// and reads the buffers as the former and the kernel uses the latter.
TEST_P(ProductTest, FloatBlocksAndStripe) { runProduct<float>(floatType, GetParam(), false); }
TEST_P(ProductTest, IntBlocksAndStripeWrap) { runProduct<int32_t>(intType, GetParam(), false); }
// The half-precision variants, which no graph reaches yet.
TEST_P(ProductTest, HalfBlocksAndStripe) { runProduct<_Float16>(halfType, GetParam(), false); }

// Together the shapes give each remainder of K by 4, N with blocks only, stripe only and both, and
// M below, at and just above a multiple of 32.
INSTANTIATE_TEST_SUITE_P(Shapes, ProductTest,
                         ::testing::Values(Product{5, 64, 32}, Product{33, 67, 40},
                                           Product{100, 2, 64}, Product{33, 3, 20},
                                           Product{5, 1, 40}, Product{64, 16, 20}));

// The flag changes only the stripe kernel, so N stays below 32 and no block kernel is run.
TEST_F(ProductTest, AsynchronousStripe) { runProduct<float>(floatType, {64, 16, 20}, true); }

// Large integer operands: the sums overflow 32 bits and must wrap.
TEST_F(ProductTest, IntOverflowWraps) {
  // Written out by hand because runProduct's small values cannot overflow. K = 4 needs no LastnMAD
  // step and N = 32 no stripe.
  PackageModule m("k", {intType, intType, intType});
  llvm::Value *acc = privateArray(m, m.i32(), 32);
  auto *cache = m.localArray("pfCache4", llvm::FixedVectorType::get(m.i32(), 4), 32);
  call(m, "__TSL_InitAlloca", {acc, i32(m, 32), i32(m, 0)});
  call(m, "__TSL_MatMul32_Real_Part1",
       {m.param(0), m.param(1), m.param(0), i32(m, 1), i32(m, 4), i32(m, 32), i32(m, 4),
        i32(m, 32), i32(m, 32), firstOf(m, cache), i32(m, 32), acc});
  call(m, "__TSL_MatMul32_Real_StoreResult",
       {m.param(2), acc, i32(m, 1), i32(m, 32), i32(m, 32), i32(m, 1), i32(m, 0)});
  // The first product already overflows: 0x40000001 * 0x10001 is 0x400040010001, of which
  // 0x40010001 is kept.
  std::vector<int32_t> a{0x40000001, 0x7fffffff, 3, -5}, b(4 * 32);
  for (size_t i = 0; i < b.size(); ++i)
    b[i] = int32_t(0x10001u * uint32_t(i + 1));
  cl_mem da = keep(a), db = keep(b), dout = keep(std::vector<int32_t>(32, 0));
  run(m, {da, db, dout}, {1, 32, 1}, {1, 32, 1});
  std::vector<int32_t> out = cl.read<int32_t>(dout, 32);
  for (int c = 0; c < 32; ++c) {
    uint32_t sum = 0;
    for (int k = 0; k < 4; ++k)
      sum += uint32_t(a[k]) * uint32_t(b[k * 32 + c]);
    EXPECT_EQ(out[c], int32_t(sum)) << c;
  }
}

// A complex stripe: (a + bi)(c + di), no conjugate.
TEST_F(ProductTest, ComplexStripe) {
  const int M = 7, K = 5, N = 20;
  // Small whole numbers keep the sums exact, so results are compared for equality. A conjugate
  // would show: the first product is (-2 - i)(-1 - 3i) = -1 + 7i, but 5 + 5i with the first factor
  // conjugated.
  std::vector<std::complex<float>> a(M * K), b(K * N);
  for (size_t i = 0; i < a.size(); ++i)
    a[i] = {float(int(i % 5) - 2), float(int(i % 3) - 1)};
  for (size_t i = 0; i < b.size(); ++i)
    b[i] = {float(int(i % 4) - 1), float(int(i % 7) - 3)};
  PackageModule m("k", {complexType, complexType, complexType});
  llvm::Type *elem = complexType(m.context());
  llvm::Value *acc = privateArray(m, elem, N);
  auto *cache = m.localArray("pfCache", elem, N * 32);
  call(m, "__TSL_InitAlloca", {acc, i32(m, N), llvm::Constant::getNullValue(elem)});
  // N is below 32, so the stripe is the whole matrix, with width N and first column 0.
  call(m, "__TSL_MatMul_Stripe_Complex",
       {m.param(0), m.param(1), acc, i32(m, M), i32(m, K), i32(m, K), i32(m, N), i32(m, N),
        i32(m, 0), firstOf(m, cache)});
  call(m, "__TSL_MatMul_Stripe_StoreResult_Complex",
       {m.param(2), acc, i32(m, M), i32(m, N), i32(m, 0), i32(m, N),
        llvm::Constant::getNullValue(elem), llvm::Constant::getNullValue(elem)});
  cl_mem da = keep(a), db = keep(b), dout = keep(std::vector<std::complex<float>>(M * N));
  run(m, {da, db, dout}, {1, 32, 1}, {1, 32, 1});
  std::vector<std::complex<float>> out = cl.read<std::complex<float>>(dout, M * N);
  for (int r = 0; r < M; ++r)
    for (int c = 0; c < N; ++c) {
      std::complex<float> sum = 0;
      for (int k = 0; k < K; ++k)
        sum += a[r * K + k] * b[k * N + c];
      EXPECT_EQ(out[r * N + c], sum) << r << "," << c;
    }
}

// out[r] = A[r, :] . x for every row, whether the global size is below or above M.
TEST_F(TensorBuiltinsTest, MatrixVectorCoversEveryRow) {
  struct Case { const char *name; int M, K; size_t global; bool complex; };
  // 1000 rows on 256 items and 50 on 32 need items that take several rows; 40 on 2048 and 70 on 96
  // leave items without one. The AnySize variants get K = 67 and 3, the other two multiples of 4.
  for (Case c : {Case{"__TSL_MatrixVectorProductAnySize", 1000, 67, 256, false},
                 Case{"__TSL_MatrixVectorProductRowSzMultilpeOf4", 40, 64, 2048, false},
                 Case{"__TSL_MatrixVectorProductComplexAnySize", 50, 3, 32, true},
                 Case{"__TSL_MatrixVectorProductComplexRowSzMultilpeOf4", 70, 8, 96, true}}) {
    SCOPED_TRACE(c.name);
    // A complex number is two neighbouring floats, real part first, so host sizes and indices are
    // scaled by this.
    const int lanes = c.complex ? 2 : 1;
    std::vector<float> a = smallValues<float>(size_t(c.M) * c.K * lanes, 3);
    std::vector<float> x = smallValues<float>(size_t(c.K) * lanes, 4);
    PackageModule m("k", {c.complex ? complexType : floatType, c.complex ? complexType : floatType,
                          c.complex ? complexType : floatType});
    // These builtins take their sizes as i64, unlike the i32 sizes of the matrix products.
    call(m, c.name, {m.param(0), m.param(1), m.param(2), m.builder().getInt64(c.M),
                     m.builder().getInt64(c.K)});
    cl_mem da = keep(a), dx = keep(x), dout = keep(std::vector<float>(size_t(c.M) * lanes, 99));
    // Each global size in the table is a multiple of the group size of 32.
    run(m, {da, dx, dout}, {c.global, 1, 1}, {32, 1, 1});
    std::vector<float> out = cl.read<float>(dout, size_t(c.M) * lanes);
    for (int r = 0; r < c.M; ++r) {
      // Real cases use the same sum with zero imaginary parts, so one reference serves both kinds.
      std::complex<float> sum = 0;
      for (int k = 0; k < c.K; ++k) {
        size_t ai = (size_t(r) * c.K + k) * lanes, xi = size_t(k) * lanes;
        std::complex<float> av(a[ai], c.complex ? a[ai + 1] : 0), xv(x[xi], c.complex ? x[xi + 1] : 0);
        sum += av * xv;
      }
      ASSERT_EQ(out[size_t(r) * lanes], sum.real()) << r;
      if (c.complex) {
        ASSERT_EQ(out[size_t(r) * lanes + 1], sum.imag()) << r;
      }
    }
  }
}

}  // namespace
