/*
 * Builds a oneDNN CPU convolution for the given shape, times it and returns the output in NCHW.
 * The caller's vectors are wrapped as oneDNN memory, the primitive states which layouts it wants,
 * and data is reordered only where those differ from the caller's. The timed calls then reuse the
 * same memory objects.
 */
#include "conv_onednn.h"

#include <oneapi/dnnl/dnnl.hpp>

using dnnl::memory;
using Tag = memory::format_tag;

OneDnnRun RunOneDnnConvolution(const ConvShape &s, const std::vector<float> &input,
                               const std::vector<float> &filter, bool plainLayouts, int runs) {
  dnnl::engine engine(dnnl::engine::kind::cpu, 0);
  dnnl::stream stream(engine);
  const auto dim = [](uint64_t value) { return memory::dim(value); };
  const memory::dims srcDims{1, dim(s.channels), dim(s.height), dim(s.width)};
  const memory::dims weightDims{dim(s.filters), dim(s.channels), dim(s.kernelH), dim(s.kernelW)};
  const memory::dims dstDims{1, dim(s.filters), dim(s.OutH()), dim(s.OutW())};
  const memory::dims strides{dim(s.strideH), dim(s.strideW)};
  // Padding before the first row and column. The end padding can be smaller: with size 56, kernel
  // 3, pad 1 and stride 2, OutH is 28 and the last window needs 27 * 2 + 3 - 56 - 1 = 0 rows
  // below.
  const memory::dims padding{dim(s.padH), dim(s.padW)};
  // Right and bottom padding as far as the last output reaches.
  const memory::dims paddingEnd{
      dim((s.OutH() - 1) * s.strideH + s.kernelH - s.height - s.padH),
      dim((s.OutW() - 1) * s.strideW + s.kernelW - s.width - s.padW)};
  const memory::data_type f32 = memory::data_type::f32;
  const Tag activations = plainLayouts ? Tag::nchw : Tag::any;

  memory userSrc({srcDims, f32, Tag::nchw}, engine, const_cast<float *>(input.data()));
  memory userWeights({weightDims, f32, Tag::oihw}, engine, const_cast<float *>(filter.data()));
  OneDnnRun result;
  result.output.resize(s.OutputCount());
  // Wraps the vector's storage without copying, so output must have its final size before this
  // line.
  memory userDst({dstDims, f32, Tag::nchw}, engine, result.output.data());

  // The first-call time counts from here, so it includes primitive creation and the reorders
  // before the wait below.
  auto start = bench::Clock::now();
  dnnl::convolution_forward::desc desc(
      dnnl::prop_kind::forward_inference, dnnl::algorithm::convolution_direct,
      memory::desc(srcDims, f32, activations), memory::desc(weightDims, f32, Tag::any),
      memory::desc(dstDims, f32, activations), strides, padding, paddingEnd);
  dnnl::convolution_forward::primitive_desc chosen(desc, engine);
  dnnl::convolution_forward convolution(chosen);
  result.implementation = chosen.impl_info_str();

  memory weights(chosen.weights_desc(), engine);
  dnnl::reorder(userWeights, weights).execute(stream, userWeights, weights);
  memory src = userSrc, dst = userDst;
  if (chosen.src_desc() != userSrc.get_desc()) {
    src = memory(chosen.src_desc(), engine);
    dnnl::reorder(userSrc, src).execute(stream, userSrc, src);
  }
  if (chosen.dst_desc() != userDst.get_desc())
    dst = memory(chosen.dst_desc(), engine);
  stream.wait();

  result.times = bench::TimeCalls(runs, start, [&] {
    convolution.execute(stream,
                        {{DNNL_ARG_SRC, src}, {DNNL_ARG_WEIGHTS, weights}, {DNNL_ARG_DST, dst}});
    stream.wait();
  });
  // When the layouts matched, dst is still a handle to userDst and the output vector already holds
  // the result.
  if (dst != userDst) {
    dnnl::reorder(dst, userDst).execute(stream, dst, userDst);
    stream.wait();
  }
  return result;
}
