/*
 * Keeps small tensor networks as plain node lists, works out each element in double with a bound
 * on the error the device may make, then runs the same network on the OpenCL device and compares.
 * Operands are indexes of nodes added earlier, which lets Reference evaluate, and Records create
 * library records, in one forward pass. A node's value, bound and record all sit at the node's own
 * index in parallel lists. NetworkRunner makes one graph from the records, then for each set of
 * inputs fills buffers, enqueues, reads back and describes the first output that disagrees. An
 * empty string means no failure.
 */
#include "HostNetwork.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include "graphforge.h"

namespace {

// Bound of a result this model cannot pin down. RunOnce leaves an element out of the comparison
// when its allowance comes out infinite.
constexpr double kInfinite = std::numeric_limits<double>::infinity();

// Any type other than half counts as four-byte single, here and in Encode, Decode and RoundTo
// alike, so a further type has to be added to all of them together.
uint32_t ElementSize(uint32_t type) { return type == KSXTENRA_TYPE_F16 ? 2 : 4; }

/// Half the distance between neighbouring values near 1 (the rounding unit).
double Unit(uint32_t type) { return type == KSXTENRA_TYPE_F16 ? 0x1p-11 : 0x1p-24; }

/// Relative error allowed to the device's exp, log, sqrt and tanh (the kernels are
/// built with relaxed math).
double Transcendental(uint32_t type) { return type == KSXTENRA_TYPE_F16 ? 2e-3 : 1e-5; }

// The op code indexes the table directly, so the entries must stay in the numeric order of the
// library's codes. The code is unsigned, so one comparison covers every value outside the table.
const char *UnaryName(uint32_t op) {
  static const char *const names[] = {"sign", "sigmoid", "softmax", "tanh", "relu", "neg",
                                      "abs",  "not",     "log",     "sqrt", "exp"};
  return op < sizeof(names) / sizeof(names[0]) ? names[op] : "unary?";
}

const char *BinaryName(uint32_t op) {
  static const char *const names[] = {"add", "sub", "mul", "div", "and",
                                      "or",  "xor", "max", "min", "matmul"};
  return op < sizeof(names) / sizeof(names[0]) ? names[op] : "binary?";
}

std::string DimsText(const std::vector<uint64_t> &dims) {
  std::string text;
  for (size_t d = 0; d < dims.size(); ++d)
    text += (d ? "x" : "") + std::to_string(dims[d]);
  return text.empty() ? "scalar" : text;
}

ksxtenraDescriptor Descriptor(uint32_t type, const std::vector<uint64_t> &dims) {
  // Value initialization leaves the entries past ndims zero instead of indeterminate.
  ksxtenraDescriptor desc{};
  desc.type = type;
  desc.ndims = int32_t(dims.size());
  for (size_t d = 0; d < dims.size(); ++d)
    desc.dims[d] = dims[d];
  return desc;
}

// Splits a row-major index, last dimension fastest. Index 17 in {2,3,4} gives 17 % 4 = 1 and
// leaves 4, then 4 % 3 = 1 and leaves 1, so the result is {1,1,1}. No dimension may be zero,
// because it is a divisor.
std::vector<uint64_t> Coordinates(uint64_t index, const std::vector<uint64_t> &dims) {
  std::vector<uint64_t> c(dims.size());
  for (size_t d = dims.size(); d-- > 0;) {
    c[d] = index % dims[d];
    index /= dims[d];
  }
  return c;
}

// Inverse of Coordinates: {1,1,1} in {2,3,4} gives ((1 * 3) + 1) * 4 + 1 = 17. Coordinates are not
// range-checked, so callers drop positions outside the tensor first. An empty list gives 0, the
// one element of a scalar.
uint64_t LinearIndex(const std::vector<uint64_t> &c, const std::vector<uint64_t> &dims) {
  uint64_t index = 0;
  for (size_t d = 0; d < dims.size(); ++d)
    index = index * dims[d] + c[d];
  return index;
}

// Goes from double to the target type in a single rounding, the same one RoundTo makes, so the
// bytes sent to the device equal the values the reference uses. Copying by memcpy avoids alignment
// and aliasing trouble in a byte vector.
std::vector<uint8_t> Encode(uint32_t type, const std::vector<double> &values) {
  std::vector<uint8_t> bytes(values.size() * ElementSize(type));
  for (size_t i = 0; i < values.size(); ++i) {
    if (type == KSXTENRA_TYPE_F16) {
      _Float16 h = static_cast<_Float16>(values[i]);
      std::memcpy(&bytes[i * 2], &h, 2);
    } else {
      float f = static_cast<float>(values[i]);
      std::memcpy(&bytes[i * 4], &f, 4);
    }
  }
  return bytes;
}

std::vector<double> Decode(uint32_t type, const std::vector<uint8_t> &bytes) {
  std::vector<double> values(bytes.size() / ElementSize(type));
  for (size_t i = 0; i < values.size(); ++i) {
    if (type == KSXTENRA_TYPE_F16) {
      _Float16 h;
      std::memcpy(&h, &bytes[i * 2], 2);
      values[i] = double(h);
    } else {
      float f;
      std::memcpy(&f, &bytes[i * 4], 4);
      values[i] = double(f);
    }
  }
  return values;
}

/// Value and error bound of one element.
struct Element {
  double v;
  double e;
};

// Each case widens the operand's error by how steeply the function can change, then adds the
// function's own error where the device approximates it. Rounding to the node's type is left to
// Rounded, which Evaluate applies afterwards.
Element UnaryElement(uint32_t op, uint32_t type, Element x) {
  const double t = Transcendental(type);
  switch (op) {
  case KSXTENRA_UNARY_SIGN:
    // The sign is certain only if the whole interval lies on one side of zero, or if the operand
    // is exact. With value 0.001 and error 0.002 the device may rightly answer -1, 0 or 1.
    if (x.e == 0 || std::fabs(x.v) > x.e)
      return {double((x.v > 0) - (x.v < 0)), 0};
    return {0, kInfinite};
  case KSXTENRA_UNARY_SIGMOID: {
    double s = 1 / (1 + std::exp(-x.v));
    // The sigmoid's slope is at most 1/4, reached at zero, so a quarter of the operand's error is
    // enough.
    return {s, x.e / 4 + t * s};
  }
  case KSXTENRA_UNARY_TANH: {
    double r = std::tanh(x.v);
    // The slope of tanh never exceeds 1, so the operand's error passes through undiminished as a
    // ceiling.
    return {r, x.e + t * std::fabs(r)};
  }
  case KSXTENRA_UNARY_RELU: return {std::max(0.0, x.v), x.e};
  case KSXTENRA_UNARY_NEGATE: return {-x.v, x.e};
  case KSXTENRA_UNARY_ABS: return {std::fabs(x.v), x.e};
  case KSXTENRA_UNARY_LOG: {
    if (x.v - x.e <= 0)
      return {std::log(x.v), kInfinite};
    double r = std::log(x.v);
    // The first term equals log(v) - log(v - e), the larger of the two one-sided changes. For v =
    // 1 and e = 0.5 it is 0.693, against 0.405 upwards. The + 1 keeps some allowance near v = 1,
    // where the log itself is close to zero and a purely relative error would vanish.
    return {r, -std::log1p(-x.e / x.v) + t * (std::fabs(r) + 1)};
  }
  case KSXTENRA_UNARY_SQRT: {
    double r = std::sqrt(x.v);
    if (x.v < 0)
      return {r, kInfinite};
    // Takes the full width of the interval's image, since the slope grows without limit towards
    // zero. The lower end is clamped at zero to keep it in the function's domain.
    return {r, std::sqrt(x.v + x.e) - std::sqrt(std::max(0.0, x.v - x.e)) + t * r};
  }
  case KSXTENRA_UNARY_EXP: {
    double r = std::exp(x.v);
    // r * expm1(e) is exp(v + e) - exp(v), the larger side of the interval; expm1 keeps its digits
    // when e is tiny.
    return {r, r * std::expm1(x.e) + t * r};
  }
  // Op codes without a case above, softmax among them, get an infinite bound, so their elements
  // are not compared.
  default: return {0, kInfinite};
  }
}

Element BinaryElement(uint32_t op, Element a, Element b) {
  switch (op) {
  case KSXTENRA_BINARY_ADD: return {a.v + b.v, a.e + b.e};
  case KSXTENRA_BINARY_SUB: return {a.v - b.v, a.e + b.e};
  case KSXTENRA_BINARY_MUL:
    // The product of both errors is kept because it matters once the errors are as large as the
    // values.
    return {a.v * b.v, std::fabs(a.v) * b.e + std::fabs(b.v) * a.e + a.e * b.e};
  case KSXTENRA_BINARY_DIV: {
    double r = a.v / b.v;
    if (std::fabs(b.v) <= b.e)
      return {r, kInfinite};
    // Divides by the smallest magnitude the divisor can have. For 6 within 0.1 over 2 within 0.5,
    // r = 3 and the bound is (0.1 + 3 * 0.5) / 1.5 = 1.067, exactly what 6.1 / 1.5 = 4.067 needs.
    // The test above keeps this denominator positive.
    return {r, (a.e + std::fabs(r) * b.e) / (std::fabs(b.v) - b.e)};
  }
  default: return {0, kInfinite};
  }
}

/// Adds the rounding of the node's own arithmetic to an element.
Element Rounded(uint32_t type, Element x) {
  // The reference continues from the rounded value, so later nodes start from what the type can
  // hold. The bound takes in two rounding units of the result plus the distance this rounding
  // moved it; a finite value that overflows half therefore gets an infinite bound.
  const double v = RoundTo(type, x.v);
  return {v, x.e + 2 * Unit(type) * std::fabs(v) + std::fabs(v - x.v)};
}

} // namespace

