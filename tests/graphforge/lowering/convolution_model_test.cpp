// Host models of the four convolution forms, checked against direct
// convolution on random data. Each convolution record is lowered and folded
// as the compiler does it, then the node graph is evaluated on the host with a
// small interpreter that follows the device side of each kind: the tiled
// transforms read their start, mask and output tables and use the shared
// frequency-domain layout, the frequency-domain product is a complex matrix
// product per coefficient plane, and the Winograd input and output transforms
// are the F(2x2, 3x3) B and A matrices in the [16, C, T] element order of the
// filter transform. A wrong filter reversal, bin order, table or layout shows
// up as a wrong convolution.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <map>
#include <random>
#include <vector>

#include "folding/Folding.h"
#include "lowering/Lowering.h"
#include "frequency_test_data.h"
#include "tensor_records.h"
#include "lowering/ConvolutionSizes.h"
#include "lowering/FftTables.h"

namespace {

using cd = std::complex<double>;
using Values = std::vector<double>; // complex data interleaved (re, im)

uint64_t Dim(const UopNode *node, int i) { return node->layout.dims[i].size; }

// Evaluates a lowered graph on the host by recursion from the root: Eval looks a node up in the
// cache, and Compute calls back into Eval for the operands. The graph has to be acyclic, because a
// node is cached after its operands are done. An unmodelled kind or parameter is reported as a
// test failure, not as an error return.
class GraphModel {
public:
  // The map holds pointers to the value vectors, so the caller's vectors must outlive the model.
  // The key is the tensor record that the input node reports.
  explicit GraphModel(std::map<const ksxtenraTensor *, const std::vector<float> *> inputs)
      : inputs(std::move(inputs)) {}

  // The returned reference stays valid while later calls add entries, since std::map does not move
  // its elements. MatMul depends on this: it holds the first operand's values while the second one
  // is evaluated.
  const Values &Eval(const UopNode *node) {
    auto found = cache.find(node);
    if (found != cache.end())
      return found->second;
    Values v = Compute(node);
    return cache.emplace(node, std::move(v)).first->second;
  }

private:
  Values Compute(const UopNode *node) {
    switch (node->kind) {
    case UOP_INPUT: {
      // at() throws for an input record the test did not bind, so a forgotten binding cannot pass
      // as zeros.
      const std::vector<float> &data = *inputs.at(node->InputRecord());
      return Values(data.begin(), data.end());
    }
    case UOP_FIXED: {
      // A complex element takes two floats, so a folded spectrum of 25 x 4 x 3 elements is read as
      // 600 floats.
      const uint64_t count =
          node->ElementCount() * (node->layout.type == DT_CMPLX_F32 ? 2 : 1);
      EXPECT_TRUE(node->layout.type == DT_F32 || node->layout.type == DT_CMPLX_F32);
      const auto *p = static_cast<const float *>(node->params.fixed.data);
      return Values(p, p + count);
    }
    case UOP_UNARY: {
      EXPECT_EQ(node->params.unary.op, 4) << "only relu is modelled";
      // Copied on purpose: the operand's cached values must stay as they were for its other
      // readers.
      Values v = Eval(node->inputs[0]);
      for (double &x : v)
        x = x > 0 ? x : 0;
      return v;
    }
    case UOP_RESHAPE: return Reshape(node);
    case UOP_CONVOLUTION: return Columns(node);
    case UOP_BINARY:
      EXPECT_EQ(node->params.binary.op, BINARY_OP_MATMUL);
      return MatMul(node);
    case UOP_FFT: return TiledFft(node);
    case UOP_IFFT: return TiledIfft(node);
    case UOP_WINOGRAD_VTRANSFORM: return WinogradV(node);
    case UOP_WINOGRAD_ATRANSFORM: return WinogradA(node);
    default: ADD_FAILURE() << "unmodelled kind " << node->kind; return {};
    }
  }

