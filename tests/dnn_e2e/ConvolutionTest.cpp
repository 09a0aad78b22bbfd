// Convolutions as matrix products, end to end against a direct convolution: column
// expansion with and without columns padded to whole blocks, strides, the 1x1 form,
// a fused consumer and the Winograd form; and the refusal of a batch of images.
#include <algorithm>
#include <string>

#include "ConvolutionCheck.h"

namespace {

bool AnyContains(const std::vector<std::string> &texts, const std::string &part) {
  return std::any_of(texts.begin(), texts.end(),
                     [&](const std::string &t) { return t.find(part) != std::string::npos; });
}

TEST_F(ConvolutionTest, ColumnExpansionForms) {
  const ConvCase cases[] = {
      // 100 positions: a main kernel over three blocks, a stripe of 4 and the record
      // that waits for both.
      {"unaligned, main and stripe", 3, 10, 10, 8, 3, 3, 1, 1},
      // 121 positions of 720-long columns: padded to 128 columns, the last block
      // stores only its 25 real positions.
      {"aligned", 80, 11, 11, 8, 3, 3, 1, 1},
      {"stride 2", 4, 15, 15, 6, 3, 3, 2, 0},
      {"stride 2 with padding, stripe only", 4, 9, 9, 7, 3, 3, 2, 1},
      {"1x1", 16, 6, 6, 10, 1, 1, 1, 0},
      {"unaligned under a relu", 3, 10, 10, 8, 3, 3, 1, 1, true},
      {"aligned under a relu", 80, 11, 11, 8, 3, 3, 1, 1, true},
  };
  for (const ConvCase &c : cases) {
    KernelGraph *graph = nullptr;
    Check(c, &graph);
    ASSERT_NE(graph, nullptr);
    std::vector<std::string> records = RecordDescriptions(graph);
    EXPECT_FALSE(AnyContains(records, "winograd")) << c.name;
    if (c.h == 10 && !c.relu) {
      EXPECT_TRUE(AnyContains(records, " Wait")) << c.name;
    }
  }
}

TEST_F(ConvolutionTest, Winograd14x14) {
  const ConvCase cases[] = {
      {"padding 0", 4, 14, 14, 5, 3, 3, 1, 0},
      {"padding 1", 4, 14, 14, 5, 3, 3, 1, 1},
      {"padding 1 under a relu", 3, 14, 14, 40, 3, 3, 1, 1, true},
  };
  for (const ConvCase &c : cases) {
    KernelGraph *graph = nullptr;
    Check(c, &graph);
    ASSERT_NE(graph, nullptr);
    EXPECT_TRUE(AnyContains(RecordDescriptions(graph), "winograd_vtransform")) << c.name;
  }
}

// Every form convolves one image: graph creation refuses an input batch above 1 of
// each form's sizes with CL_INVALID_VALUE instead of building kernels that would hand
// back another image's values.
TEST_F(ConvolutionTest, BatchAboveOneIsRefused) {
  const ConvCase cases[] = {
      {"column expansion, unaligned", 3, 10, 10, 8, 3, 3, 1, 1, false, 2},
      {"column expansion, aligned", 80, 11, 11, 8, 3, 3, 1, 1, false, 3},
      {"column expansion, stride 2", 4, 15, 15, 6, 3, 3, 2, 0, false, 3},
      {"1x1", 16, 6, 6, 10, 1, 1, 1, 0, false, 2},
      {"1x1", 16, 6, 6, 10, 1, 1, 1, 0, false, 3},
      {"Winograd", 4, 14, 14, 5, 3, 3, 1, 1, false, 2},
      {"Winograd", 4, 14, 14, 5, 3, 3, 1, 0, false, 3},
      {"FFT", 3, 13, 13, 8, 3, 3, 1, 1, false, 2},
  };
  for (const ConvCase &c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", batch " + std::to_string(c.n));
    const std::vector<float> filter(c.k * c.c * c.kh * c.kw, 0.25f);
    ksxtenraTensor *in = nullptr;
    ksxtenraTensor *conv = Convolve(c, filter, &in);
    ASSERT_NE(conv, nullptr);
    EXPECT_EQ(conv->desc.dims[0], c.n);
    int status = 0;
    EXPECT_EQ(Create({conv}, &status), nullptr);
    EXPECT_EQ(status, CL_INVALID_VALUE);
  }
}

} // namespace