// No dimensions give 1, a scalar's single element. Any zero dimension gives 0, and Evaluate then
// never enters its element loop.
uint64_t ElementCount(const std::vector<uint64_t> &dims) {
  uint64_t count = 1;
  for (uint64_t d : dims)
    count *= d;
  return count;
}

double RoundTo(uint32_t type, double v) {
  if (type == KSXTENRA_TYPE_F16)
    return double(static_cast<_Float16>(v));
  return double(static_cast<float>(v));
}

//===----------------------------------------------------------------------===//
// Network
//===----------------------------------------------------------------------===//

int Network::Add(NetNode node) {
  // The returned index is the node's permanent name: operands, outputs, reference values and
  // device records all refer to it.
  nodes.push_back(std::move(node));
  return int(nodes.size() - 1);
}

int Network::Input(uint32_t type, std::vector<uint64_t> dims) {
  NetNode node;
  node.op = NetOp::Input;
  node.type = type;
  node.dims = std::move(dims);
  return Add(node);
}

// The data must hold one value per element of dims, since Evaluate reads it by element index
// without a check. Rounding it here makes the stored values, the printed ones and those sent to
// the device agree.
int Network::Fixed(uint32_t type, std::vector<uint64_t> dims, std::vector<double> data) {
  NetNode node;
  node.op = NetOp::Fixed;
  node.type = type;
  node.dims = std::move(dims);
  for (double &v : data)
    v = RoundTo(type, v);
  node.data = std::move(data);
  return Add(node);
}

