// The device harness for generated builtins, proven with a generator written
// only for this test: it stages its work-group's inputs in local memory behind
// a barrier, gathers a window of neighbours into a private array, sums it in a
// loop and branches on its group, over several work-groups.

#include <gtest/gtest.h>

#include <vector>

#include <llvm/IR/DerivedTypes.h>

#include "builtin_device_harness.h"

using namespace llvm;

namespace {

constexpr int kWindow = 4;

// __TSL_TestWindowSum(global float *in, global float *out, local float *tile,
//                     int n, int width): out[g] = ±sum_k tile[(l + k) % width] * (k + 1)
// + group, negated in odd groups, where tile holds the group's inputs (0 past n).
class WindowSumGenerator : public OpenCLBuiltinBuilder {
public:
  using OpenCLBuiltinBuilder::OpenCLBuiltinBuilder;

  void Generate() override {
    ValueRef in = Argument(0, "in"), out = Argument(1, "out"), tile = Argument(2, "tile");
    ValueRef n = Argument(3, "n"), width = Argument(4, "width");
    Type *f32 = Type::getFloatTy(*context);

    ValueRef gid = GlobalId(0);
    ValueRef lid = CastTo(Call(get_local_id, {0}), int32Type);
    ValueRef group = CastTo(Call(get_group_id, {0}), int32Type);
    BeginIf(gid < n);
    tile[lid] = in[gid];
    Else();
    tile[lid] = 0.0f;
    EndIf();
    Barrier();

    Variable window(this, "window", ArrayType::get(f32, kWindow), true);
    for (int k = 0; k < kWindow; ++k)
      window[k] = tile[(lid + k) % width];
    Variable sum(this, "sum", f32, true);
    sum = 0.0f;
    Variable k = IntVariable("k");
    k = 0;
    BeginFor(k, kWindow, 1, "Window");
    ValueRef elements(this, true, window.Slot());
    sum = sum + elements[{0, k}] * ConvertTo(k + 1, f32, true);
    EndFor();
    BeginIf((group & 1) == 1);
    sum = -sum;
    EndIf();
    BeginIf(gid < n);
    out[gid] = sum + ConvertTo(group, f32, true);
    EndIf();
    Return();
  }
};

const BuiltinGeneratorEntry kWindowSumRow[] = {
    {"__TSL_TestWindowSum", 5, RunBuiltinGenerator<WindowSumGenerator>}};
const BuiltinGeneratorTable kWindowSumTable = {kWindowSumRow, 1};

std::vector<float> WindowSumReference(const std::vector<float> &in, int n, int width,
                                      size_t global, float untouched) {
  std::vector<float> out(global, untouched);
  for (int g = 0; g < n; ++g) {
    int group = g / width, l = g % width;
    float sum = 0.0f;
    for (int k = 0; k < kWindow; ++k) {
      int source = group * width + (l + k) % width;
      sum += (source < n ? in[size_t(source)] : 0.0f) * float(k + 1);
    }
    out[size_t(g)] = (group & 1 ? -sum : sum) + float(group);
  }
  return out;
}

using GeneratedBuiltins = BuiltinDeviceHarness;

TEST_F(GeneratedBuiltins, WindowSumOverSeveralWorkGroups) {
  const struct {
    int n, width;
    size_t global;
  } launches[] = {{1000, 64, 1024}, {96, 32, 96}, {7, 8, 16}};
  const float untouched = -7.0f;
  for (const auto &launch : launches) {
    SCOPED_TRACE(launch.n);
    std::vector<float> in(launch.global);
    for (size_t i = 0; i < in.size(); ++i)
      in[i] = float(int(i * 37 % 101) - 50) / 8.0f;
    std::vector<HarnessArg> args = {
        HarnessArg::Floats(in), HarnessArg::Floats(std::vector<float>(launch.global, untouched)),
        HarnessArg::Local(uint32_t(launch.width)), HarnessArg::Scalar(launch.n),
        HarnessArg::Scalar(launch.width)};
    ASSERT_TRUE(Run("__TSL_TestWindowSum", kWindowSumTable, args, launch.global,
                    size_t(launch.width)));
    std::vector<float> expected = WindowSumReference(in, launch.n, launch.width, launch.global,
                                                     untouched);
    const std::vector<float> &out = args[1].floats;
    int wrong = 0;
    for (size_t i = 0; i < expected.size(); ++i)
      if (out[i] != expected[i] && ++wrong <= 5)
        ADD_FAILURE() << "element " << i << ": " << out[i] << " expected " << expected[i];
    EXPECT_EQ(wrong, 0) << generatedIR;
    EXPECT_EQ(args[0].floats, in); // the input is only read
  }
}

} // namespace