  /// Same elements; a product with padded columns is read row by row.
  Values Reshape(const UopNode *node) {
    // With equal sizes a reshape is the identity on the flat data. Otherwise the operand is taken
    // as a row-major matrix whose rows carry padding at the end, which has to be dropped.
    const Values &in = Eval(node->inputs[0]);
    if (in.size() == node->ElementCount())
      return in;
    const UopNode *src = node->inputs[0];
    const uint64_t rows = Dim(src, 0), paddedColumns = Dim(src, 1);
    // For a [2, 192] product reshaped to 2 x 13 x 13 this is 338 / 2 = 169, so the last 23 values
    // of each row are skipped.
    const uint64_t columns = node->ElementCount() / rows;
    Values out;
    for (uint64_t r = 0; r < rows; ++r)
      for (uint64_t c = 0; c < columns; ++c)
        out.push_back(in[r * paddedColumns + c]);
    return out;
  }

  /// Column expansion: row c*kH*kW + i*kW + j, column y*Wo + x.
  Values Columns(const UopNode *node) {
    const Values &in = Eval(node->inputs[0]);
    const ConvParams &p = node->params.conv;
    const uint64_t c = Dim(node->inputs[0], 1), h = Dim(node->inputs[0], 2),
                   w = Dim(node->inputs[0], 3);
    const uint64_t kh = p.filterDims[2], kw = p.filterDims[3];
    // With h = 9, padding 1, a filter of 3 and stride 2 this gives (9 + 2 - 3) / 2 + 1 = 5 output
    // rows.
    const uint64_t ho = (h + 2 * p.pad[0] - kh) / p.stride[0] + 1;
    const uint64_t wo = (w + 2 * p.pad[1] - kw) / p.stride[1] + 1;
    // Taken from the node and not computed as ho * wo, because the columns may be padded: 169
    // positions can be stored as 192. The extra columns keep the zeros the buffer starts with.
    const uint64_t positions = Dim(node, 1);
    Values out(node->ElementCount(), 0.0);
    for (uint64_t ch = 0; ch < c; ++ch)
      for (uint64_t i = 0; i < kh; ++i)
        for (uint64_t j = 0; j < kw; ++j)
          for (uint64_t y = 0; y < ho; ++y)
            for (uint64_t x = 0; x < wo; ++x) {
              // Signed arithmetic is needed here: the first window with padding 1 starts at row
              // -1, which would wrap around as an unsigned value.
              const int64_t sy = int64_t(y * p.stride[0] + i) - int64_t(p.pad[0]);
              const int64_t sx = int64_t(x * p.stride[1] + j) - int64_t(p.pad[1]);
              // Samples in the padding border are skipped, which leaves the zero already stored in
              // out.
              if (sy < 0 || sx < 0 || sy >= int64_t(h) || sx >= int64_t(w))
                continue;
              out[((ch * kh + i) * kw + j) * positions + y * wo + x] = in[(ch * h + sy) * w + sx];
            }
    return out;
  }

  // Handles the plain and the frequency-domain product alike. Dimensions before the last two are
  // flattened into a batch count, so a complex [25, 4, 9] node is 25 independent 4 x 9 products,
  // and a two-dimensional node is one batch.
  Values MatMul(const UopNode *node) {
    const Values &a = Eval(node->inputs[0]);
    const Values &b = Eval(node->inputs[1]);
    const int n = node->layout.ndims;
    const uint64_t m = Dim(node, n - 2), cols = Dim(node, n - 1);
    const uint64_t k = Dim(node->inputs[0], n - 1);
    const uint64_t batches = node->ElementCount() / (m * cols);
    const bool complex = node->layout.type == DT_CMPLX_F32;
    // Number of doubles per element. It scales the flat indices below, so the same formulas serve
    // real and interleaved complex data.
    const int w = complex ? 2 : 1;
    Values out(node->ElementCount() * w, 0.0);
    for (uint64_t z = 0; z < batches; ++z)
      for (uint64_t r = 0; r < m; ++r)
        for (uint64_t c = 0; c < cols; ++c) {
          cd sum = 0;
          for (uint64_t i = 0; i < k; ++i) {
            const uint64_t ia = (z * m * k + r * k + i) * w, ib = (z * k * cols + i * cols + c) * w;
            // Neither factor is conjugated. The correlation that a convolution record asks for has
            // to come from the reversed filter on the filter side, so a missing reversal shows up
            // in the result.
            const cd x(a[ia], complex ? a[ia + 1] : 0.0), y(b[ib], complex ? b[ib + 1] : 0.0);
            sum += x * y;
          }
          const uint64_t io = (z * m * cols + r * cols + c) * w;
          out[io] = sum.real();
          if (complex)
            out[io + 1] = sum.imag();
        }
    return out;
  }