// Starts a node with the type and shape of its first operand; callers then change what differs. It
// returns a copy rather than a reference into the list, because Add may reallocate the list.
NetNode Network::Derived(NetOp op, int a) const {
  NetNode node;
  node.op = op;
  node.type = nodes[a].type;
  node.dims = nodes[a].dims;
  node.a = a;
  return node;
}

int Network::View(int a) { return Add(Derived(NetOp::View, a)); }

int Network::Unary(uint32_t op, int a) {
  NetNode node = Derived(NetOp::Unary, a);
  node.code = op;
  return Add(node);
}

int Network::Binary(uint32_t op, int a, int b) {
  NetNode node = Derived(NetOp::Binary, a);
  node.b = b;
  node.code = op;
  return Add(node);
}

// The second operand starts where the first one ends along the axis: joining extents 3 and 5 gives
// 8 with joinOffset 3. The other dimensions are taken from the first operand and must match in the
// second.
int Network::Join(int a, int b, int axis) {
  NetNode node = Derived(NetOp::Join, a);
  node.dims[axis] += nodes[b].dims[axis];
  node.b = b;
  node.axis = axis;
  node.joinOffset = nodes[a].dims[axis];
  return Add(node);
}

// Inserts a new dimension before position axis instead of stretching an existing one, so the rank
// grows by one: {3,4} at axis 1 with size 5 becomes {3,5,4}.
int Network::Broadcast(int a, int axis, uint64_t size) {
  NetNode node = Derived(NetOp::Broadcast, a);
  node.dims.insert(node.dims.begin() + axis, size);
  node.axis = axis;
  node.size = size;
  return Add(node);
}

int Network::Reshape(int a, std::vector<uint64_t> dims) {
  NetNode node = Derived(NetOp::Reshape, a);
  node.dims = std::move(dims);
  return Add(node);
}

int Network::Cast(int a, uint32_t type) {
  NetNode node = Derived(NetOp::Cast, a);
  node.type = type;
  return Add(node);
}

// perm[d] names the operand dimension that becomes dimension d of the result: {2,3,4} with perm
// {2,0,1} becomes {4,2,3}.
int Network::Transpose(int a, std::vector<int32_t> perm) {
  NetNode node = Derived(NetOp::Transpose, a);
  for (size_t d = 0; d < perm.size(); ++d)
    node.dims[d] = nodes[a].dims[perm[d]];
  node.perm = std::move(perm);
  return Add(node);
}

// dims is the shape of the result, given by the caller rather than derived. It must agree with
// start and step so that the last element picked still lies inside the operand.
int Network::Slice(int a, std::vector<uint64_t> start, std::vector<uint64_t> step,
                   std::vector<uint64_t> dims) {
  NetNode node = Derived(NetOp::Slice, a);
  node.dims = std::move(dims);
  node.start = std::move(start);
  node.step = std::move(step);
  return Add(node);
}

// Keeps the first operand's leading dimensions and rows and takes the columns of the second.
// Leading batch dimensions must be equal, as Evaluate uses the same batch coordinates for both.
int Network::MatMul(int a, int b) {
  NetNode node = Derived(NetOp::MatMul, a);
  node.dims.back() = nodes[b].dims.back();
  node.b = b;
  node.code = KSXTENRA_BINARY_MATMUL;
  return Add(node);
}

int Network::Convolution(int input, int filter, uint32_t stride, uint32_t pad) {
  NetNode node = Derived(NetOp::Convolution, input);
  const std::vector<uint64_t> &in = nodes[input].dims, &f = nodes[filter].dims;
  // Side 14 with pad 1, filter 3 and stride 2 gives (14 + 2 - 3) / 2 + 1 = 7. The arithmetic is
  // unsigned, so the padded side must be at least as long as the filter or the difference wraps.
  // The references to the operands' dims are last used here, before Add can move the nodes.
  node.dims = {in[0], f[0], (in[2] + 2 * pad - f[2]) / stride + 1,
               (in[3] + 2 * pad - f[3]) / stride + 1};
  node.b = filter;
  node.stride = stride;
  node.pad = pad;
  return Add(node);
}

