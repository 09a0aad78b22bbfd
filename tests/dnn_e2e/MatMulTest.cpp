// Matrix products run end to end: main kernels over whole 32-column blocks, stripe
// kernels over the rest, matrix-vector products, fused multiply-adds and products fused
// into element-wise chains, against host references in double.
#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>

#include "DeviceFixture.h"
#include "HostProduct.h"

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

class MatMul : public DeviceTest {
protected:
  /// [batch, rows, columns], or [rows, columns] for batch 0.
  static ksxtenraDescriptor Matrix(uint32_t type, uint64_t batch, uint64_t rows, uint64_t columns) {
    return batch ? Desc(type, {batch, rows, columns}) : Desc(type, {rows, columns});
  }

  /// Runs a one-output graph and returns the f32 results; the guard past the end
  /// must keep its poison.
  std::vector<float> RunF32(ksxtenraTensor *output, size_t count,
                            std::initializer_list<std::pair<ksxtenraTensor *, cl_mem>> inputs,
                            KernelGraph **graphOut = nullptr) {
    int status = -1;
    KernelGraph *graph = Create({output}, &status);
    EXPECT_NE(graph, nullptr) << status;
    if (!graph)
      return {};
    if (graphOut)
      *graphOut = graph;
    std::vector<float> poison(count + kGuard, kPoison);
    cl_mem out = Buffer(poison.data(), poison.size() * 4);
    EXPECT_EQ(Run(graph, Bind(inputs), {out}), 0);
    std::vector<float> got = ReadAs<float>(out, count + kGuard);
    for (size_t i = count; i < got.size(); ++i)
      EXPECT_EQ(got[i], kPoison) << "written past the end at " << i;
    got.resize(count);
    return got;
  }