  /// Forward tiled transform of the input planes, masked and placed by the
  /// tables, written coefficient-major: index q * (C * tiles) + c * tiles + t.
  Values TiledFft(const UopNode *node) {
    const FftParams &p = node->params.fft;
    // The filter's transform has no start table. Meeting one here means that folding left the
    // filter side unfolded, and this function cannot evaluate it.
    EXPECT_NE(p.startTable[0], nullptr) << "a filter-side transform must have been folded";
    const Values &in = Eval(node->inputs[0]);
    // The tile is square, so the one edge length serves both axes.
    const unsigned n = p.tileH;
    const uint64_t planes = Dim(node, 1), tiles = uint64_t(p.tilesX) * p.tilesY;
    EXPECT_EQ(Dim(node, 2), tiles);
    EXPECT_EQ(p.pairCount, planes * tiles);
    // Pairs of vertical and horizontal frequency, in the order the coefficient planes are stored.
    // A real 7 x 7 tile needs 25 of its 49 coefficients, because the other 24 are conjugates of
    // stored ones.
    const auto bins = Bins(n);
    Values out(node->ElementCount() * 2, 0.0);
    for (uint64_t c = 0; c < planes; ++c)
      for (unsigned ty = 0; ty < p.tilesY; ++ty)
        for (unsigned tx = 0; tx < p.tilesX; ++tx) {
          std::vector<double> tile(n * n);
          for (unsigned i = 0; i < n; ++i)
            for (unsigned j = 0; j < n; ++j) {
              // Tiles may overlap, and the start table gives the first image row of each one. For
              // a 13 x 13 image the starts are 0, 3 and 6, so the last tile ends exactly at row
              // 12.
              const int32_t row = p.startTable[0][ty] + int32_t(i);
              const int32_t col = p.startTable[1][tx] + int32_t(j);
              EXPECT_TRUE(row < int32_t(p.imageH) && col < int32_t(p.imageW)) << "tile inside";
              // Mask entries are 0 or -1, so the AND is non-zero when both the row and the column
              // are kept. A dropped sample becomes zero and plays the part of the padding border,
              // which the cyclic transform wraps to the tile's other end.
              const bool keep = (p.clampTable[0][ty * n + i] & p.clampTable[1][tx * n + j]) != 0;
              tile[i * n + j] = keep ? in[(c * p.imageH + row) * p.imageW + col] : 0.0;
            }
          const uint64_t t = ty * p.tilesX + tx;
          for (size_t q = 0; q < bins.size(); ++q) {
            cd x = 0;
            for (unsigned y = 0; y < n; ++y)
              for (unsigned xx = 0; xx < n; ++xx)
                x += tile[y * n + xx] *
                     std::polar(1.0, -2 * M_PI * double(bins[q].first * y + bins[q].second * xx) / n);
            // Coefficient planes come first, so that MatMul sees a batch per frequency with
            // channels as rows and tiles as columns.
            const uint64_t index = q * planes * tiles + c * tiles + t;
            out[2 * index] = x.real();
            // Plane 0 is stored as purely real, and TiledIfft ignores its imaginary part in the
            // same way.
            out[2 * index + 1] = q == 0 ? 0.0 : x.imag();
          }
        }
    return out;
  }