int Network::Pooling(int a, uint32_t op, uint32_t window, uint32_t stride, uint32_t pad) {
  NetNode node = Derived(NetOp::Pooling, a);
  // A partial max keeps a last window that runs past the padded edge.
  const uint64_t extra = op == KSXTENRA_POOLING_MAX_PARTIAL ? stride - 1 : 0;
  // Only the last two dimensions shrink. Side 6, window 3, stride 2 and no pad gives 3 / 2 + 1 =
  // 2; with the extra stride - 1 it is 4 / 2 + 1 = 3, the third window starting at 4 and hanging
  // over by one.
  for (size_t d = node.dims.size() - 2; d < node.dims.size(); ++d)
    node.dims[d] = (node.dims[d] + 2 * pad + extra - window) / stride + 1;
  node.code = op;
  node.window = window;
  node.stride = stride;
  node.pad = pad;
  return Add(node);
}

int Network::Lrn(int a, uint64_t size, float alpha, float beta) {
  NetNode node = Derived(NetOp::Lrn, a);
  node.lrnSize = size;
  node.alpha = alpha;
  node.beta = beta;
  return Add(node);
}

// The n-numbers are node indexes, the same ones the failure texts of Build and RunOnce use, so a
// report can be read against this listing.
std::string Network::Describe() const {
  std::ostringstream text;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const NetNode &n = nodes[i];
    text << "  n" << i << " = ";
    switch (n.op) {
    case NetOp::Input: text << "input"; break;
    case NetOp::Fixed:
      text << "fixed{";
      for (size_t k = 0; k < n.data.size(); ++k)
        text << (k ? " " : "") << n.data[k];
      text << "}";
      break;
    case NetOp::View: text << "view(n" << n.a << ")"; break;
    case NetOp::Unary: text << UnaryName(n.code) << "(n" << n.a << ")"; break;
    case NetOp::Binary: text << BinaryName(n.code) << "(n" << n.a << ", n" << n.b << ")"; break;
    case NetOp::Join: text << "join(n" << n.a << ", n" << n.b << ", axis " << n.axis << ")"; break;
    case NetOp::Broadcast:
      text << "broadcast(n" << n.a << ", axis " << n.axis << ", " << n.size << ")";
      break;
    case NetOp::Reshape: text << "reshape(n" << n.a << ")"; break;
    case NetOp::Cast: text << "cast(n" << n.a << ")"; break;
    case NetOp::Transpose:
      text << "transpose(n" << n.a << ", {";
      for (size_t k = 0; k < n.perm.size(); ++k)
        text << (k ? "," : "") << n.perm[k];
      text << "})";
      break;
    case NetOp::Slice:
      text << "slice(n" << n.a << ", from " << DimsText(n.start) << " step " << DimsText(n.step)
           << ")";
      break;
    case NetOp::MatMul: text << "matmul(n" << n.a << ", n" << n.b << ")"; break;
    case NetOp::Convolution:
      text << "convolution(n" << n.a << ", filter n" << n.b << ", stride " << n.stride
           << ", pad " << n.pad << ")";
      break;
    case NetOp::Pooling:
      text << "pooling" << n.code << "(n" << n.a << ", window " << n.window << ", stride "
           << n.stride << ", pad " << n.pad << ")";
      break;
    case NetOp::Lrn:
      text << "lrn(n" << n.a << ", size " << n.lrnSize << ", alpha " << n.alpha << ", beta "
           << n.beta << ")";
      break;
    }
    text << " " << (n.type == KSXTENRA_TYPE_F16 ? "f16" : "f32") << "[" << DimsText(n.dims)
         << "]\n";
  }
  text << "  outputs:";
  for (int o : outputs)
    text << " n" << o;
  text << "\n";
  return text.str();
}

//===----------------------------------------------------------------------===//
// Reference
//===----------------------------------------------------------------------===//

void Reference::Extend(const Network &network) {
  // Evaluates only the nodes that have no value yet, so a network can grow and be extended again
  // without repeating earlier work. Existing values are not refreshed if their nodes were changed.
  for (size_t i = value.size(); i < network.nodes.size(); ++i)
    Evaluate(network, i);
}

// Drops results from the end so that replaced nodes are evaluated anew by the next Extend. Both
// lists must keep the same length, because Extend takes its starting point from value alone.
void Reference::Truncate(size_t count) {
  value.resize(std::min(count, value.size()));
  bound.resize(value.size());
}

namespace {

/// Bound of a sum of products computed in the node's type: the operands' own
/// bounds carried through, plus the rounding of `count` accumulations.
struct DotSum {
  // terms adds up magnitudes, so cancellation does not hide rounding: 1000 - 1000 leaves v = 0 but
  // terms = 2000. In half, with count 2, the rounding allowance is then 4 * 2 * 2^-11 * 2000 =
  // 7.8.
  double v = 0, e = 0, terms = 0;
  void Add(Element a, Element b) {
    v += a.v * b.v;
    terms += std::fabs(a.v * b.v);
    e += std::fabs(a.v) * b.e + std::fabs(b.v) * a.e + a.e * b.e;
  }
  Element Result(uint32_t type, uint64_t count, double extra = 0) const {
    return {v, e + double(count + 2 + extra) * 2 * Unit(type) * terms};
  }
};

} // namespace

