// Test data shared by the folding, convolution-model and FFT tests: the
// coefficient order of the shared frequency-domain layout, the direct 2-D DFT
// of a tile, and seeded random inputs.
#ifndef GRAPHFORGE_TESTS_FREQUENCY_TEST_DATA_H
#define GRAPHFORGE_TESTS_FREQUENCY_TEST_DATA_H

#include <cmath>
#include <complex>
#include <cstddef>
#include <random>
#include <utility>
#include <vector>

/// The (u, v) of each coefficient of the shared frequency-domain layout.
inline std::vector<std::pair<unsigned, unsigned>> Bins(unsigned n) {
  std::vector<std::pair<unsigned, unsigned>> bins;
  if (n == 7) {
    bins.resize(25);
    bins[0] = {0, 0};
    for (unsigned u = 0; u < 7; ++u)
      for (unsigned v = 1; v <= 3; ++v)
        bins[1 + 3 * u + (v - 1)] = {u, v};
    for (unsigned u = 1; u <= 3; ++u)
      bins[21 + u] = {u, 0};
  } else {
    bins.resize(61);
    for (unsigned v = 0; v <= 5; ++v)
      bins[v] = {0, v};
    for (unsigned v = 0; v < 11; ++v)
      for (unsigned u = 1; u <= 5; ++u)
        bins[6 + 5 * v + (u - 1)] = {u, v};
  }
  return bins;
}

/// X(u, v) = sum t(y, x) e^(-2 pi i (u y + v x) / n) in double over an n x n
/// tile stored row by row; u is the row frequency.
template <class T>
std::complex<double> TileDft(const T *tile, unsigned n, unsigned u, unsigned v) {
  std::complex<double> sum = 0;
  for (unsigned y = 0; y < n; ++y)
    for (unsigned x = 0; x < n; ++x)
      sum += double(tile[y * n + x]) * std::polar(1.0, -2 * M_PI * double(u * y + v * x) / n);
  return sum;
}

inline std::vector<float> RandomFloats(size_t count, unsigned seed, float lo = -1.0f,
                                       float hi = 1.0f) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(lo, hi);
  std::vector<float> values(count);
  for (float &v : values)
    v = dist(gen);
  return values;
}

#endif