  /// Inverse: the full spectrum from the half one by conjugate symmetry, the
  /// inverse DFT divided by n^2, written where the output tables say.
  Values TiledIfft(const UopNode *node) {
    const IfftParams &p = node->params.ifft;
    const Values &in = Eval(node->inputs[0]);
    const unsigned n = p.tileH;
    const uint64_t k = Dim(node, 1), tiles = uint64_t(p.tilesX) * p.tilesY;
    EXPECT_EQ(p.pairCount, k * tiles);
    const auto bins = Bins(n);
    // Reverse lookup from a frequency pair to its plane, used to tell stored coefficients from
    // those that must be mirrored.
    std::map<std::pair<unsigned, unsigned>, size_t> binOf;
    for (size_t q = 0; q < bins.size(); ++q)
      binOf[bins[q]] = q;
    Values out(node->ElementCount(), 0.0);
    for (uint64_t kk = 0; kk < k; ++kk)
      for (unsigned ty = 0; ty < p.tilesY; ++ty)
        for (unsigned tx = 0; tx < p.tilesX; ++tx) {
          const uint64_t t = ty * p.tilesX + tx;
          // Returns any of the n * n coefficients of the current tile. For real data X(-u, -v) is
          // the conjugate of X(u, v), so with n = 7 a missing (5, 2) is read from (2, 5) and
          // conjugated. The modulo keeps a frequency of 0 at 0 instead of turning it into n.
          auto coefficient = [&](unsigned u, unsigned v) {
            auto it = binOf.find({u, v});
            bool conjugate = false;
            if (it == binOf.end()) {
              it = binOf.find({(n - u) % n, (n - v) % n});
              conjugate = true;
            }
            EXPECT_NE(it, binOf.end());
            const uint64_t index = it->second * k * tiles + kk * tiles + t;
            const cd x(in[2 * index], it->second == 0 ? 0.0 : in[2 * index + 1]);
            return conjugate ? std::conj(x) : x;
          };
          for (unsigned y = 0; y < n; ++y)
            for (unsigned x = 0; x < n; ++x) {
              const int32_t row = p.outIndexTable[0][ty * n + y];
              const int32_t col = p.outIndexTable[1][tx * n + x];
              // An index equal to the image size marks a tile position whose result is spoiled by
              // wrap-around or by masked samples. Another tile supplies that output value.
              if (row >= int32_t(p.imageH) || col >= int32_t(p.imageW))
                continue;
              cd sum = 0;
              for (unsigned u = 0; u < n; ++u)
                for (unsigned v = 0; v < n; ++v)
                  sum += coefficient(u, v) * std::polar(1.0, 2 * M_PI * double(u * y + v * x) / n);
              // Assigned, not added: the tables give each output position to one tile. The forward
              // transform is unscaled, so the whole factor 1 / n^2 is applied here.
              out[(kk * p.imageH + row) * p.imageW + col] = sum.real() / (n * n);
            }
        }
    return out;
  }