void Reference::Evaluate(const Network &network, size_t index) {
  const NetNode &n = network.nodes[index];
  const uint64_t count = ElementCount(n.dims);
  std::vector<double> v(count, 0), e(count, 0);
  // Reads results already stored, so an operand must have a lower index than the node being
  // evaluated.
  auto operand = [&](int which, uint64_t k) -> Element {
    return {value[which][k], bound[which][k]};
  };
  for (uint64_t k = 0; k < count; ++k) {
    Element r{0, 0};
    switch (n.op) {
    case NetOp::Input: {
      // A missing input, or elements past the end of a short one, read as zero. RunOnce fills the
      // device buffer from these same values, so both sides see the same padding and rounding, and
      // inputs start with no error.
      auto found = inputs.find(int(index));
      r.v = found != inputs.end() && k < found->second.size() ? RoundTo(n.type, found->second[k])
                                                               : 0;
      break;
    }
    case NetOp::Fixed: r.v = n.data[k]; break;
    case NetOp::View:
    case NetOp::Reshape: r = operand(n.a, k); break;
    case NetOp::Cast: r = Rounded(n.type, operand(n.a, k)); break;
    case NetOp::Unary: r = Rounded(n.type, UnaryElement(n.code, n.type, operand(n.a, k))); break;
    case NetOp::Binary:
      r = Rounded(n.type, BinaryElement(n.code, operand(n.a, k), operand(n.b, k)));
      break;
    case NetOp::Join: {
      std::vector<uint64_t> c = Coordinates(k, n.dims);
      const std::vector<uint64_t> &first = network.nodes[n.a].dims;
      // Positions before the first operand's extent belong to it; the rest are shifted back to
      // count from the second operand's start.
      if (c[n.axis] < first[n.axis]) {
        r = operand(n.a, LinearIndex(c, first));
      } else {
        c[n.axis] -= first[n.axis];
        r = operand(n.b, LinearIndex(c, network.nodes[n.b].dims));
      }
      break;
    }
    case NetOp::Broadcast: {
      std::vector<uint64_t> c = Coordinates(k, n.dims);
      // Dropping the inserted coordinate makes all positions along it read the same operand
      // element.
      c.erase(c.begin() + n.axis);
      r = operand(n.a, LinearIndex(c, network.nodes[n.a].dims));
      break;
    }
    case NetOp::Transpose: {
      std::vector<uint64_t> c = Coordinates(k, n.dims);
      std::vector<uint64_t> from(c.size());
      // Runs the permutation backwards, from result to operand. With perm {2,0,1}, result position
      // {3,1,2} reads operand position {1,2,3}.
      for (size_t d = 0; d < c.size(); ++d)
        from[n.perm[d]] = c[d];
      r = operand(n.a, LinearIndex(from, network.nodes[n.a].dims));
      break;
    }
    case NetOp::Slice: {
      std::vector<uint64_t> c = Coordinates(k, n.dims);
      for (size_t d = 0; d < c.size(); ++d)
        c[d] = n.start[d] + n.step[d] * c[d];
      r = operand(n.a, LinearIndex(c, network.nodes[n.a].dims));
      break;
    }
    case NetOp::MatMul: {
      const std::vector<uint64_t> &ad = network.nodes[n.a].dims, &bd = network.nodes[n.b].dims;
      std::vector<uint64_t> c = Coordinates(k, n.dims);
      const size_t nd = c.size();
      const uint64_t inner = ad[nd - 1], j = c[nd - 1];
      DotSum sum;
      for (uint64_t t = 0; t < inner; ++t) {
        // Both start as copies of the result's position, which supplies the shared batch
        // coordinates and the first operand's row; only the summed index and the column are
        // replaced.
        std::vector<uint64_t> ca = c, cb = c;
        ca[nd - 1] = t;
        cb[nd - 2] = t;
        cb[nd - 1] = j;
        sum.Add(operand(n.a, LinearIndex(ca, ad)), operand(n.b, LinearIndex(cb, bd)));
      }
      r = Rounded(n.type, sum.Result(n.type, inner));
      break;
    }
    case NetOp::Convolution: {
      const std::vector<uint64_t> &in = network.nodes[n.a].dims, &f = network.nodes[n.b].dims;
      const std::vector<uint64_t> c = Coordinates(k, n.dims); // {image, filter, y, x}
      DotSum sum;
      for (uint64_t ch = 0; ch < f[1]; ++ch)
        for (uint64_t ky = 0; ky < f[2]; ++ky)
          for (uint64_t kx = 0; kx < f[3]; ++kx) {
            // Signed arithmetic is needed because padding puts positions below zero: y = 0, ky = 0
            // and pad 1 gives -1. Such positions count as zeros, so skipping them leaves the sum
            // right.
            const int64_t y = int64_t(c[2] * n.stride + ky) - int64_t(n.pad);
            const int64_t x = int64_t(c[3] * n.stride + kx) - int64_t(n.pad);
            if (y < 0 || x < 0 || y >= int64_t(in[2]) || x >= int64_t(in[3]))
              continue;
            sum.Add(operand(n.a, LinearIndex({c[0], ch, uint64_t(y), uint64_t(x)}, in)),
                    operand(n.b, LinearIndex({c[1], ch, ky, kx}, f)));
          }
      // The transformed forms (Winograd, FFT) round their transforms too.
      r = Rounded(n.type, sum.Result(n.type, f[1] * f[2] * f[3], 32));
      break;
    }
    case NetOp::Pooling: {
      const std::vector<uint64_t> &in = network.nodes[n.a].dims;
      std::vector<uint64_t> c = Coordinates(k, n.dims);
      const size_t nd = c.size();
      const uint64_t oy = c[nd - 2], ox = c[nd - 1];
      const bool average = n.code == KSXTENRA_POOLING_AVERAGE;
      const bool minimum = n.code == KSXTENRA_POOLING_MIN;
      bool any = false;
      Element acc{0, 0};
      for (uint32_t wy = 0; wy < n.window; ++wy)
        for (uint32_t wx = 0; wx < n.window; ++wx) {
          const int64_t y = int64_t(oy * n.stride + wy) - int64_t(n.pad);
          const int64_t x = int64_t(ox * n.stride + wx) - int64_t(n.pad);
          if (y < 0 || x < 0 || y >= int64_t(in[nd - 2]) || x >= int64_t(in[nd - 1]))
            continue;
          c[nd - 2] = uint64_t(y);
          c[nd - 1] = uint64_t(x);
          const Element e = operand(n.a, LinearIndex(c, in));
          // An average collects the rounding of each addition. A max or min keeps the largest
          // error of all elements seen, not just the winner's, since a near rival may win on the
          // device.
          if (average)
            acc = {acc.v + e.v, acc.e + e.e + 2 * Unit(n.type) * std::fabs(acc.v + e.v)};
          else if (!any || (minimum ? e.v < acc.v : e.v > acc.v))
            acc = {e.v, std::max(acc.e, e.e)};
          else
            acc.e = std::max(acc.e, e.e);
          any = true;
        }
      // Divides by the whole window, padding included: a 2x2 window with one real element of 4
      // gives 1. A window that meets no real element falls to the infinite bound below.
      if (average) {
        const double area = double(n.window) * n.window;
        acc = {acc.v / area, acc.e / area};
      }
      // Within the bounds, another element of the window may be the extreme.
      r = any ? Rounded(n.type, acc) : Element{0, kInfinite};
      break;
    }
    case NetOp::Lrn: {
      const std::vector<uint64_t> &in = n.dims;
      std::vector<uint64_t> c = Coordinates(k, in);
      const int64_t channel = int64_t(c[1]), size = int64_t(n.lrnSize);
      // An even size reaches one channel further up than down: size 4 at channel 5 covers 4 to 7,
      // while size 5 covers 3 to 7. Near the ends the range is cut, but the scale still divides by
      // the full size.
      const int64_t low = std::max<int64_t>(0, channel - (size - 1) / 2);
      const int64_t high = std::min<int64_t>(int64_t(in[1]) - 1, channel + size / 2);
      double squares = 0, squaresError = 0;
      for (int64_t ch = low; ch <= high; ++ch) {
        c[1] = uint64_t(ch);
        const Element e = operand(n.a, LinearIndex(c, in));
        squares += e.v * e.v;
        squaresError += 2 * std::fabs(e.v) * e.e + e.e * e.e;
      }
      // Read by k, not by c, whose channel coordinate the loop above has moved.
      const Element x = operand(n.a, k);
      // The division is done in single precision before widening, so the reference uses the
      // rounded scale rather than a more exact one.
      const double scale = double(float(n.alpha / float(n.lrnSize)));
      const double base = 1 + scale * squares;
      const double value = x.v / std::pow(base, double(n.beta));
      const double t = Transcendental(n.type);
      // Carries the operand's error and that of the squares through the power, leaving out
      // division by a further power of base, which only loosens the bound while base is at least
      // 1. The last two terms cover the device's power function and its sum of squares.
      const double error = x.e / std::pow(base, double(n.beta)) +
                           std::fabs(x.v) * double(n.beta) * scale * squaresError +
                           4 * t * std::fabs(value) +
                           double(size + 2) * 2 * Unit(n.type) * std::fabs(value);
      r = Rounded(n.type, {value, error});
      break;
    }
    }
    v[k] = r.v;
    e[k] = r.e;
  }
  // Pushed only after all elements are done, so the lists never hold a half-evaluated node and the
  // new entry lands at index.
  value.push_back(std::move(v));
  bound.push_back(std::move(e));
}

