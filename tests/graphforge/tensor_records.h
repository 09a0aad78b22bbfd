// Hand-built ksxtenraTensor records for lowering tests, shaped as the creators
// of libKSXTENRA shape them (the tests link the compiler alone).
#ifndef GRAPHFORGE_TESTS_TENSOR_RECORDS_H
#define GRAPHFORGE_TESTS_TENSOR_RECORDS_H

#include <cstring>
#include <deque>
#include <initializer_list>
#include <vector>

#include "ksxtenra.h"
#include "tenra_descriptor.h"

// Builds the node graph a lowering test feeds to the compiler, without calling the library. A
// creator works out the result's descriptor from its operands, gets a zeroed record from New with
// the operands linked as inputs, then fills in the parameters of its kind. The returned pointer
// can be an operand of a later call, so a test builds from inputs towards the result. Shapes and
// parameters are stored unchecked, and the records live as long as this object.
class TensorRecords {
public:
  static ksxtenraDescriptor Desc(uint32_t type, std::initializer_list<uint64_t> dims) {
    // The leading :: picks the global helper; without it the call would find this member and
    // recurse.
    return ::Desc(type, dims);
  }

  ksxtenraTensor *New(uint32_t kind, const ksxtenraDescriptor &desc, ksxtenraTensor *a = nullptr,
                      ksxtenraTensor *b = nullptr) {
    records.emplace_back();
    ksxtenraTensor *t = &records.back();
    // Zeroes the whole record, so inputs and parameters that a creator leaves alone read as null
    // or 0.
    std::memset(t, 0, sizeof(*t));
    t->desc = desc;
    t->kind = kind;
    t->inputs[0] = a;
    t->inputs[1] = b;
    return t;
  }

  ksxtenraTensor *Input(uint32_t type, std::initializer_list<uint64_t> dims) {
    return New(KSXTENRA_KIND_INPUT, Desc(type, dims));
  }

  /// A fixed tensor over data the test keeps alive.
  ksxtenraTensor *Fixed(uint32_t type, std::initializer_list<uint64_t> dims, const void *data,
                        size_t byteCount) {
    ksxtenraTensor *t = New(KSXTENRA_KIND_FIXED, Desc(type, dims));
    // Only the pointer is stored, so for FixedF32 the vector must outlive the record and must not
    // reallocate.
    t->params.fixed.hostData = data;
    t->params.fixed.byteCount = byteCount;
    return t;
  }

  /// A fixed f32 tensor over a vector of the full size.
  ksxtenraTensor *FixedF32(std::initializer_list<uint64_t> dims, const std::vector<float> &data) {
    return Fixed(KSXTENRA_TYPE_F32, dims, data.data(), data.size() * sizeof(float));
  }

  /// The whole-input copy view that ksxtenraTensorFromInput makes.
  ksxtenraTensor *FromInput(ksxtenraTensor *x) {
    ksxtenraTensor *t = New(KSXTENRA_KIND_COPY, x->desc, x);
    for (int i = 0; i < x->desc.ndims; ++i) {
      // The end index is inclusive: a dimension of 8 gives end 7 with step 1. A dimension of 0
      // would wrap.
      t->params.copy.end[i] = x->desc.dims[i] - 1;
      t->params.copy.step[i] = 1;
    }
    return t;
  }

  ksxtenraTensor *Unary(ksxtenraTensor *x, uint32_t op) {
    ksxtenraTensor *t = New(KSXTENRA_KIND_UNARY, x->desc, x);
    t->params.unary.op = op;
    return t;
  }

  ksxtenraTensor *Binary(ksxtenraTensor *a, ksxtenraTensor *b, uint32_t op) {
    ksxtenraDescriptor desc = a->desc;
    // A matrix product takes its last dimension from b: {2,3} by {3,5} gives {2,5}. Other
    // operations keep a's shape, and b's is not looked at.
    if (op == KSXTENRA_BINARY_MATMUL)
      desc.dims[desc.ndims - 1] = b->desc.dims[b->desc.ndims - 1];
    ksxtenraTensor *t = New(KSXTENRA_KIND_BINARY, desc, a, b);
    t->params.binary.op = op;
    return t;
  }