  /// V = B^T d B of each 4x4 input tile (stride 2), element i + 4j.
  Values WinogradV(const UopNode *node) {
    const Values &in = Eval(node->inputs[0]);
    const ConvParams &p = node->params.conv;
    const uint64_t c = Dim(node->inputs[0], 1), h = Dim(node->inputs[0], 2),
                   w = Dim(node->inputs[0], 3);
    // Each tile yields two output columns. A width of 14 with padding 1 gives 14 outputs and 7
    // tiles, and with padding 0 it gives 12 outputs and 6 tiles.
    const uint64_t tilesW = (w + 2 * p.pad[1] - p.filterDims[3] + 1) / 2;
    const uint64_t tilesH = (h + 2 * p.pad[0] - p.filterDims[2] + 1) / 2;
    const uint64_t tiles = tilesW * tilesH;
    EXPECT_EQ(Dim(node, 2), tiles);
    // The last row has the opposite sign of the usual F(2, 3) table. The last column of the matrix
    // in WinogradA is negated too, and the two cancel; changing the sign in just one of them
    // breaks the result.
    const double bt[4][4] = {{1, 0, -1, 0}, {0, 1, 1, 0}, {0, -1, 1, 0}, {0, 1, 0, -1}};
    Values out(node->ElementCount(), 0.0);
    for (uint64_t ch = 0; ch < c; ++ch)
      for (uint64_t ty = 0; ty < tilesH; ++ty)
        for (uint64_t tx = 0; tx < tilesW; ++tx) {
          double d[4][4];
          for (int a = 0; a < 4; ++a)
            for (int b = 0; b < 4; ++b) {
              // Tiles advance by 2 but are 4 wide, so neighbours share two rows or columns. With
              // padding 1 the first tile covers rows -1 to 2, and its row -1 reads as zero.
              const int64_t y = int64_t(2 * ty + a) - int64_t(p.pad[0]);
              const int64_t x = int64_t(2 * tx + b) - int64_t(p.pad[1]);
              d[a][b] = (y < 0 || x < 0 || y >= int64_t(h) || x >= int64_t(w))
                            ? 0.0
                            : in[(ch * h + y) * w + x];
            }
          for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
              double v = 0;
              for (int a = 0; a < 4; ++a)
                for (int b = 0; b < 4; ++b)
                  v += bt[i][a] * d[a][b] * bt[j][b];
              // The row index i varies fastest, so element (1, 2) goes to plane 9. The filter
              // transform and WinogradA must use the same order, since the product pairs planes by
              // number alone.
              out[(i + 4 * j) * c * tiles + ch * tiles + ty * tilesW + tx] = v;
            }
        }
    return out;
  }

  /// Y = A^T m A of each tile's 16 products, a 2x2 output block.
  Values WinogradA(const UopNode *node) {
    const UopNode *product = node->inputs[0];
    // The output transform takes its geometry from the input transform, which must therefore be
    // the second operand of the product.
    const UopNode *v = product->inputs[1];
    const Values &m = Eval(product);
    const uint64_t k = Dim(product, 1), tiles = Dim(product, 2);
    const uint64_t w = Dim(v->inputs[0], 3);
    const ConvParams &p = v->params.conv;
    const uint64_t tilesW = (w + 2 * p.pad[1] - p.filterDims[3] + 1) / 2;
    const uint64_t ho = Dim(node, 2), wo = Dim(node, 3);
    const double at[2][4] = {{1, 1, 1, 0}, {0, 1, -1, -1}};
    Values out(node->ElementCount(), 0.0);
    for (uint64_t kk = 0; kk < k; ++kk)
      for (uint64_t t = 0; t < tiles; ++t) {
        // Undoes the tile numbering ty * tilesW + tx used by WinogradV; with 7 tiles per row, tile
        // 9 is row 1, column 2.
        const uint64_t ty = t / tilesW, tx = t % tilesW;
        for (int a = 0; a < 2; ++a)
          for (int b = 0; b < 2; ++b) {
            double y = 0;
            for (int i = 0; i < 4; ++i)
              for (int j = 0; j < 4; ++j)
                y += at[a][i] * m[(i + 4 * j) * k * tiles + kk * tiles + t] * at[b][j];
            const uint64_t oy = 2 * ty + a, ox = 2 * tx + b;
            // Keeps a block that reaches past the output edge from writing into the next row or
            // plane.
            if (oy < ho && ox < wo)
              out[(kk * ho + oy) * wo + ox] = y;
          }
      }
    return out;
  }

  std::map<const ksxtenraTensor *, const std::vector<float> *> inputs;
  std::map<const UopNode *, Values> cache;
};