//===----------------------------------------------------------------------===//
// Device runs
//===----------------------------------------------------------------------===//

namespace {

/// The tensor records of a network, destroyed with the object.
class Records {
public:
  // Goes backwards so that a record is destroyed before the operands it was built from. Null
  // entries come from a creation that failed, and inputs need their own destroy call.
  ~Records() {
    for (size_t i = records.size(); i-- > 0;) {
      if (!records[i])
        continue;
      if (isInput[i])
        ksxtenraInputDestroy(records[i]);
      else
        ksxtenraTensorDestroy(records[i]);
    }
  }

  /// "" when every record was created.
  std::string Build(const Network &network) {
    for (size_t i = 0; i < network.nodes.size(); ++i) {
      const NetNode &n = network.nodes[i];
      ksxtenraDescriptor desc = Descriptor(n.type, n.dims);
      // A negative operand index means the node has no such operand.
      ksxtenraTensor *a = n.a >= 0 ? records[n.a] : nullptr;
      ksxtenraTensor *b = n.b >= 0 ? records[n.b] : nullptr;
      ksxtenraTensor *record = nullptr;
      int status = -1;
      switch (n.op) {
      case NetOp::Input: record = ksxtenraInputCreate(&desc, &status); break;
      case NetOp::Fixed:
        // The vector stays in fixedData because the library is given a pointer to its bytes.
        // Growing the outer list moves the inner vectors without moving their storage, so earlier
        // pointers stay valid.
        fixedData.push_back(Encode(n.type, n.data));
        record = ksxtenraFixedTensorCreate(&desc, fixedData.back().size(),
                                           fixedData.back().data(), &status);
        break;
      case NetOp::View:
        if (network.nodes[n.a].op == NetOp::Input) {
          record = ksxtenraTensorFromInput(a, &status);
        } else {
          // A view of anything but an input is a slice of the whole tensor. The end is inclusive,
          // so {3,4} gives end {2,3}.
          std::vector<uint64_t> start(n.dims.size(), 0), end(n.dims), step(n.dims.size(), 1);
          for (uint64_t &d : end)
            --d;
          record = ksxtenraSubTensor(a, start.data(), end.data(), step.data(), &status);
        }
        break;
      case NetOp::Unary: record = ksxtenraNodeAddUnary(a, n.code, &status); break;
      case NetOp::Binary: record = ksxtenraNodeAddBinary(a, b, n.code, &status); break;
      case NetOp::Join: record = ksxtenraJoinTensor(a, b, n.axis, n.joinOffset, 0, &status); break;
      case NetOp::Broadcast: record = ksxtenraTensorBroadcast(a, n.axis, n.size, &status); break;
      case NetOp::Reshape: record = ksxtenraTensorReshape(a, &desc, &status); break;
      case NetOp::Cast: record = ksxtenraTensorCast(a, n.type, &status); break;
      case NetOp::Transpose: record = ksxtenraTensorTranspose(a, n.perm.data(), &status); break;
      case NetOp::Slice: {
        // The library takes the last picked position, not a count: start 1, step 3 and 4 elements
        // end at 1 + 3 * 3 = 10. A zero dimension would wrap the unsigned subtraction.
        std::vector<uint64_t> end(n.dims.size());
        for (size_t d = 0; d < end.size(); ++d)
          end[d] = n.start[d] + n.step[d] * (n.dims[d] - 1);
        record = ksxtenraSubTensor(a, n.start.data(), end.data(), n.step.data(), &status);
        break;
      }
      case NetOp::MatMul: record = ksxtenraNodeAddBinary(a, b, n.code, &status); break;
      case NetOp::Convolution: {
        const uint32_t stride[2] = {n.stride, n.stride}, pad[2] = {n.pad, n.pad};
        record = ksxtenraNodeAddConvolution2d(a, b, stride, pad, &status);
        break;
      }
      case NetOp::Pooling: {
        const size_t nd = n.dims.size();
        // The library wants one entry per dimension; 1, 1 and 0 leave the leading dimensions
        // unpooled.
        std::vector<uint32_t> window(nd, 1), stride(nd, 1), pad(nd, 0);
        window[nd - 2] = window[nd - 1] = n.window;
        stride[nd - 2] = stride[nd - 1] = n.stride;
        pad[nd - 2] = pad[nd - 1] = n.pad;
        record = ksxtenraNodeAddPooling(a, window.data(), stride.data(), pad.data(), n.code,
                                        &status);
        break;
      }
      case NetOp::Lrn:
        record = ksxtenraNodeAddLRN(a, KSXTENRA_LRN_ACROSS, n.lrnSize, n.alpha, n.beta, &status);
        break;
      }
      // Stored before the check, so a record returned along with an error status is still
      // destroyed.
      records.push_back(record);
      isInput.push_back(n.op == NetOp::Input);
      if (!record || status != 0)
        return "creating the record of n" + std::to_string(i) + " gave " + std::to_string(status);
    }
    return "";
  }

