// The wide Winograd form (28x28 and larger planes) is taken once any graph of the
// process was compiled with buffer reuse on; until then such a convolution is a column
// expansion. Its own test process: the flag is process-wide and never cleared.
#include <algorithm>

#include "ConvolutionCheck.h"

namespace {

bool TakesWinograd(const KernelGraph *graph) {
  std::vector<std::string> records = RecordDescriptions(graph);
  return std::any_of(records.begin(), records.end(), [](const std::string &t) {
    return t.find("winograd_vtransform") != std::string::npos;
  });
}

TEST_F(ConvolutionTest, Plane28ByColumnExpansionThenWinogradAfterAReuseOnCompile) {
  const ConvCase plane28 = {"28x28", 3, 28, 28, 6, 3, 3, 1, 1};
  {
    ScopedHint reuse("ReuseBuffers", "0");
    RecreateContext();
    KernelGraph *graph = nullptr;
    Check(plane28, &graph);
    ASSERT_NE(graph, nullptr);
    EXPECT_FALSE(TakesWinograd(graph));
  }
  RecreateContext(); // buffer reuse on (the default)
  ASSERT_NE(Create({Unary(FromInput(Input(Desc(KSXTENRA_TYPE_F32, {8}))), KSXTENRA_UNARY_ABS)}),
            nullptr);
  KernelGraph *graph = nullptr;
  Check(plane28, &graph);
  ASSERT_NE(graph, nullptr);
  EXPECT_TRUE(TakesWinograd(graph));
}

} // namespace