/// out[k][y][x] = sum over c, i, j of in[c][y*s + i - p][x*s + j - p] f[k][c][i][j].
std::vector<double> DirectConvolution(const std::vector<float> &in, const std::vector<float> &f,
                                      uint64_t c, uint64_t h, uint64_t w, uint64_t k, uint64_t kh,
                                      uint64_t kw, uint64_t stride, uint64_t pad) {
  // The reference result. It does not flip the filter, and it sums in double precision so that its
  // own rounding stays far below the tolerance of the test.
  const uint64_t ho = (h + 2 * pad - kh) / stride + 1, wo = (w + 2 * pad - kw) / stride + 1;
  std::vector<double> out(k * ho * wo, 0.0);
  for (uint64_t kk = 0; kk < k; ++kk)
    for (uint64_t y = 0; y < ho; ++y)
      for (uint64_t x = 0; x < wo; ++x) {
        double sum = 0;
        for (uint64_t ch = 0; ch < c; ++ch)
          for (uint64_t i = 0; i < kh; ++i)
            for (uint64_t j = 0; j < kw; ++j) {
              const int64_t sy = int64_t(y * stride + i) - int64_t(pad);
              const int64_t sx = int64_t(x * stride + j) - int64_t(pad);
              if (sy >= 0 && sx >= 0 && sy < int64_t(h) && sx < int64_t(w))
                sum += double(in[(ch * h + sy) * w + sx]) * f[((kk * c + ch) * kh + i) * kw + j];
            }
        out[(kk * ho + y) * wo + x] = sum;
      }
  return out;
}

// One convolution with a square image of edge h and a square filter of edge kh. The expected kinds
// pin down the form lowering must choose, so a case cannot pass by way of another form.
struct ModelCase {
  const char *name;
  uint64_t c, h, k, kh, stride, pad;
  bool fixedFilter;
  bool wide;
  UopKind rootKind;
  UopKind productOperand; ///< kind of the product's second operand after folding
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const ModelCase &c, std::ostream *os) { *os << c.name; }

class ConvolutionModel : public ::testing::TestWithParam<ModelCase> {};