  std::vector<ksxtenraTensor *> records;

private:
  std::vector<bool> isInput;
  std::vector<std::vector<uint8_t>> fixedData; // must outlive graph creation
};

} // namespace

// The buffer gets its own copy of the bytes, so callers may pass a temporary. It is also listed in
// buffers, which RunOnce releases at its end; callers must not release it themselves. Null means
// the creation failed.
cl_mem NetworkRunner::Buffer(const std::vector<uint8_t> &bytes) {
  cl_int status = CL_SUCCESS;
  cl_mem buffer = clCreateBuffer(context, CL_MEM_COPY_HOST_PTR, bytes.size(),
                                 const_cast<uint8_t *>(bytes.data()), &status);
  if (buffer)
    buffers.push_back(buffer);
  return buffer;
}

// The caller has to look at both results. When the library refuses the network, this returns an
// empty string and leaves the reason in *createStatus; a non-empty string is a real failure.
std::string NetworkRunner::Check(const Network &network, const std::vector<InputValues> &runs,
                                 int *createStatus) {
  // Declared before the graph is made, so the records and the fixed data they point to last until
  // after the graph is destroyed, and early returns clean them up too.
  Records records;
  std::string failure = records.Build(network);
  *createStatus = CL_SUCCESS;
  if (!failure.empty())
    return failure;

  std::vector<ksxtenraTensor *> outputs;
  for (int o : network.outputs)
    outputs.push_back(records.records[o]);
  int status = -1;
  KernelGraph *graph =
      ksxtenraGraphCreate(dnn, uint32_t(outputs.size()), outputs.data(), &status);
  *createStatus = status;
  if (!graph)
    return status != CL_SUCCESS ? "" : "no graph, yet status 0";
  if (status != CL_SUCCESS)
    failure = "a graph, yet status " + std::to_string(status);
  // A status that contradicts the graph skips the runs but still reaches the destroy call below.
  // The first run that fails ends the loop.
  for (unsigned r = 0; r < runs.size() && failure.empty(); ++r)
    failure = RunOnce(network, graph, records.records, runs[r], r);
  ksxtenraGraphDestroy(graph);
  return failure;
}

