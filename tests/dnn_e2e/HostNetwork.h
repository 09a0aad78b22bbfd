// Small networks described on the host (element-wise chains, joins, broadcasts,
// reshapes, casts, transposes, views and slices, matrix products, convolutions,
// pooling and LRN): built as tensor records, compiled and run on the device, and
// checked element by element against a double-precision reference that carries
// an error bound for every element.
#ifndef DNN_E2E_HOSTNETWORK_H
#define DNN_E2E_HOSTNETWORK_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <CL/cl.h>

#include "ksxtenra.h"

enum class NetOp {
  Input, Fixed, View, Unary, Binary, Join, Broadcast, Reshape, Cast, Transpose,
  Slice, MatMul, Convolution, Pooling, Lrn
};

/// One node of a host network. Operands are indices of earlier nodes.
struct NetNode {
  NetOp op = NetOp::Input;
  uint32_t type = KSXTENRA_TYPE_F32; ///< f32 or f16
  std::vector<uint64_t> dims;
  int a = -1, b = -1;
  uint32_t code = 0;         ///< unary or binary operator
  int axis = 0;              ///< join, broadcast
  uint64_t joinOffset = 0;   ///< join: where the second operand starts on the axis
  uint64_t size = 0;         ///< broadcast: copies along the new axis
  std::vector<int32_t> perm; ///< transpose
  std::vector<double> data;  ///< fixed values (exact in the node's type)
  std::vector<uint64_t> start, step; ///< slice: first element and step per dimension
  uint32_t window = 1, stride = 1, pad = 0; ///< pooling (last two dimensions), convolution
  uint64_t lrnSize = 0;      ///< LRN: channels summed
  float alpha = 0, beta = 0; ///< LRN
};

/// A network and its requested outputs (node indices; one may repeat).
struct Network {
  std::vector<NetNode> nodes;
  std::vector<int> outputs;

  int Input(uint32_t type, std::vector<uint64_t> dims);
  int Fixed(uint32_t type, std::vector<uint64_t> dims, std::vector<double> data);
  /// A whole view: of an input through its input view, else an identity sub-tensor.
  int View(int a);
  int Unary(uint32_t op, int a);
  int Binary(uint32_t op, int a, int b);
  /// Appends b to a along the axis.
  int Join(int a, int b, int axis);
  int Broadcast(int a, int axis, uint64_t size);
  int Reshape(int a, std::vector<uint64_t> dims);
  int Cast(int a, uint32_t type);
  int Transpose(int a, std::vector<int32_t> perm);
  /// Every step-th element from start on, `dims` of them per dimension.
  int Slice(int a, std::vector<uint64_t> start, std::vector<uint64_t> step,
            std::vector<uint64_t> dims);
  /// a [..., M, K] x b [..., K, N], leading extents equal.
  int MatMul(int a, int b);
  /// input [1, C, H, W] by filter [K, C, KH, KW], one stride and padding for both axes.
  int Convolution(int input, int filter, uint32_t stride, uint32_t pad);
  /// Square window over the last two dimensions; op a ksxtenraPoolingOp.
  int Pooling(int a, uint32_t op, uint32_t window, uint32_t stride, uint32_t pad);
  /// Across channels (dimension 1 of four).
  int Lrn(int a, uint64_t size, float alpha, float beta);

  /// One line per node ("n3 = exp(n1) f32[1x4]") and the outputs.
  std::string Describe() const;

private:
  int Add(NetNode node);
  /// A node over `a` with a's type and dimensions.
  NetNode Derived(NetOp op, int a) const;
};

uint64_t ElementCount(const std::vector<uint64_t> &dims);

/// The value of `v` as the element type holds it (f16 rounds to nearest even).
double RoundTo(uint32_t type, double v);

/// Values of every input node of a network for one run.
using InputValues = std::map<int, std::vector<double>>;

/// The reference of a network for one run: each node's elements and a bound on
/// how far the device's value of each may be from them (infinite: not checked).
class Reference {
public:
  explicit Reference(InputValues inputs) : inputs(std::move(inputs)) {}
  /// Evaluates the nodes not evaluated yet.
  void Extend(const Network &network);
  /// Forgets the nodes from `count` on.
  void Truncate(size_t count);

  std::vector<std::vector<double>> value;
  std::vector<std::vector<double>> bound;

private:
  void Evaluate(const Network &network, size_t index);
  InputValues inputs;
};

/// Builds, compiles and runs networks on one device.
class NetworkRunner {
public:
  NetworkRunner(cl_context context, cl_command_queue queue, ksxtenraContext *dnn)
      : context(context), queue(queue), dnn(dnn) {}

  /// Creates the network's graph and runs it once per input set, each time with
  /// fresh input and output buffers and a fresh binding. Output buffers are
  /// pre-filled with kUnwritten and hold kGuard elements past their end. Sets
  /// *createStatus; returns "" when every run matched, else what went wrong.
  std::string Check(const Network &network, const std::vector<InputValues> &runs,
                    int *createStatus);

  static constexpr double kUnwritten = -777.0;
  static constexpr size_t kGuard = 4;

private:
  std::string RunOnce(const Network &network, KernelGraph *graph,
                      const std::vector<ksxtenraTensor *> &records, const InputValues &inputs,
                      unsigned run);
  cl_mem Buffer(const std::vector<uint8_t> &bytes);

  cl_context context;
  cl_command_queue queue;
  ksxtenraContext *dnn;
  std::vector<cl_mem> buffers;
};

#endif // DNN_E2E_HOSTNETWORK_H
