// Matrix products run end to end: main kernels over whole 32-column blocks, stripe
// kernels over the rest, matrix-vector products, fused multiply-adds and products fused
// into element-wise chains, against host references in double.
#include <cmath>
#include <complex>
#include <functional>

#include "DeviceFixture.h"

namespace {

constexpr float kPoison = -7777.0f;
constexpr size_t kGuard = 8;

/// Values exact in f32 whose products and sums of a few hundred terms stay exact.
std::vector<float> Quarters(size_t count, unsigned seed) {
  std::vector<float> v(count);
  for (size_t i = 0; i < count; ++i)
    v[i] = float(int((i * 7 + seed * 13 + 3) % 17) - 8) / 4.0f;
  return v;
}

/// C[z] = A[z] x B[z] (+ addend) for row-major [batch, M, K] x [batch, K, N].
std::vector<double> HostProduct(const std::vector<float> &a, const std::vector<float> &b,
                                uint64_t batch, uint64_t M, uint64_t K, uint64_t N,
                                const std::vector<float> *addend = nullptr) {
  std::vector<double> c(batch * M * N);
  for (uint64_t z = 0; z < batch; ++z)
    for (uint64_t r = 0; r < M; ++r)
      for (uint64_t j = 0; j < N; ++j) {
        double sum = addend ? (*addend)[(z * M + r) * N + j] : 0.0;
        for (uint64_t k = 0; k < K; ++k)
          sum += double(a[(z * M + r) * K + k]) * double(b[(z * K + k) * N + j]);
        c[(z * M + r) * N + j] = sum;
      }
  return c;
}

class MatMul : public DeviceTest {
protected:
  /// [batch, rows, columns], or [rows, columns] for batch 0.
  static ksxtenraDescriptor Matrix(uint32_t type, uint64_t batch, uint64_t rows, uint64_t columns) {
    return batch ? Desc(type, {batch, rows, columns}) : Desc(type, {rows, columns});
  }

  /// Runs a one-output graph and returns the f32 results; the guard past the end
  /// must keep its poison.
  std::vector<float> RunF32(ksxtenraTensor *output, size_t count,
                            std::initializer_list<std::pair<ksxtenraTensor *, cl_mem>> inputs) {
    int status = -1;
    KernelGraph *graph = Create({output}, &status);
    EXPECT_NE(graph, nullptr) << status;
    if (!graph)
      return {};
    std::vector<float> poison(count + kGuard, kPoison);
    cl_mem out = Buffer(poison.data(), poison.size() * 4);
    EXPECT_EQ(Run(graph, Bind(inputs), {out}), 0);
    std::vector<float> got = ReadAs<float>(out, count + kGuard);
    for (size_t i = count; i < got.size(); ++i)
      EXPECT_EQ(got[i], kPoison) << "written past the end at " << i;
    got.resize(count);
    return got;
  }

  static void ExpectNear(const std::vector<float> &got, const std::vector<double> &expected,
                         double relative = 1e-5) {
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i)
      ASSERT_NEAR(got[i], expected[i], relative * (1 + std::fabs(expected[i]))) << "at " << i;
  }
};

struct ProductCase {
  uint64_t batch, M, K, N;
};

TEST_F(MatMul, F32ProductsOverRowsInnerExtentsAndColumns) {
  // Columns: matrix-vector (1), stripe only (20), whole blocks (32, 64), main and
  // stripe (40). Inner extents: Part2 only (2, 3), Part1 only (64), both (67).
  const ProductCase cases[] = {
      {3, 5, 2, 1},   {3, 33, 3, 20}, {3, 100, 64, 32}, {3, 5, 67, 40},  {3, 33, 64, 64},
      {3, 100, 67, 1}, {0, 5, 3, 64}, {0, 33, 2, 40},   {3, 100, 2, 20}, {0, 100, 67, 40},
      {3, 33, 67, 32}, {0, 5, 64, 20},
  };
  for (const ProductCase &c : cases) {
    SCOPED_TRACE(::testing::Message() << "batch " << c.batch << " M " << c.M << " K " << c.K
                                      << " N " << c.N);
    const uint64_t planes = c.batch ? c.batch : 1;
    std::vector<float> a = Quarters(planes * c.M * c.K, 1), b = Quarters(planes * c.K * c.N, 2);
    ksxtenraTensor *ia = Input(Matrix(KSXTENRA_TYPE_F32, c.batch, c.M, c.K));
    ksxtenraTensor *ib = Input(Matrix(KSXTENRA_TYPE_F32, c.batch, c.K, c.N));
    ksxtenraTensor *product = Binary(FromInput(ia), FromInput(ib), KSXTENRA_BINARY_MATMUL);
    std::vector<float> got =
        RunF32(product, planes * c.M * c.N,
               {{ia, Buffer(a.data(), a.size() * 4)}, {ib, Buffer(b.data(), b.size() * 4)}});
    ExpectNear(got, HostProduct(a, b, planes, c.M, c.K, c.N));
  }
}

} // namespace