std::string NetworkRunner::RunOnce(const Network &network, KernelGraph *graph,
                                   const std::vector<ksxtenraTensor *> &records,
                                   const InputValues &inputs, unsigned run) {
  Reference reference(inputs);
  reference.Extend(network);

  int status = -1;
  ksxtenraBindingDescriptor *binding = ksxtenraBindingDescriptorCreate(&status);
  std::string failure;
  for (size_t i = 0; i < network.nodes.size() && failure.empty(); ++i) {
    const NetNode &n = network.nodes[i];
    if (n.op != NetOp::Input)
      continue;
    // Encodes the reference's own input values, not the caller's raw ones, so both sides compute
    // from identical numbers.
    cl_mem buffer = Buffer(Encode(n.type, reference.value[i]));
    if (!buffer || ksxtenraBindingAdd(binding, records[i], buffer) != 0)
      failure = "binding n" + std::to_string(i) + " failed";
  }

  std::vector<cl_mem> outs;
  for (size_t k = 0; k < network.outputs.size() && failure.empty(); ++k) {
    const NetNode &n = network.nodes[network.outputs[k]];
    // The guard elements past the end show whether the kernels write too far. They are later
    // compared for equality, so kUnwritten must survive the trip through half and single
    // unchanged. Outputs are created in the order of network.outputs, the order the graph was
    // given.
    std::vector<double> fill(ElementCount(n.dims) + kGuard, kUnwritten);
    outs.push_back(Buffer(Encode(n.type, fill)));
    if (!outs.back())
      failure = "no output buffer";
  }

  cl_event done = nullptr;
  if (failure.empty()) {
    status = ksxtenraGraphEnqueue(queue, graph, binding, outs.data(), nullptr, &done);
    if (status != CL_SUCCESS)
      failure = "enqueue gave " + std::to_string(status);
    else if (!done || clWaitForEvents(1, &done) != CL_SUCCESS)
      failure = "the completion event failed";
  }
  // The event is released even when the wait failed or the enqueue reported an error after setting
  // it.
  if (done)
    clReleaseEvent(done);

  for (size_t k = 0; k < outs.size() && failure.empty(); ++k) {
    const int node = network.outputs[k];
    const NetNode &n = network.nodes[node];
    const uint64_t count = ElementCount(n.dims);
    std::vector<uint8_t> bytes((count + kGuard) * ElementSize(n.type));
    if (clEnqueueReadBuffer(queue, outs[k], CL_TRUE, 0, bytes.size(), bytes.data(), 0, nullptr,
                            nullptr) != CL_SUCCESS) {
      failure = "reading output " + std::to_string(k) + " failed";
      break;
    }
    std::vector<double> got = Decode(n.type, bytes);
    std::ostringstream text;
    for (uint64_t i = 0; i < got.size(); ++i) {
      if (i >= count) {
        if (got[i] != kUnwritten)
          text << "    guard " << i - count << " overwritten: " << got[i] << "\n";
        continue;
      }
      const double expected = reference.value[node][i];
      // The factor 1.5 leaves slack on the modelled bound, the relative part covers a few more
      // roundings, and the constant keeps results near zero from needing an exact match. For an
      // exact half result of 2 this allows 4 * 2^-11 * 2 + 1e-7, about 0.0039.
      const double allowed = 1.5 * reference.bound[node][i] +
                             4 * Unit(n.type) * std::fabs(expected) + 1e-7;
      // Written as a negated <= so that a NaN from the device is reported; a plain > would be
      // false for NaN and let it pass.
      if (!(std::fabs(got[i] - expected) <= allowed) && !std::isinf(allowed))
        text << "    element " << i << ": " << got[i] << ", expected " << expected << " (within "
             << allowed << ")\n";
    }
    if (!text.str().empty()) {
      std::ostringstream all;
      all << "run " << run << ", output " << k << " (n" << node << "):\n" << text.str();
      // Prints the full output next to the reference, since the pattern of wrong elements often
      // tells more than the single mismatches.
      for (uint64_t i = 0; i < count; ++i)
        all << (i ? " " : "    got ") << got[i];
      all << "\n";
      for (uint64_t i = 0; i < count; ++i)
        all << (i ? " " : "    expected ") << reference.value[node][i];
      failure = all.str() + "\n";
    }
  }

  clFinish(queue); // an enqueue that failed half-way may have left work behind
  ksxtenraBindingDescriptorDestroy(binding);
  // Releasing comes after clFinish so no command still uses the buffers. The list is a member
  // shared by all runs and must be emptied, or the next run would release these handles again.
  for (cl_mem buffer : buffers)
    clReleaseMemObject(buffer);
  buffers.clear();
  return failure;
}