  ksxtenraTensor *Convolution(ksxtenraTensor *input, ksxtenraTensor *filter, uint64_t stride,
                              uint64_t pad) {
    const uint64_t *in = input->desc.dims, *f = filter->desc.dims;
    // Filter dimension 0 gives the output channels. With input 8, pad 1, filter 3 and stride 2 a
    // side is (8 + 2 - 3) / 2 + 1 = 4. The arithmetic is unsigned, so the filter must fit the
    // padded input, and stride must not be 0.
    ksxtenraDescriptor desc =
        Desc(input->desc.type, {in[0], f[0], (in[2] + 2 * pad - f[2]) / stride + 1,
                                (in[3] + 2 * pad - f[3]) / stride + 1});
    // The filter is input 0 and the data input 1, the reverse of this method's parameters.
    ksxtenraTensor *t = New(KSXTENRA_KIND_CONVOLUTION, desc, filter, input);
    t->params.convolution.stride[0] = t->params.convolution.stride[1] = stride;
    t->params.convolution.pad[0] = t->params.convolution.pad[1] = pad;
    return t;
  }

  ksxtenraTensor *Lrn(ksxtenraTensor *x, uint64_t size, float alpha, float beta) {
    ksxtenraTensor *t = New(KSXTENRA_KIND_LRN, x->desc, x);
    t->params.lrn.size = size;
    t->params.lrn.alpha = alpha;
    t->params.lrn.beta = beta;
    return t;
  }

  ksxtenraTensor *Join(ksxtenraTensor *a, ksxtenraTensor *b, int axis, uint64_t offset,
                       uint64_t stride) {
    ksxtenraDescriptor desc = a->desc;
    // Only the joined axis grows: {2,3} and {2,5} on axis 1 give {2,8}.
    desc.dims[axis] += b->desc.dims[axis];
    ksxtenraTensor *t = New(KSXTENRA_KIND_JOIN, desc, a, b);
    t->params.join.axis = axis;
    t->params.join.joinOffset = offset;
    t->params.join.joinStride = stride;
    return t;
  }

  ksxtenraTensor *Broadcast(ksxtenraTensor *x, int axis, uint64_t size) {
    ksxtenraDescriptor desc = x->desc;
    desc.ndims = x->desc.ndims + 1;
    // j moves only when a dimension of x is used: {4,5} with axis 1 and size 3 becomes {4,3,5}.
    // The axis must lie in 0..x's rank, or the last step reads past x's dimensions.
    for (int i = 0, j = 0; i < desc.ndims; ++i)
      desc.dims[i] = i == axis ? size : x->desc.dims[j++];
    ksxtenraTensor *t = New(KSXTENRA_KIND_BROADCAST, desc, x);
    t->params.broadcast.axis = axis;
    t->params.broadcast.size = size;
    return t;
  }

  ksxtenraTensor *Transpose(ksxtenraTensor *x, std::initializer_list<int64_t> perm) {
    ksxtenraDescriptor desc = x->desc;
    ksxtenraTensor *t = New(KSXTENRA_KIND_TRANSPOSE, desc, x);
    int i = 0;
    for (int64_t p : perm) {
      t->params.transpose.perm[i] = p;
      // An entry that names no dimension of x yields 1: {4,5} with perm {-1,0} becomes {1,4}. The
      // rank stays x's, whatever the length of perm.
      t->desc.dims[i] = p >= 0 && p < x->desc.ndims ? x->desc.dims[p] : 1;
      ++i;
    }
    return t;
  }

  ksxtenraTensor *Reshape(ksxtenraTensor *x, std::initializer_list<uint64_t> dims) {
    return New(KSXTENRA_KIND_RESHAPE, Desc(x->desc.type, dims), x);
  }

  ksxtenraTensor *Cast(ksxtenraTensor *x, uint32_t type) {
    ksxtenraDescriptor desc = x->desc;
    desc.type = type;
    return New(KSXTENRA_KIND_CAST, desc, x);
  }

private:
  // A deque, because appending leaves existing elements in place; a vector could move them and
  // break the pointers held in inputs and by the tests.
  std::deque<ksxtenraTensor> records;
};

#endif // GRAPHFORGE_TESTS_TENSOR_RECORDS_H
