//===- FilterDft.cpp - 2-D DFT of fixed filters into half spectra ---------===//
//
// The FFT convolution form multiplies the spectra of the filters with the
// spectra of the input tiles coefficient by coefficient. The filters' spectra
// are computed here on the host, in the layout the device transforms use:
// coefficient q of filter f is the complex value at index q * count + f.
//
//   7x7:   q 0 = X(0,0); 1 + 3u + (v-1) = X(u,v), u 0..6, v 1..3;
//          21 + u = X(u,0), u 1..3
//   11x11: q v = X(0,v), v 0..5; 6 + 5v + (u-1) = X(u,v), v 0..10, u 1..5
//
// with X(u,v) = sum t(y,x) e^(-2 pi i (u y + v x) / n), u the row frequency.
//
//===----------------------------------------------------------------------===//

#include <cmath>
#include <vector>

#include "folding/Folding.h"

namespace {

// cos and sin of 2 pi k / n, k = 1 .. n/2, as the device codelets use them.
const float kCos7[] = {0.6234898f, -0.22252093f, -0.90096885f};
const float kSin7[] = {0.7818315f, 0.9749279f, 0.43388373f};
const float kCos11[] = {0.8412535f, 0.41541502f, -0.14231484f, -0.65486073f, -0.959493f};
const float kSin11[] = {0.54064083f, 0.90963197f, 0.98982143f, 0.7557496f, 0.28173256f};

/// Real DFT of n values in place into Re X0 .. Re X(n/2), Im X(n/2) .. Im X1.
/// Real parts accumulate from x0 over a1, a2, ... by fused multiply-adds;
/// imaginary parts start with the d2 product and add d1, d3, d4, ...
void RealDft(float *const x[], unsigned n, const float *cosTable, const float *sinTable) {
  const unsigned half = n / 2;
  float a[6], d[6];
  for (unsigned k = 1; k <= half; ++k) {
    a[k] = *x[k] + *x[n - k];
    d[k] = *x[k] - *x[n - k];
  }
  auto cosOf = [&](unsigned j) { // cos(2 pi j / n)
    j %= n;
    return cosTable[(j <= half ? j : n - j) - 1];
  };
  auto minusSinOf = [&](unsigned j) { // -sin(2 pi j / n)
    j %= n;
    return j <= half ? -sinTable[j - 1] : sinTable[n - j - 1];
  };
  const float x0 = *x[0];
  float re[6], im[6];
  float sum = a[1];
  for (unsigned k = 2; k <= half; ++k)
    sum += a[k];
  re[0] = x0 + sum;
  for (unsigned m = 1; m <= half; ++m) {
    float r = x0;
    for (unsigned k = 1; k <= half; ++k)
      r = std::fma(cosOf(m * k), a[k], r);
    re[m] = r;
    float i = minusSinOf(2 * m) * d[2];
    i = std::fma(minusSinOf(m), d[1], i);
    for (unsigned k = 3; k <= half; ++k)
      i = std::fma(minusSinOf(m * k), d[k], i);
    im[m] = i;
  }
  for (unsigned m = 0; m <= half; ++m)
    *x[m] = re[m];
  for (unsigned m = 1; m <= half; ++m)
    *x[n - m] = im[m];
}

struct Complex {
  float re, im;
};

/// One n x n plane after the row and the column passes (half-complex both
/// ways); Spectrum(u, v) reads the full two-dimensional coefficient X(u, v).
class PlaneSpectrum {
public:
  PlaneSpectrum(const float *plane, unsigned n) : n(n), t(plane, plane + n * n) {
    const float *cosTable = n == 7 ? kCos7 : kCos11;
    const float *sinTable = n == 7 ? kSin7 : kSin11;
    float *x[11];
    for (unsigned row = 0; row < n; ++row) {
      for (unsigned k = 0; k < n; ++k)
        x[k] = &t[row * n + k];
      RealDft(x, n, cosTable, sinTable);
    }
    for (unsigned col = 0; col < n; ++col) {
      for (unsigned k = 0; k < n; ++k)
        x[k] = &t[k * n + col];
      RealDft(x, n, cosTable, sinTable);
    }
  }

  Complex Spectrum(unsigned u, unsigned v) const {
    // Column v of the row pass holds the real part of the row coefficient v
    // (v <= n/2), column n - v its imaginary part; beyond n/2 the row
    // coefficient is the conjugate of the one at n - v.
    const unsigned half = n / 2;
    if (v == 0)
      return Column(0, u);
    Complex a, b;
    if (v <= half) {
      a = Column(v, u);
      b = Column(n - v, u);
    } else {
      a = Column(n - v, u);
      b = Column(v, u);
      b.re = -b.re;
      b.im = -b.im;
    }
    // X = A + i B
    return Complex{a.re - b.im, a.im + b.re};
  }

private:
  /// Coefficient u of the column transform of column col.
  Complex Column(unsigned col, unsigned u) const {
    const unsigned half = n / 2;
    auto at = [&](unsigned row) { return t[row * n + col]; };
    if (u == 0)
      return Complex{at(0), 0.0f};
    if (u <= half)
      return Complex{at(u), at(n - u)};
    return Complex{at(n - u), -at(u)};
  }

  unsigned n;
  std::vector<float> t;
};

void Store(float *out, uint64_t bin, uint64_t count, uint64_t filter, Complex value) {
  const uint64_t index = 2 * (bin * count + filter);
  out[index] = value.re;
  out[index + 1] = value.im;
}

} // namespace

void Dft7Butterfly(float *data, unsigned start, unsigned stride) {
  float *x[7];
  for (unsigned k = 0; k < 7; ++k)
    x[k] = &data[start + k * stride];
  RealDft(x, 7, kCos7, kSin7);
}

void Dft11Butterfly(float *x[11]) { RealDft(x, 11, kCos11, kSin11); }

void FftFilters7x7(const float *filters, float *out, uint64_t count) {
  for (uint64_t f = 0; f < count; ++f) {
    const PlaneSpectrum s(filters + f * 49, 7);
    Complex dc = s.Spectrum(0, 0);
    dc.im = 0.0f;
    Store(out, 0, count, f, dc);
    for (unsigned u = 0; u < 7; ++u)
      for (unsigned v = 1; v <= 3; ++v)
        Store(out, 1 + 3 * u + (v - 1), count, f, s.Spectrum(u, v));
    for (unsigned u = 1; u <= 3; ++u)
      Store(out, 21 + u, count, f, s.Spectrum(u, 0));
  }
}

void FftFilters11x11(const float *filters, float *out, uint64_t count) {
  for (uint64_t f = 0; f < count; ++f) {
    const PlaneSpectrum s(filters + f * 121, 11);
    Complex dc = s.Spectrum(0, 0);
    dc.im = 0.0f;
    Store(out, 0, count, f, dc);
    for (unsigned v = 1; v <= 5; ++v)
      Store(out, v, count, f, s.Spectrum(0, v));
    for (unsigned v = 0; v < 11; ++v)
      for (unsigned u = 1; u <= 5; ++u)
        Store(out, 6 + 5 * v + (u - 1), count, f, s.Spectrum(u, v));
  }
}