  /// Runs matmul(A, B) of f32 inputs and checks it; returns the graph.
  KernelGraph *CheckProduct(uint64_t batch, uint64_t M, uint64_t K, uint64_t N, unsigned seed) {
    SCOPED_TRACE(::testing::Message() << "batch " << batch << " M " << M << " K " << K << " N " << N);
    const uint64_t planes = batch ? batch : 1;
    std::vector<float> a = Quarters(planes * M * K, seed), b = Quarters(planes * K * N, seed + 1);
    ksxtenraTensor *ia = Input(Matrix(KSXTENRA_TYPE_F32, batch, M, K));
    ksxtenraTensor *ib = Input(Matrix(KSXTENRA_TYPE_F32, batch, K, N));
    KernelGraph *graph = nullptr;
    std::vector<float> got =
        RunF32(Binary(FromInput(ia), FromInput(ib), KSXTENRA_BINARY_MATMUL), planes * M * N,
               {{ia, Buffer(a.data(), a.size() * 4)}, {ib, Buffer(b.data(), b.size() * 4)}},
               &graph);
    ExpectNear(got, HostProduct(a, b, planes, M, K, N).value);
    return graph;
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
  for (const ProductCase &c : cases)
    CheckProduct(c.batch, c.M, c.K, c.N, 1);
}

// Rows a multiple of 32 and an inner extent a multiple of 8 take the stripe variant
// that stages B through work-group memory; a thousand rows of a matrix-vector product
// are more than one pass of the global size.
TEST_F(MatMul, AsynchronousStripeAndLongMatrixVectorProduct) {
  const ProductCase cases[] = {{0, 64, 16, 20}, {3, 64, 16, 20}, {0, 1000, 67, 1}, {2, 1000, 64, 1}};
  for (const ProductCase &c : cases) {
    KernelGraph *graph = CheckProduct(c.batch, c.M, c.K, c.N, 3);
    if (c.N == 1 && graph) {
      // Rows spread over at least 32 work items per compute unit.
      cl_uint units = 0;
      ASSERT_EQ(clGetDeviceInfo(device, CL_DEVICE_MAX_COMPUTE_UNITS, sizeof(units), &units,
                                nullptr),
                CL_SUCCESS);
      EXPECT_EQ(graph->outputs[0]->global[0], std::max<size_t>(c.M / 32 * 32, 32 * units));
      EXPECT_EQ(graph->outputs[0]->global[2], c.batch ? c.batch : 1);
    }
  }
}

// add(matmul(A, B), C) becomes one fused multiply-add whose accumulators start from C's
// rows; a bias broadcast along the rows folds into one value per row.
TEST_F(MatMul, FusedMultiplyAddWithFullAddendAndRowBias) {
  struct Case {
    const char *name;
    uint64_t batch, M, K, N;
    bool rowBias;
    bool chained; // under a relu, so the product is fused into the chain
  } cases[] = {
      {"full addend, main and stripe", 3, 33, 67, 40, false, false},
      {"full addend, stripe only", 0, 100, 3, 20, false, false},
      {"row bias, whole blocks", 0, 100, 64, 64, true, false},
      {"row bias, main and stripe", 0, 5, 2, 40, true, false},
      {"full addend in a chain", 3, 33, 67, 40, false, true},
      {"row bias in a chain", 0, 100, 3, 20, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t planes = c.batch ? c.batch : 1;
    std::vector<float> a = Quarters(planes * c.M * c.K, 5), b = Quarters(planes * c.K * c.N, 6);
    std::vector<float> addend = Quarters(planes * c.M * c.N, 7);
    ksxtenraTensor *ia = Input(Matrix(KSXTENRA_TYPE_F32, c.batch, c.M, c.K));
    ksxtenraTensor *ib = Input(Matrix(KSXTENRA_TYPE_F32, c.batch, c.K, c.N));
    ksxtenraTensor *product = Binary(FromInput(ia), FromInput(ib), KSXTENRA_BINARY_MATMUL);
    ksxtenraTensor *ic = nullptr, *term;
    std::vector<float> bias;
    if (c.rowBias) {
      bias = Quarters(c.M, 8);
      for (uint64_t r = 0; r < c.M; ++r)
        for (uint64_t j = 0; j < c.N; ++j)
          addend[r * c.N + j] = bias[r];
      int status = -1;
      term = Keep(ksxtenraTensorBroadcast(Fixed(Desc(KSXTENRA_TYPE_F32, {c.M}), bias.data()), 1,
                                          c.N, &status));
      ASSERT_EQ(status, 0);
    } else {
      ic = Input(Matrix(KSXTENRA_TYPE_F32, c.batch, c.M, c.N));
      term = FromInput(ic);
    }
    ksxtenraTensor *sum = Binary(product, term, KSXTENRA_BINARY_ADD);
    ksxtenraTensor *output = c.chained ? Unary(sum, KSXTENRA_UNARY_RELU) : sum;
    cl_mem bufA = Buffer(a.data(), a.size() * 4), bufB = Buffer(b.data(), b.size() * 4);
    const size_t count = planes * c.M * c.N;
    std::vector<float> got =
        c.rowBias ? RunF32(output, count, {{ia, bufA}, {ib, bufB}})
                  : RunF32(output, count,
                           {{ia, bufA}, {ib, bufB}, {ic, Buffer(addend.data(), addend.size() * 4)}});
    std::vector<double> expected = HostProduct(a, b, planes, c.M, c.K, c.N, &addend).value;
    if (c.chained)
      for (double &v : expected)
        v = std::max(v, 0.0);
    ExpectNear(got, expected);
  }
}

// A product read only by an element-wise chain is computed inside the chain's kernel,
// which loops over the work item's columns.
TEST_F(MatMul, ProductFusedIntoAChain) {
  const ProductCase cases[] = {{3, 33, 67, 40}, {0, 100, 2, 20}, {0, 5, 64, 64}};
  for (const ProductCase &c : cases) {
    SCOPED_TRACE(::testing::Message() << "batch " << c.batch << " M " << c.M << " K " << c.K
                                      << " N " << c.N);
    const uint64_t planes = c.batch ? c.batch : 1;
    std::vector<float> a = Quarters(planes * c.M * c.K, 9), b = Quarters(planes * c.K * c.N, 10);
    std::vector<float> y = Quarters(planes * c.M * c.N, 11);
    ksxtenraTensor *ia = Input(Matrix(KSXTENRA_TYPE_F32, c.batch, c.M, c.K));
    ksxtenraTensor *ib = Input(Matrix(KSXTENRA_TYPE_F32, c.batch, c.K, c.N));
    ksxtenraTensor *iy = Input(Matrix(KSXTENRA_TYPE_F32, c.batch, c.M, c.N));
    // abs(matmul(A, B) * y - y): no addition of the product, so no multiply-add.
    ksxtenraTensor *product = Binary(FromInput(ia), FromInput(ib), KSXTENRA_BINARY_MATMUL);
    ksxtenraTensor *chain = Unary(Binary(Binary(product, FromInput(iy), KSXTENRA_BINARY_MUL),
                                         FromInput(iy), KSXTENRA_BINARY_SUB),
                                  KSXTENRA_UNARY_ABS);
    std::vector<float> got = RunF32(chain, planes * c.M * c.N,
                                    {{ia, Buffer(a.data(), a.size() * 4)},
                                     {ib, Buffer(b.data(), b.size() * 4)},
                                     {iy, Buffer(y.data(), y.size() * 4)}});
    std::vector<double> expected = HostProduct(a, b, planes, c.M, c.K, c.N).value;
    for (size_t i = 0; i < expected.size(); ++i)
      expected[i] = std::fabs(expected[i] * y[i] - y[i]);
    ExpectNear(got, expected);
  }
}

// Integer products wrap in their element type (the sums below overflow it).
TEST_F(MatMul, IntegerProductsWrapInTheirElementType) {
  struct Case {
    uint32_t type;
    unsigned bits;
    bool isSigned;
    uint64_t batch, M, K, N;
  } cases[] = {
      {KSXTENRA_TYPE_I32, 32, true, 3, 33, 67, 40},
      {KSXTENRA_TYPE_I32, 32, true, 0, 1000, 3, 1},
      {KSXTENRA_TYPE_U32, 32, false, 0, 5, 64, 32},
      {KSXTENRA_TYPE_I16, 16, true, 0, 64, 16, 20},
      {KSXTENRA_TYPE_U8, 8, false, 3, 5, 67, 20},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << c.type << " batch " << c.batch << " M "
                                      << c.M << " K " << c.K << " N " << c.N);
    const uint64_t planes = c.batch ? c.batch : 1;
    const size_t size = c.bits / 8, na = planes * c.M * c.K, nb = planes * c.K * c.N;
    const uint64_t mask = c.bits == 32 ? 0xffffffffull : (1ull << c.bits) - 1;
    std::vector<uint64_t> a(na), b(nb); // raw bit patterns
    for (size_t i = 0; i < na; ++i)
      a[i] = (i * 2654435761ull + 12345) & mask;
    for (size_t i = 0; i < nb; ++i)
      b[i] = (i * 40503ull + 777) & mask;
    auto bytesOf = [&](const std::vector<uint64_t> &v) {
      std::vector<uint8_t> bytes(v.size() * size);
      for (size_t i = 0; i < v.size(); ++i)
        std::memcpy(&bytes[i * size], &v[i], size); // little-endian low bytes
      return bytes;
    };
    std::vector<uint8_t> ba = bytesOf(a), bb = bytesOf(b);
    ksxtenraTensor *ia = Input(Matrix(c.type, c.batch, c.M, c.K));
    ksxtenraTensor *ib = Input(Matrix(c.type, c.batch, c.K, c.N));
    int status = -1;
    KernelGraph *graph =
        Create({Binary(FromInput(ia), FromInput(ib), KSXTENRA_BINARY_MATMUL)}, &status);
    ASSERT_NE(graph, nullptr) << status;
    const size_t count = planes * c.M * c.N;
    cl_mem out = Buffer(count * size);
    ASSERT_EQ(Run(graph, Bind({{ia, Buffer(ba.data(), ba.size())}, {ib, Buffer(bb.data(), bb.size())}}),
                  {out}),
              0);
    std::vector<uint8_t> got = Read(out, count * size);
    // Sums modulo 2^bits; the bit pattern is the same for signed and unsigned types.
    for (uint64_t z = 0; z < planes; ++z)
      for (uint64_t r = 0; r < c.M; ++r)
        for (uint64_t j = 0; j < c.N; ++j) {
          uint64_t sum = 0;
          for (uint64_t k = 0; k < c.K; ++k)
            sum += a[(z * c.M + r) * c.K + k] * b[(z * c.K + k) * c.N + j];
          sum &= mask;
          uint64_t value = 0;
          const size_t o = (z * c.M + r) * c.N + j;
          std::memcpy(&value, &got[o * size], size);
          ASSERT_EQ(value, sum) << "at " << o;
        }
  }
}

// Complex products: (a + bi)(c + di), no conjugate; stripe-only products (one with an
// addend, whose rows are copied as flat vectors of floats) and matrix-vector products
// over both inner-extent forms.
TEST_F(MatMul, ComplexProducts) {
  struct Case {
    ProductCase shape;
    bool addend;
  } cases[] = {{{0, 33, 67, 20}, false}, {{3, 5, 2, 20}, false},  {{3, 100, 3, 1}, false},
               {{0, 1000, 64, 1}, false}, {{3, 33, 3, 20}, true}};
  using Complex = std::complex<double>;
  for (const Case &cc : cases) {
    const ProductCase &c = cc.shape;
    SCOPED_TRACE(::testing::Message() << "batch " << c.batch << " M " << c.M << " K " << c.K
                                      << " N " << c.N << " addend " << cc.addend);
    const uint64_t planes = c.batch ? c.batch : 1;
    const size_t na = planes * c.M * c.K, nb = planes * c.K * c.N, nc = planes * c.M * c.N;
    std::vector<float> a = Quarters(2 * na, 12), b = Quarters(2 * nb, 13);
    std::vector<float> addend = Quarters(2 * nc, 14);
    ksxtenraTensor *ia = Input(Matrix(KSXTENRA_TYPE_CMPLX_F32, c.batch, c.M, c.K));
    ksxtenraTensor *ib = Input(Matrix(KSXTENRA_TYPE_CMPLX_F32, c.batch, c.K, c.N));
    ksxtenraTensor *ic = Input(Matrix(KSXTENRA_TYPE_CMPLX_F32, c.batch, c.M, c.N));
    ksxtenraTensor *product = Binary(FromInput(ia), FromInput(ib), KSXTENRA_BINARY_MATMUL);
    cl_mem bufA = Buffer(a.data(), a.size() * 4), bufB = Buffer(b.data(), b.size() * 4);
    std::vector<float> got =
        cc.addend ? RunF32(Binary(product, FromInput(ic), KSXTENRA_BINARY_ADD), 2 * nc,
                           {{ia, bufA}, {ib, bufB}, {ic, Buffer(addend.data(), addend.size() * 4)}})
                  : RunF32(product, 2 * nc, {{ia, bufA}, {ib, bufB}});
    std::vector<double> expected(2 * nc);
    for (uint64_t z = 0; z < planes; ++z)
      for (uint64_t r = 0; r < c.M; ++r)
        for (uint64_t j = 0; j < c.N; ++j) {
          const size_t at = (z * c.M + r) * c.N + j;
          Complex sum = cc.addend ? Complex(addend[2 * at], addend[2 * at + 1]) : Complex(0);
          for (uint64_t k = 0; k < c.K; ++k) {
            const size_t ai = (z * c.M + r) * c.K + k, bi = (z * c.K + k) * c.N + j;
            sum += Complex(a[2 * ai], a[2 * ai + 1]) * Complex(b[2 * bi], b[2 * bi + 1]);
          }
          const size_t o = (z * c.M + r) * c.N + j;
          expected[2 * o] = sum.real();
          expected[2 * o + 1] = sum.imag();
        }
    ExpectNear(got, expected);
  }
}

} // namespace
