// Shared by the benchmark programs of this folder, on both sides of the process
// line (the DNN stack links libKSXOCL, the reference programs the system OpenCL
// loader): the same inputs everywhere, medians, a "name=value" argument reader, and
// the file through which a reference program hands its result and times to the
// DNN-stack program, which checks its own output against it.
#ifndef BENCH_GRAPHFORGE_BENCH_COMMON_H
#define BENCH_GRAPHFORGE_BENCH_COMMON_H

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double MillisSince(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

inline double Median(std::vector<double> values) {
  if (values.empty())
    return 0.0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Times {
  double firstMs = 0;  ///< from `since` to the end of the first call
  double medianMs = 0; ///< of the warm calls
};

/// Calls work once cold and then `runs` times warm. The first call's time counts
/// from since, so that setup done before it (a build, a compilation) can count too.
template <typename Work> Times TimeCalls(int runs, Clock::time_point since, Work work) {
  Times times;
  std::vector<double> warm;
  for (int run = 0; run <= runs; ++run) {
    const Clock::time_point start = Clock::now();
    work();
    if (run == 0)
      times.firstMs = MillisSince(since);
    else
      warm.push_back(MillisSince(start));
  }
  times.medianMs = Median(warm);
  return times;
}

/// One line of figures: who, the first call, the warm median and its rate.
inline void PrintFigures(const char *who, double firstMs, double medianMs, double flops) {
  std::printf("  %-50s first call %9.1f ms, median %8.3f ms (%6.1f GFLOPS)\n", who, firstMs,
              medianMs, flops / (medianMs * 1e6));
}

/// Values in [-1, 1) from a fixed linear congruential sequence: every program
/// that asks for the same count and seed gets the same data.
inline std::vector<float> Pattern(size_t count, uint32_t seed) {
  std::vector<float> values(count);
  uint32_t state = seed * 2654435761u + 12345u;
  for (float &value : values) {
    state = state * 1664525u + 1013904223u;
    value = float(state >> 8) / float(1u << 23) - 1.0f;
  }
  return values;
}

/// The text after "name=" of the first such argument, or null.
inline const char *FindArgument(int argc, char **argv, const char *name) {
  const size_t length = std::strlen(name);
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], name, length) == 0 && argv[i][length] == '=')
      return argv[i] + length + 1;
  }
  return nullptr;
}

/// The value of "name=value" among the arguments, or the fallback.
inline uint64_t Argument(int argc, char **argv, const char *name, uint64_t fallback) {
  const char *value = FindArgument(argc, argv, name);
  return value ? std::strtoull(value, nullptr, 10) : fallback;
}

/// The value of "name=value" among the arguments as text, or the fallback.
inline std::string TextArgument(int argc, char **argv, const char *name, const char *fallback) {
  const char *value = FindArgument(argc, argv, name);
  return value ? value : fallback;
}

/// One reference computation: who made it, its times and its output.
struct ReferenceResult {
  std::string name;
  Times times;
  std::vector<float> values;
};

constexpr char kReferenceMagic[8] = {'K', 'S', 'X', 'B', 'R', 'E', 'F', '1'};

inline bool WriteReference(const std::string &path, const ReferenceResult &result) {
  FILE *file = std::fopen(path.c_str(), "wb");
  if (!file)
    return false;
  const uint64_t nameLength = result.name.size();
  const uint64_t count = result.values.size();
  bool ok = std::fwrite(kReferenceMagic, sizeof kReferenceMagic, 1, file) == 1 &&
            std::fwrite(&nameLength, sizeof nameLength, 1, file) == 1 &&
            std::fwrite(result.name.data(), 1, nameLength, file) == nameLength &&
            std::fwrite(&result.times.firstMs, sizeof(double), 1, file) == 1 &&
            std::fwrite(&result.times.medianMs, sizeof(double), 1, file) == 1 &&
            std::fwrite(&count, sizeof count, 1, file) == 1 &&
            std::fwrite(result.values.data(), sizeof(float), count, file) == count;
  return std::fclose(file) == 0 && ok;
}

inline bool ReadReference(const std::string &path, ReferenceResult &result) {
  FILE *file = std::fopen(path.c_str(), "rb");
  if (!file)
    return false;
  char magic[sizeof kReferenceMagic];
  uint64_t nameLength = 0, count = 0;
  bool ok = std::fread(magic, sizeof magic, 1, file) == 1 &&
            std::memcmp(magic, kReferenceMagic, sizeof magic) == 0 &&
            std::fread(&nameLength, sizeof nameLength, 1, file) == 1 && nameLength < 4096;
  if (ok) {
    result.name.resize(nameLength);
    ok = std::fread(&result.name[0], 1, nameLength, file) == nameLength &&
         std::fread(&result.times.firstMs, sizeof(double), 1, file) == 1 &&
         std::fread(&result.times.medianMs, sizeof(double), 1, file) == 1 &&
         std::fread(&count, sizeof count, 1, file) == 1 && count < (uint64_t(1) << 32);
  }
  if (ok) {
    result.values.resize(count);
    ok = std::fread(result.values.data(), sizeof(float), count, file) == count;
  }
  std::fclose(file);
  return ok;
}

/// Writes result to path; exits with "<who>: cannot write <path>" when it cannot.
inline void SaveReferenceOrExit(const std::string &path, const ReferenceResult &result,
                                const char *who) {
  if (!WriteReference(path, result)) {
    std::fprintf(stderr, "%s: cannot write %s\n", who, path.c_str());
    std::exit(1);
  }
}

/// max |got - want| over max |want|: one figure for the whole output, which an
/// element near zero cannot blow up. Infinite when the sizes differ or a value is
/// not finite.
inline double MaxRelativeError(const std::vector<float> &got, const std::vector<float> &want) {
  if (got.size() != want.size())
    return INFINITY;
  double largestDifference = 0, largestValue = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    const double difference = std::fabs(double(got[i]) - double(want[i]));
    if (!std::isfinite(difference))
      return INFINITY;
    largestDifference = std::max(largestDifference, difference);
    largestValue = std::max(largestValue, std::fabs(double(want[i])));
  }
  return largestValue > 0 ? largestDifference / largestValue : largestDifference;
}

} // namespace bench

#endif // BENCH_GRAPHFORGE_BENCH_COMMON_H