// Lowers and folds one convolution record, checks which form came out, then compares the evaluated
// graph with DirectConvolution element by element.
TEST_P(ConvolutionModel, MatchesDirectConvolution) {
  const ModelCase &m = GetParam();
  TensorRecords t;
  const std::vector<float> image = RandomFloats(m.c * m.h * m.h, 1);
  const std::vector<float> filter = RandomFloats(m.k * m.c * m.kh * m.kh, 2);
  ksxtenraTensor *input = t.Input(KSXTENRA_TYPE_F32, {1, m.c, m.h, m.h});
  ksxtenraTensor *filterInput = nullptr;
  ksxtenraTensor *filterRecord;
  if (m.fixedFilter) {
    filterRecord = t.FixedF32({m.k, m.c, m.kh, m.kh}, filter);
  } else {
    // A computed filter: relu of a graph input fed with non-negative values.
    filterInput = t.Input(KSXTENRA_TYPE_F32, {m.k, m.c, m.kh, m.kh});
    filterRecord = t.Unary(filterInput, KSXTENRA_UNARY_RELU);
  }
  // Relu leaves non-negative values unchanged, so the computed filter equals this vector and the
  // direct convolution can use it as it is.
  std::vector<float> positiveFilter = filter;
  for (float &x : positiveFilter)
    x = std::fabs(x);
  ksxtenraTensor *conv = t.Convolution(input, filterRecord, m.stride, m.pad);

  UopArena arena;
  LoweringState state(arena);
  // An explicit 0 or 1 makes the case independent of the process-wide flag, which a state left at
  // its default would consult.
  state.wideWinograd = m.wide ? 1 : 0;
  int status = 0;
  UopNode *root = LowerTensor(conv, state, &status);
  ASSERT_NE(root, nullptr) << status;
  // Folding rewrites nodes in place, so root stays valid, and the kinds checked below are those
  // after folding.
  FoldConstants(root);
  ASSERT_EQ(root->kind, m.rootKind) << m.name;
  const UopNode *product = SkipReshapes(root->inputs[0]);
  ASSERT_EQ(product->kind, UOP_BINARY);
  EXPECT_EQ(product->inputs[1]->kind, m.productOperand);
  if (m.fixedFilter) {
    EXPECT_EQ(SkipReshapes(product->inputs[0])->kind, UOP_FIXED) << "filter side folded";
  }

  // The computed filter is bound as a second input. A fixed filter needs no binding because its
  // data lies in the graph.
  std::map<const ksxtenraTensor *, const std::vector<float> *> bound{{input, &image}};
  if (filterInput)
    bound[filterInput] = &positiveFilter;
  GraphModel model(bound);
  const Values got = model.Eval(root);
  const std::vector<double> expected =
      DirectConvolution(image, m.fixedFilter ? filter : positiveFilter, m.c, m.h, m.h, m.k, m.kh,
                        m.kh, m.stride, m.pad);
  // Both size checks are fatal, as the loop below indexes the two vectors with the same counter.
  ASSERT_EQ(got.size(), expected.size());
  ASSERT_EQ(root->ElementCount(), expected.size());
  double worst = 0;
  size_t worstAt = 0;
  for (size_t i = 0; i < expected.size(); ++i)
    if (std::fabs(got[i] - expected[i]) > worst) {
      worst = std::fabs(got[i] - expected[i]);
      worstAt = i;
    }
  // The allowance grows with the number of products summed per output: 27 terms allow 0.0027, and
  // the 2304 terms of the 256-channel case about 0.23. Folded constants are 32-bit floats, so
  // exact equality cannot be expected.
  EXPECT_LT(worst, 1e-4 * double(m.c * m.kh * m.kh))
      << m.name << ": worst at " << worstAt << " got " << got[worstAt] << " expected "
      << expected[worstAt];
}

// Two cases differ from their neighbours in one respect: columnsComputedFilter has the sizes of
// fft7 but a computed filter, which rules the transform out, and columnsAligned has enough
// channels for its 169 positions to be padded to 192 columns.
INSTANTIATE_TEST_SUITE_P(
    AllForms, ConvolutionModel,
    ::testing::Values(
        ModelCase{"fft7", 3, 13, 4, 3, 1, 1, true, false, UOP_IFFT, UOP_FFT},
        ModelCase{"fft11", 2, 27, 3, 5, 1, 2, true, false, UOP_IFFT, UOP_FFT},
        ModelCase{"winograd14", 3, 14, 4, 3, 1, 1, true, false, UOP_WINOGRAD_ATRANSFORM,
                  UOP_WINOGRAD_VTRANSFORM},
        ModelCase{"winograd14nopad", 2, 14, 3, 3, 1, 0, true, false, UOP_WINOGRAD_ATRANSFORM,
                  UOP_WINOGRAD_VTRANSFORM},
        ModelCase{"winograd28", 1, 28, 2, 3, 1, 1, true, true, UOP_WINOGRAD_ATRANSFORM,
                  UOP_WINOGRAD_VTRANSFORM},
        ModelCase{"onebyone", 5, 6, 3, 1, 1, 0, true, false, UOP_RESHAPE, UOP_RESHAPE},
        ModelCase{"columns", 3, 9, 4, 3, 2, 1, true, false, UOP_RESHAPE, UOP_CONVOLUTION},
        ModelCase{"columnsComputedFilter", 3, 13, 4, 3, 1, 1, false, false, UOP_RESHAPE,
                  UOP_CONVOLUTION},
        ModelCase{"columnsAligned", 256, 13, 2, 3, 1, 1, false, false, UOP_RESHAPE,
                  UOP_CONVOLUTION}),
    [](const ::testing::TestParamInfo<ModelCase> &info) { return std::string(info.param.name); });

} // namespace
