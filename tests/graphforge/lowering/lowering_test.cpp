// Lowering of tensor records: kinds, layouts, parameters, memoisation, the
// choice between the convolution forms, and the records lowering refuses.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/LLVMContext.h>

#include "codegen/DataTypeConstants.h"
#include "folding/Folding.h"
#include "lowering/Lowering.h"
#include "model/UopNode.h"
#include "tensor_records.h"
#include "lowering/ConvolutionSizes.h"
#include "lowering/FftTables.h"

namespace {

constexpr uint32_t F32 = KSXTENRA_TYPE_F32;

// Reads just the dimensions in use, so the result can be compared with a literal list without
// trailing zeros.
std::vector<uint64_t> Sizes(const UopNode *node) {
  std::vector<uint64_t> sizes;
  for (int i = 0; i < node->layout.ndims; ++i)
    sizes.push_back(node->layout.dims[i].size);
  return sizes;
}

using V = std::vector<uint64_t>;

// The state lives as long as one test, so successive Lower calls share its memo. The arena is
// declared before the state, which is built from it, and is therefore destroyed after it.
class LoweringTest : public ::testing::Test {
protected:
  UopNode *Lower(const ksxtenraTensor *record) {
    // An arbitrary marker that shows whether LowerTensor wrote the status. On failure the test can
    // read the code that replaced it.
    status = 12345;
    UopNode *node = LowerTensor(record, state, &status);
    if (node) {
      EXPECT_EQ(status, 12345) << "success leaves the status alone";
    }
    return node;
  }

  TensorRecords t;
  UopArena arena;
  LoweringState state{arena};
  int status = 0;
  // Values for eight 3x3 filters over three channels, kept in the fixture so that they outlive the
  // records and nodes that may point to them.
  std::vector<float> filter3x3 = std::vector<float>(8 * 3 * 3 * 3, 0.5f);
};

TEST(UopRecords, LayoutTablesNamesAndPredicates) {
  ksxtenraDescriptor desc = TensorRecords::Desc(F32, {2, 3, 4});
  TensorLayout layout = MakeLayout(&desc);
  EXPECT_EQ(layout.ndims, 3);
  EXPECT_EQ(layout.headerWord, 16u);
  // Strides count elements, not bytes: one step in the first dimension of 2 x 3 x 4 skips 3 * 4 =
  // 12 elements.
  EXPECT_EQ(layout.dims[0].stride, 12u);
  EXPECT_EQ(layout.dims[1].stride, 4u);
  EXPECT_EQ(layout.dims[2].stride, 1u);
  EXPECT_EQ(layout.dims[3].size, 0u);
  UopArena arena;
  UopNode *node = arena.NewNode();
  node->layout = layout;
  // 24 elements of 4 bytes. With the unknown type 10 set below, the size becomes 0 instead of a
  // guess.
  EXPECT_EQ(node->ByteSize(), 96u);
  node->layout.type = 10;
  EXPECT_EQ(node->ByteSize(), 0u);

  // A 0-dimensional tensor is laid out as one element.
  ksxtenraDescriptor scalar = TensorRecords::Desc(KSXTENRA_TYPE_I16, {});
  TensorLayout one = MakeLayout(&scalar);
  EXPECT_EQ(one.ndims, 1);
  // A scalar still needs room for one value, so its layout has one dimension of size 1 and stride
  // 1 rather than none.
  EXPECT_EQ(one.dims[0].size * one.dims[0].stride, 1u);

  // The last two extents are replaced and the strides computed afresh: 8 x 3 x 3 x 3 becomes 8 x 3
  // x 7 x 7, with strides 7 * 7 = 49 and 3 * 49 = 147.
  TensorLayout reshaped = ReshapeLayout(MakeLayout(F32, {8, 3, 3, 3}), 7, 7);
  EXPECT_EQ(reshaped.dims[1].stride, 49u);
  EXPECT_EQ(reshaped.dims[0].stride, 147u);

  // Both tables are indexed by the type number. Entry 10 lies one past the last type and expects
  // size 0 and a null name; EXPECT_STREQ treats two null pointers as equal.
  const uint32_t sizes[] = {1, 1, 2, 2, 4, 4, 2, 4, 4, 8, 0};
  const char *names[] = {"i8", "u8", "i16", "u16", "i32", "u32", "f16", "f32", "cmplx_f16",
                         "cmplx_f32", nullptr};
  for (int type = 0; type <= 10; ++type) {
    EXPECT_EQ(DataTypeSize(type), sizes[type]);
    EXPECT_STREQ(DataTypeName(type), names[type]);
  }
  // The last valid number and the one after it are checked as a pair, which catches a name table
  // that is a row short or reads past its end.
  EXPECT_STREQ(UnaryOpName(11), "reverse");
  EXPECT_EQ(UnaryOpName(12), nullptr);
  EXPECT_STREQ(BinaryOpName(9), "matmul");
  EXPECT_EQ(BinaryOpName(10), nullptr);

  node->kind = UOP_POOLING;
  // The name of a pooling node comes from its operation and not from the kind alone, so an
  // operation without a name gives null.
  node->params.pooling.op = 1;
  EXPECT_EQ(node->KindName(), nullptr);
  node->params.pooling.op = 2;
  EXPECT_STREQ(node->KindName(), "avg-pooling");
  node->kind = UOP_OTHER;
  EXPECT_EQ(node->KindName(), nullptr);
  node->kind = UOP_WINOGRAD_VTRANSFORM;
  EXPECT_STREQ(node->KindName(), "winograd_vtransform");
}

TEST(UopRecords, ConstantsOfEachDataType) {
  llvm::LLVMContext context;
  context.setOpaquePointers(false);
  for (int32_t type : {DT_I8, DT_U8, DT_I16, DT_U16, DT_I32, DT_U32}) {
    auto *c = llvm::dyn_cast_or_null<llvm::ConstantInt>(ConstantForDataType(context, type, -2.75f));
    ASSERT_NE(c, nullptr) << type;
    EXPECT_EQ(c->getType()->getIntegerBitWidth(), DataTypeSize(type) * 8);
    // Sign extension makes one expectation fit signed and unsigned types: -2 stored in u8 has the
    // bits of 254, which read back as -2.
    EXPECT_EQ(c->getSExtValue(), -2) << "toward zero";
  }
  auto *h = llvm::dyn_cast_or_null<llvm::ConstantFP>(ConstantForDataType(context, DT_F16, 1.5f));
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(h->getType()->isHalfTy());
  // 1.5 is exact in half precision, so the comparison needs no tolerance.
  EXPECT_EQ(h->getValueAPF().convertToFloat(), 1.5f);
  auto *f = llvm::dyn_cast_or_null<llvm::ConstantFP>(ConstantForDataType(context, DT_F32, 0.1f));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->getValueAPF().convertToFloat(), 0.1f);
  for (int32_t type : {DT_CMPLX_F16, DT_CMPLX_F32}) {
    llvm::Constant *v = ConstantForDataType(context, type, 2.0f);
    ASSERT_NE(v, nullptr);
    auto *vt = llvm::dyn_cast<llvm::FixedVectorType>(v->getType());
    ASSERT_NE(vt, nullptr);
    // A complex constant is a vector of two floats, and both lanes receive the value: 2.0 gives
    // (2, 2), not (2, 0).
    EXPECT_EQ(vt->getNumElements(), 2u);
    for (unsigned i = 0; i < 2; ++i)
      EXPECT_EQ(llvm::cast<llvm::ConstantFP>(v->getAggregateElement(i))->getValueAPF().convertToFloat(), 2.0f);
  }
  EXPECT_EQ(ConstantForDataType(context, 10, 1.0f), nullptr);
}

// Checks the predicates on hand-made nodes, changing one property at a time so that each
// expectation hangs on a single condition.
TEST(UopRecords, InPlaceJoinAndElementWise) {
  UopArena arena;
  UopNode *a = arena.NewNode();
  a->kind = UOP_FIXED;
  a->layout = MakeLayout(F32, {1, 3});
  UopNode *b = arena.NewNode();
  b->kind = UOP_FIXED;
  b->layout = MakeLayout(F32, {1, 5});
  UopNode *join = arena.NewNode();
  join->kind = UOP_JOIN;
  join->layout = MakeLayout(F32, {1, 8});
  join->inputs[0] = a;
  join->inputs[1] = b;
  join->params.join.axis = 1;
  // The second part starts where the first one ends, at 3 of 8, so the join can be seen as
  // appending to its first operand.
  join->params.join.joinOffset = 3;
  EXPECT_TRUE(join->IsInPlaceJoin());
  join->params.join.joinOffset = 0; // prepend
  EXPECT_FALSE(join->IsInPlaceJoin());
  join->params.join.joinOffset = 3;
  // A join marked as materialized no longer counts as in place, although its offsets still fit.
  join->materialized = true;
  EXPECT_FALSE(join->IsInPlaceJoin());
  join->materialized = false;
  // With two rows the joined parts alternate in memory, a row of one and then a row of the other,
  // so the second part is no longer a single run behind the first.
  a->layout = MakeLayout(F32, {2, 3});
  join->layout = MakeLayout(F32, {2, 8});
  EXPECT_FALSE(join->IsInPlaceJoin()) << "a leading extent is not 1";

  // Parts keep the order of the calls, so the second call becomes entry 1. The numbers are the
  // first and last element of the part: 0 to 5 are the six elements of the 2 x 3 operand.
  ASSERT_TRUE(AppendJoinPart(join, a, 0, 5));
  ASSERT_TRUE(AppendJoinPart(join, b, 6, 15));
  ASSERT_EQ(join->params.join.parts->size(), 2u);
  EXPECT_EQ((*join->params.join.parts)[1].first, 6u);
  EXPECT_FALSE(AppendJoinPart(a, b, 0, 1)) << "only joins keep parts";

  UopNode *copy = arena.NewNode();
  copy->kind = UOP_COPY;
  copy->layout = b->layout;
  copy->inputs[0] = b;
  // End indices are inclusive, so 0 to 4 covers the full extent of 5. The start indices are not
  // set here, so the check also needs a new node to begin with zeros in them.
  copy->params.copy.end[0] = 0;
  copy->params.copy.end[1] = 4;
  copy->params.copy.step[0] = copy->params.copy.step[1] = 1;
  EXPECT_TRUE(copy->IsElementWise());
  // Starting at 1 shifts the copy against its operand, so output element i no longer comes from
  // input element i.
  copy->params.copy.start[1] = 1;
  EXPECT_FALSE(copy->IsElementWise());
  UopNode *unary = arena.NewNode();
  unary->kind = UOP_UNARY;
  // Softmax divides by a sum over many elements, so one output depends on more than the input at
  // its own index. Relu, tested next, does not.
  unary->params.unary.op = 2; // softmax
  EXPECT_FALSE(unary->IsElementWise());
  unary->params.unary.op = 4;
  EXPECT_TRUE(unary->IsElementWise());
  unary->kind = UOP_BINARY;
  // Operation 9 is the matrix product, where an output element needs a whole row and a whole
  // column.
  unary->params.binary.op = 9;
  EXPECT_FALSE(unary->IsElementWise());
  // Local response normalisation is split in two: the scale node reads neighbouring channels,
  // while the output node combines its operands index by index.
  unary->kind = UOP_LRN_OUTPUT;
  EXPECT_TRUE(unary->IsElementWise());
  unary->kind = UOP_LRN_SCALE;
  EXPECT_FALSE(unary->IsElementWise());
}

// Sends a value through a chain of records and then walks the nodes from the root back to the
// inputs. The kinds are asserted fatally, since the parameters read afterwards belong to that
// kind.
TEST_F(LoweringTest, DirectKindsKeepLayoutAndParameters) {
  ksxtenraTensor *x = t.Input(F32, {2, 3, 4});
  ksxtenraTensor *y = t.Input(F32, {2, 3, 4});
  ksxtenraTensor *sum = t.Binary(x, y, KSXTENRA_BINARY_MAX);
  ksxtenraTensor *neg = t.Unary(sum, KSXTENRA_UNARY_NEGATE);
  ksxtenraTensor *wide = t.Broadcast(neg, 1, 5);
  ksxtenraTensor *flat = t.Reshape(wide, {10, 12});
  ksxtenraTensor *half = t.Cast(flat, KSXTENRA_TYPE_F16);
  ksxtenraTensor *swapped = t.Transpose(half, {1, 0});
  // The second operand is turned into a 2 x 10 tensor of f16 because a join wants equal types and
  // equal extents off the axis. Twelve rows and two rows then give the 14 x 10 result, with the
  // second part at offset 12.
  ksxtenraTensor *joined = t.Join(swapped, t.Cast(t.Transpose(t.Reshape(t.Input(F32, {10, 2}), {10, 2}), {1, 0}), KSXTENRA_TYPE_F16), 0, 12, 0);

  UopNode *root = Lower(joined);
  ASSERT_NE(root, nullptr) << status;
  EXPECT_EQ(root->kind, UOP_JOIN);
  EXPECT_EQ(Sizes(root), (V{14, 10}));
  EXPECT_EQ(root->params.join.axis, 0);
  EXPECT_EQ(root->params.join.joinOffset, 12u);
  UopNode *tr = root->inputs[0];
  ASSERT_EQ(tr->kind, UOP_TRANSPOSE);
  EXPECT_EQ(tr->params.transpose.perm[0], 1);
  EXPECT_EQ(tr->params.transpose.perm[1], 0);
  UopNode *cast = tr->inputs[0];
  ASSERT_EQ(cast->kind, UOP_CAST);
  EXPECT_EQ(cast->layout.type, DT_F16);
  UopNode *reshape = cast->inputs[0];
  ASSERT_EQ(reshape->kind, UOP_RESHAPE);
  EXPECT_EQ(Sizes(reshape), (V{10, 12}));
  EXPECT_EQ(reshape->layout.dims[0].stride, 12u);
  UopNode *bc = reshape->inputs[0];
  ASSERT_EQ(bc->kind, UOP_BROADCAST);
  EXPECT_EQ(bc->params.broadcast.axis, 1u);
  EXPECT_EQ(bc->params.broadcast.size, 5u);
  // Broadcast inserts a new dimension of size 5 at axis 1 instead of stretching an existing one,
  // so 2 x 3 x 4 becomes 2 x 5 x 3 x 4.
  EXPECT_EQ(Sizes(bc), (V{2, 5, 3, 4}));
  UopNode *un = bc->inputs[0];
  ASSERT_EQ(un->kind, UOP_UNARY);
  EXPECT_EQ(un->params.unary.op, KSXTENRA_UNARY_NEGATE);
  UopNode *bin = un->inputs[0];
  ASSERT_EQ(bin->kind, UOP_BINARY);
  EXPECT_EQ(bin->params.binary.op, KSXTENRA_BINARY_MAX);
  ASSERT_EQ(bin->inputs[0]->kind, UOP_INPUT);
  EXPECT_EQ(bin->inputs[0]->InputRecord(), x);
  EXPECT_EQ(bin->inputs[1]->InputRecord(), y);
  // Operand slots that a node does not use stay null, which lets a walk over the operands stop
  // there.
  EXPECT_EQ(bin->inputs[2], nullptr);
}

TEST_F(LoweringTest, PoolingCopyAndUnknownKinds) {
  ksxtenraTensor *x = t.Input(F32, {1, 1, 5, 5});
  // The output shape follows from the window: (5 - 2) / 2 + 1 = 2 rows, and with padding 1 on the
  // last axis (5 + 2 - 2) / 2 + 1 = 3 columns.
  ksxtenraTensor *pool = t.New(KSXTENRA_KIND_POOLING, TensorRecords::Desc(F32, {1, 1, 2, 3}), x);
  for (int i = 0; i < 4; ++i) {
    pool->params.pooling.window[i] = i < 2 ? 1 : 2;
    pool->params.pooling.stride[i] = i < 2 ? 1 : 2;
  }
  pool->params.pooling.pad[3] = 1;
  pool->params.pooling.op = KSXTENRA_POOLING_L2;
  UopNode *node = Lower(pool);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->kind, UOP_POOLING);
  EXPECT_EQ(node->params.pooling.op, 4);
  EXPECT_EQ(node->params.pooling.window[2], 2u);
  EXPECT_EQ(node->params.pooling.stride[3], 2u);
  EXPECT_EQ(node->params.pooling.pad[3], 1u);
  EXPECT_STREQ(node->KindName(), "l2-pooling");

  // Takes rows 1 and 3 of the five: start 1, inclusive end 3 and step 2 give (3 - 1) / 2 + 1 = 2
  // rows, while the last axis is copied in full.
  ksxtenraTensor *slice = t.New(KSXTENRA_KIND_COPY, TensorRecords::Desc(F32, {1, 1, 2, 5}), x);
  for (int i = 0; i < 4; ++i)
    slice->params.copy.step[i] = 1;
  slice->params.copy.start[2] = 1;
  slice->params.copy.end[2] = 3;
  slice->params.copy.step[2] = 2;
  slice->params.copy.end[3] = 4;
  node = Lower(slice);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->kind, UOP_COPY);
  EXPECT_EQ(node->params.copy.start[2], 1u);
  EXPECT_EQ(node->params.copy.end[2], 3u);
  EXPECT_EQ(node->params.copy.step[2], 2u);
  EXPECT_FALSE(node->IsElementWise());

  // A kind number that lowering does not know is not an error. It becomes a node of kind UOP_OTHER
  // without a name, and later stages have to deal with it.
  ksxtenraTensor *odd = t.New(13, TensorRecords::Desc(F32, {4}));
  node = Lower(odd);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->kind, UOP_OTHER);
  EXPECT_EQ(node->KindName(), nullptr);
}

// Lowering remembers the node made for each record. Two outputs lowered with the same state
// therefore share their common operands, which this test proves by pointer equality and by the
// arena's node count.
TEST_F(LoweringTest, SharedOperandsBecomeOneNode) {
  ksxtenraTensor *x = t.Input(F32, {4, 4});
  ksxtenraTensor *r = t.Unary(t.FromInput(x), KSXTENRA_UNARY_RELU);
  ksxtenraTensor *sq = t.Binary(r, r, KSXTENRA_BINARY_MUL);
  ksxtenraTensor *other = t.Binary(r, t.FromInput(x), KSXTENRA_BINARY_ADD);
  UopNode *first = Lower(sq);
  // Taken between the two calls so that the check below can show how many nodes the second output
  // added.
  const size_t nodesAfterFirst = arena.size();
  UopNode *second = Lower(other);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->inputs[0], first->inputs[1]);
  EXPECT_EQ(second->inputs[0], first->inputs[0]);
  EXPECT_EQ(arena.size(), nodesAfterFirst + 1) << "only the addition is new";
  // Both views of x vanish: every operand reaches x's one input node.
  EXPECT_EQ(first->inputs[0]->inputs[0], second->inputs[1]);
  EXPECT_EQ(second->inputs[1]->kind, UOP_INPUT);
  // Asking again for a record already lowered returns the same node instead of a second copy.
  EXPECT_EQ(Lower(sq), first);
}

// A view of an input is skipped when it is an operand, but here it is the requested result, so a
// copy node must remain to produce the output.
TEST_F(LoweringTest, RequestedCopyOfInputStaysACopy) {
  ksxtenraTensor *x = t.Input(F32, {3, 2});
  UopNode *node = Lower(t.FromInput(x));
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->kind, UOP_COPY);
  ASSERT_EQ(node->inputs[0]->kind, UOP_INPUT);
  EXPECT_EQ(node->inputs[0]->InputRecord(), x);
  EXPECT_TRUE(node->IsElementWise());
}

TEST_F(LoweringTest, MatMulAndLrnExpand) {
  ksxtenraTensor *a = t.Input(F32, {2, 3, 4});
  ksxtenraTensor *b = t.Input(F32, {2, 4, 5});
  UopNode *product = Lower(t.Binary(a, b, KSXTENRA_BINARY_MATMUL));
  ASSERT_NE(product, nullptr);
  EXPECT_EQ(product->kind, UOP_BINARY);
  EXPECT_EQ(product->params.binary.op, BINARY_OP_MATMUL);
  // The batch extent 2 is kept, and 3 x 4 times 4 x 5 leaves 3 x 5.
  EXPECT_EQ(Sizes(product), (V{2, 3, 5}));
  EXPECT_EQ(product->inputs[0]->InputRecord(), a);
  EXPECT_EQ(product->inputs[1]->InputRecord(), b);

  ksxtenraTensor *x = t.Input(F32, {1, 8, 4, 4});
  // One record becomes two nodes, a scale and an output. Both read the same input node and carry
  // the same parameters, as the checks below require.
  UopNode *lrn = Lower(t.Lrn(x, 5, 0.0001f, 0.75f));
  ASSERT_NE(lrn, nullptr);
  EXPECT_EQ(lrn->kind, UOP_LRN_OUTPUT);
  UopNode *scale = lrn->inputs[1];
  ASSERT_NE(scale, nullptr);
  EXPECT_EQ(scale->kind, UOP_LRN_SCALE);
  EXPECT_EQ(scale->inputs[0], lrn->inputs[0]);
  EXPECT_EQ(lrn->inputs[0]->InputRecord(), x);
  for (const UopNode *n : {lrn, scale}) {
    EXPECT_EQ(n->params.lrn.size, 5u);
    EXPECT_FLOAT_EQ(n->params.lrn.alpha, 0.0001f);
    EXPECT_FLOAT_EQ(n->params.lrn.beta, 0.75f);
    EXPECT_EQ(Sizes(n), (V{1, 8, 4, 4}));
  }
}

TEST_F(LoweringTest, ShortFixedDataIsCopiedZeroPadded) {
  const float given[3] = {1.0f, 2.0f, 3.0f};
  // Just 12 of the 32 bytes are supplied, so the node needs a buffer of its own with the missing
  // five values set to zero.
  ksxtenraTensor *shortFixed = t.Fixed(F32, {2, 4}, given, sizeof(given));
  UopNode *node = Lower(shortFixed);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->kind, UOP_FIXED);
  EXPECT_TRUE(node->params.fixed.ownsData);
  ASSERT_NE(node->params.fixed.data, given);
  const auto *data = static_cast<const float *>(node->params.fixed.data);
  const float expected[8] = {1, 2, 3, 0, 0, 0, 0, 0};
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(data[i], expected[i]) << i;

  const float full[8] = {};
  UopNode *whole = Lower(t.Fixed(F32, {2, 4}, full, sizeof(full)));
  ASSERT_NE(whole, nullptr);
  // When the data covers the whole tensor the node points straight at the caller's memory, which
  // then has to live as long as the graph.
  EXPECT_EQ(whole->params.fixed.data, full) << "caller data is used in place";
  EXPECT_FALSE(whole->params.fixed.ownsData);
}

TEST(LoweringOutOfMemory, EveryAllocationFailureReportsMinusSixAndLeaksNothing) {
  // A network that uses every expansion: both FFT tile sizes, Winograd, 1x1,
  // column expansion, matrix product and LRN. Failing the n-th node
  // allocation for every n must give -6; the arena frees what was made (the
  // sanitizer build checks for leaks).
  TensorRecords t;
  std::vector<float> f7(2 * 2 * 9, 1.0f), f11(2 * 2 * 25, 1.0f), f1(2 * 2, 1.0f);
  ksxtenraTensor *fft7 = t.Convolution(t.Input(F32, {1, 2, 13, 13}), t.FixedF32({2, 2, 3, 3}, f7), 1, 1);
  ksxtenraTensor *fft11 = t.Convolution(t.Input(F32, {1, 2, 27, 27}), t.FixedF32({2, 2, 5, 5}, f11), 1, 2);
  ksxtenraTensor *wino = t.Convolution(t.Input(F32, {1, 2, 14, 14}), t.FixedF32({2, 2, 3, 3}, f7), 1, 1);
  ksxtenraTensor *one = t.Convolution(t.Input(F32, {1, 2, 4, 4}), t.FixedF32({2, 2, 1, 1}, f1), 1, 0);
  ksxtenraTensor *cols = t.Convolution(t.Input(F32, {1, 2, 9, 9}), t.FixedF32({2, 2, 3, 3}, f7), 2, 0);
  ksxtenraTensor *lrn = t.Lrn(t.Input(F32, {1, 4, 3, 3}), 3, 1.0f, 0.5f);
  ksxtenraTensor *product = t.Binary(t.Input(F32, {3, 4}), t.Input(F32, {4, 5}), KSXTENRA_BINARY_MATMUL);
  const ksxtenraTensor *outputs[] = {fft7, fft11, wino, one, cols, lrn, product};

  // Counts the nodes of an unrestricted run. Any lower limit must then make some allocation fail,
  // and this is the bound of the loop below.
  size_t needed = 0;
  {
    UopArena arena;
    LoweringState state(arena);
    int status = 0;
    for (const ksxtenraTensor *out : outputs)
      ASSERT_NE(LowerTensor(out, state, &status), nullptr);
    needed = arena.size();
  }
  for (size_t limit = 0; limit < needed; ++limit) {
    // A new arena and state for each limit, because nodes remembered from an earlier round would
    // lower the number of allocations and move the point of failure.
    UopArena arena;
    arena.LimitNodes(limit);
    LoweringState state(arena);
    int status = 0;
    bool failed = false;
    for (const ksxtenraTensor *out : outputs) {
      // Outputs before the failing one may well succeed under a larger limit, so the loop goes on
      // until the first failure and checks the status after it.
      if (!LowerTensor(out, state, &status)) {
        failed = true;
        break;
      }
    }
    EXPECT_TRUE(failed) << limit;
    EXPECT_EQ(status, CL_OUT_OF_HOST_MEMORY) << limit;
  }
}

// The builder is a plain function pointer, so the lambdas in the table cannot capture anything.
struct Rejected {
  const char *name;
  ksxtenraTensor *(*make)(TensorRecords &);
};

// Each record breaks one rule and is otherwise well formed. It is lowered directly and then as the
// operand of a relu, and both calls must return null with CL_INVALID_VALUE.
TEST_F(LoweringTest, RejectsRecordsThatWouldOverrunBuffers) {
  // Static because the lambdas below are captureless and can still name a variable with static
  // storage.
  static std::vector<float> filter(8 * 3 * 3 * 3, 1.0f);
  const Rejected cases[] = {
      {"binary of mixed types",
       [](TensorRecords &t) {
         return t.Binary(t.Input(F32, {4}), t.Input(KSXTENRA_TYPE_F16, {4}), KSXTENRA_BINARY_ADD);
       }},
      {"matmul of mixed types",
       [](TensorRecords &t) {
         // The shapes fit, 3 x 4 times 4 x 5, so the type is the one thing left to refuse.
         return t.Binary(t.Input(F32, {3, 4}), t.Input(KSXTENRA_TYPE_I32, {4, 5}),
                         KSXTENRA_BINARY_MATMUL);
       }},
      {"matmul with unequal batch extents",
       [](TensorRecords &t) {
         // The inner extents match, but seven batches on the left would read past the two on the
         // right.
         return t.Binary(t.Input(F32, {7, 3, 4}), t.Input(F32, {2, 4, 5}), KSXTENRA_BINARY_MATMUL);
       }},
      {"join of mixed types",
       [](TensorRecords &t) {
         return t.Join(t.Input(F32, {2, 3}), t.Input(KSXTENRA_TYPE_U32, {2, 5}), 1, 3, 0);
       }},
      {"convolution with filter and input of different types",
       [](TensorRecords &t) {
         return t.Convolution(t.Input(F32, {1, 3, 13, 13}),
                              t.Input(KSXTENRA_TYPE_F16, {8, 3, 3, 3}), 1, 1);
       }},
      {"FFT-sized convolution over two images",
       [](TensorRecords &t) {
         // With one image this same convolution takes the FFT form, so the batch extent of 2 is
         // what makes it fail.
         return t.Convolution(t.Input(F32, {2, 3, 13, 13}), t.FixedF32({8, 3, 3, 3}, filter), 1, 1);
       }},
      {"Winograd-sized convolution over two images",
       [](TensorRecords &t) {
         // A single 14 x 14 image with this filter is accepted as Winograd, which again leaves the
         // image count as the reason.
         return t.Convolution(t.Input(F32, {2, 3, 14, 14}), t.FixedF32({8, 3, 3, 3}, filter), 1, 1);
       }},
      {"1x1 convolution over two images",
       [](TensorRecords &t) {
         return t.Convolution(t.Input(F32, {2, 3, 5, 5}), t.Input(F32, {4, 3, 1, 1}), 1, 0);
       }},
      {"column-expanded convolution over three images",
       [](TensorRecords &t) {
         return t.Convolution(t.Input(F32, {3, 3, 9, 9}), t.Input(F32, {4, 3, 3, 3}), 2, 0);
       }},
      {"transpose of six dimensions naming one axis twice",
       [](TensorRecords &t) {
         // Axis 5 appears twice and axis 0 is missing, so the entries are all in range and a range
         // check alone would let this through.
         return t.Transpose(t.Input(F32, {2, 2, 3, 4, 5, 5}), {5, 4, 3, 2, 1, 5});
       }},
      {"transpose entry out of range",
       [](TensorRecords &t) { return t.Transpose(t.Input(F32, {2, 3}), {0, 2}); }},
      {"transpose naming one axis twice",
       [](TensorRecords &t) { return t.Transpose(t.Input(F32, {3, 3}), {0, 0}); }},
      {"seven dimensions",
       [](TensorRecords &t) {
         // The record is made with six dimensions and the count is raised afterwards, so the
         // seventh extent was never given.
         ksxtenraTensor *x = t.Input(F32, {1, 1, 1, 1, 1, 1});
         x->desc.ndims = 7;
         return t.Unary(x, KSXTENRA_UNARY_ABS);
       }},
      {"pooling of five dimensions",
       [](TensorRecords &t) {
         ksxtenraTensor *x = t.Input(F32, {1, 1, 1, 4, 4});
         return t.New(KSXTENRA_KIND_POOLING, x->desc, x);
       }},
      {"broadcast of six dimensions",
       [](TensorRecords &t) {
         // Broadcast adds a dimension, so a six-dimensional operand would need seven, the count
         // the case above shows to be refused.
         ksxtenraTensor *x = t.Input(F32, {1, 1, 1, 1, 2, 2});
         ksxtenraTensor *b = t.New(KSXTENRA_KIND_BROADCAST, x->desc, x);
         b->params.broadcast.axis = 6;
         b->params.broadcast.size = 2;
         return b;
       }},
      {"copy outside its operand",
       [](TensorRecords &t) {
         ksxtenraTensor *x = t.Input(F32, {4});
         // Three elements from start 2 with step 1 would read indices 2, 3 and 4, while the
         // operand ends at 3.
         ksxtenraTensor *c = t.New(KSXTENRA_KIND_COPY, TensorRecords::Desc(F32, {3}), x);
         c->params.copy.start[0] = 2;
         c->params.copy.end[0] = 4;
         c->params.copy.step[0] = 1;
         return c;
       }},
      {"missing operand",
       [](TensorRecords &t) {
         return t.New(KSXTENRA_KIND_UNARY, TensorRecords::Desc(F32, {4}));
       }},
  };
  for (const Rejected &c : cases) {
    ksxtenraTensor *bad = c.make(t);
    int directStatus = 0;
    EXPECT_EQ(LowerTensor(bad, state, &directStatus), nullptr) << c.name;
    EXPECT_EQ(directStatus, CL_INVALID_VALUE) << c.name;
    // The failure reaches a consumer unchanged; the nodes made so far stay
    // with the arena (the sanitizer build checks they are freed once).
    ksxtenraTensor *consumer = t.Unary(bad, KSXTENRA_UNARY_RELU);
    int consumerStatus = 0;
    EXPECT_EQ(LowerTensor(consumer, state, &consumerStatus), nullptr) << c.name;
    EXPECT_EQ(consumerStatus, CL_INVALID_VALUE) << c.name;
  }
  int nullStatus = 0;
  EXPECT_EQ(LowerTensor(nullptr, state, &nullStatus), nullptr);
  EXPECT_EQ(nullStatus, CL_INVALID_VALUE);
}

// ---- Convolution forms ------------------------------------------------------

enum class Form { Fft7, Fft11, Winograd, OneByOne, Columns };

const char *FormName(Form form) {
  switch (form) {
  case Form::Fft7: return "fft7";
  case Form::Fft11: return "fft11";
  case Form::Winograd: return "winograd";
  case Form::OneByOne: return "1x1";
  case Form::Columns: return "columns";
  }
  return "?";
}

// Tells the form from the finished graph, so the tests need no access to the decision itself. The
// two reshape-rooted forms differ in the product's second operand: an expansion node for columns,
// a reshaped image for 1x1.
Form FormOf(const UopNode *root) {
  switch (root->kind) {
  case UOP_IFFT: return root->params.ifft.tileH == 11 ? Form::Fft11 : Form::Fft7;
  case UOP_WINOGRAD_ATRANSFORM: return Form::Winograd;
  case UOP_RESHAPE: {
    const UopNode *product = root->inputs[0];
    return product->inputs[1]->kind == UOP_CONVOLUTION ? Form::Columns : Form::OneByOne;
  }
  default: ADD_FAILURE() << "not a convolution form: " << root->kind; return Form::Columns;
  }
}

// One row of the decision table: element type, square image and filter edges, stride, padding,
// whether the filter is fixed data, and whether wide Winograd is on.
struct FormCase {
  uint32_t type;
  uint64_t c, h, k, kh;
  uint64_t stride, pad;
  bool fixedFilter;
  bool wide;
  Form expected;
};

// Goes through the table and lowers one convolution per row. Most groups begin with a row that
// gets a special form and then change a condition to show that it falls back to columns.
TEST(ConvolutionForms, ChoiceByInputFilterStrideAndFlag) {
  const FormCase cases[] = {
      {F32, 3, 13, 8, 3, 1, 1, true, false, Form::Fft7},
      {F32, 3, 13, 8, 3, 1, 1, false, false, Form::Columns}, // computed filter
      {F32, 3, 13, 8, 3, 1, 0, true, false, Form::Columns},  // padding 0
      {F32, 2, 27, 4, 5, 1, 2, true, false, Form::Fft11},
      {F32, 2, 27, 4, 5, 2, 2, true, false, Form::Columns}, // stride 2
      {KSXTENRA_TYPE_F16, 3, 13, 8, 3, 1, 1, true, false, Form::Columns},
      {F32, 3, 14, 8, 3, 1, 1, true, false, Form::Winograd},
      {F32, 3, 14, 8, 3, 1, 0, true, false, Form::Winograd}, // any padding
      {KSXTENRA_TYPE_F16, 3, 14, 8, 3, 1, 1, true, false, Form::Winograd},
      {F32, 3, 14, 8, 3, 1, 1, false, true, Form::Columns},
      {F32, 3, 14, 8, 3, 2, 1, true, true, Form::Columns},
      {F32, 3, 28, 8, 3, 1, 1, true, false, Form::Columns},
      {F32, 3, 28, 8, 3, 1, 1, true, true, Form::Winograd},
      {F32, 1, 56, 2, 3, 1, 1, true, true, Form::Winograd},
      {F32, 1, 112, 2, 3, 1, 1, true, true, Form::Winograd},
      {F32, 1, 42, 2, 3, 1, 1, true, true, Form::Columns},
      {F32, 16, 7, 4, 1, 1, 0, false, false, Form::OneByOne},
      {F32, 16, 7, 4, 1, 1, 0, true, true, Form::OneByOne},
      {F32, 16, 7, 4, 1, 1, 1, true, false, Form::Columns},
      {F32, 16, 7, 4, 1, 2, 0, true, false, Form::Columns},
  };
  for (const FormCase &c : cases) {
    TensorRecords t;
    UopArena arena;
    LoweringState state(arena);
    // Set explicitly for each row, so the process-wide flag has no say in the outcome.
    state.wideWinograd = c.wide ? 1 : 0;
    // Four bytes per value are enough for f32 and more than f16 needs. The content does not matter
    // because nothing is evaluated here.
    std::vector<uint8_t> data(c.k * c.c * c.kh * c.kh * 4);
    ksxtenraTensor *input = t.Input(c.type, {1, c.c, c.h, c.h});
    ksxtenraTensor *filter = c.fixedFilter
                                 ? t.Fixed(c.type, {c.k, c.c, c.kh, c.kh}, data.data(), data.size())
                                 : t.Unary(t.Input(c.type, {c.k, c.c, c.kh, c.kh}), 4);
    int status = 0;
    UopNode *root = LowerTensor(t.Convolution(input, filter, c.stride, c.pad), state, &status);
    ASSERT_NE(root, nullptr) << status;
    EXPECT_EQ(FormOf(root), c.expected)
        << "got " << FormName(FormOf(root)) << " for type " << c.type << " C" << c.c << " H" << c.h
        << " k" << c.kh << " s" << c.stride << " p" << c.pad << (c.fixedFilter ? " fixed" : "")
        << (c.wide ? " wide" : "");
  }
}

// The sizes are those of the 7-point FFT form, yet the filter record is a copy of fixed data and
// not fixed data itself. The choice looks at the record, so columns are used.
TEST(ConvolutionForms, ViewOfFixedFilterIsNotFixed) {
  TensorRecords t;
  UopArena arena;
  LoweringState state(arena);
  std::vector<float> data(8 * 3 * 9, 1.0f);
  ksxtenraTensor *fixed = t.FixedF32({8, 3, 3, 3}, data);
  int status = 0;
  UopNode *root = LowerTensor(t.Convolution(t.Input(F32, {1, 3, 13, 13}), t.FromInput(fixed), 1, 1),
                              state, &status);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(FormOf(root), Form::Columns);
  // The view itself vanishes: the filter side reads the fixed node.
  EXPECT_EQ(root->inputs[0]->inputs[0]->inputs[0]->kind, UOP_FIXED);
}

TEST(ConvolutionForms, WinogradFlagIsReadWhenTheConvolutionIsLowered) {
  // A state made before the flag is set still sees it (the driver makes its
  // state first and sets the flag when the compile starts).
  TensorRecords t;
  UopArena arena;
  LoweringState state(arena);
  // -1 means that the state holds no choice of its own, and lowering then reads the process-wide
  // flag.
  EXPECT_EQ(state.wideWinograd, -1);
  // The flag stays set for the rest of the process. A test that runs later and needs the narrow
  // choice for sizes such as 28 or 56 must put 0 into its state.
  SetWinogradFlag();
  EXPECT_TRUE(WinogradFlag());
  std::vector<float> filter(2 * 1 * 9, 1.0f);
  int status = 0;
  UopNode *root = LowerTensor(
      t.Convolution(t.Input(F32, {1, 1, 56, 56}), t.FixedF32({2, 1, 3, 3}, filter), 1, 1), state,
      &status);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->kind, UOP_WINOGRAD_ATRANSFORM);
  SetWinogradFlag();
  EXPECT_TRUE(WinogradFlag()) << "never cleared";
}

// Checks the whole FFT graph for a 13 x 13 image with 3x3 filters: inverse transform, complex
// product, input transform, and a filter side of transform, reversal and padding that folds to one
// constant.
TEST_F(LoweringTest, FftFormGraph) {
  ksxtenraTensor *input = t.Input(F32, {1, 3, 13, 13});
  ksxtenraTensor *conv = t.Convolution(input, t.FixedF32({8, 3, 3, 3}, filter3x3), 1, 1);
  UopNode *out = Lower(conv);
  ASSERT_NE(out, nullptr);
  // The memo maps the convolution record to the last node of the expansion, so consumers of the
  // record read the finished image.
  EXPECT_EQ(state.memo.at(conv), out);

  ASSERT_EQ(out->kind, UOP_IFFT);
  EXPECT_EQ(out->layout.type, DT_F32);
  EXPECT_EQ(Sizes(out), (V{1, 8, 13, 13}));
  const IfftParams &ip = out->params.ifft;
  EXPECT_EQ(ip.imageH, 13u);
  EXPECT_EQ(ip.imageW, 13u);
  EXPECT_EQ(ip.tileH, 7u);
  EXPECT_EQ(ip.tilesX, 3u);
  EXPECT_EQ(ip.tilesY, 3u);
  // One inverse transform per output channel and tile, 8 * 9 = 72.
  EXPECT_EQ(ip.pairCount, 8u * 9);
  EXPECT_EQ(ip.firstIndexTable, nullptr);
  ASSERT_NE(ip.outIndexTable[0], nullptr);
  // Image and tile are square, so one table can serve both rows and columns.
  EXPECT_EQ(ip.outIndexTable[0], ip.outIndexTable[1]);
  // Seven entries per tile, with 13 meaning discard. Tile 0 writes rows 1 to 4 and, from its last
  // position, row 0; tile 1 writes 5 to 8 and tile 2 writes 9 to 12. Together they cover each of
  // the 13 rows once.
  const int32_t out7[] = {1, 2, 3, 4, 13, 13, 0, 13, 5, 6, 7, 8, 13, 13, 13, 13, 9, 10, 11, 12, 13};
  for (int i = 0; i < 21; ++i)
    EXPECT_EQ(ip.outIndexTable[0][i], out7[i]) << i;

  UopNode *product = out->inputs[0];
  ASSERT_EQ(product->kind, UOP_BINARY);
  EXPECT_EQ(product->params.binary.op, BINARY_OP_MATMUL);
  EXPECT_EQ(product->layout.type, DT_CMPLX_F32);
  // 25 stored coefficients, 8 output channels, 9 tiles: an 8 x 3 filter matrix times a 3 x 9 input
  // matrix for every coefficient.
  EXPECT_EQ(Sizes(product), (V{25, 8, 9}));

  UopNode *filterFft = product->inputs[0];
  UopNode *inputFft = product->inputs[1];
  ASSERT_EQ(inputFft->kind, UOP_FFT);
  EXPECT_EQ(Sizes(inputFft), (V{25, 3, 9}));
  EXPECT_EQ(inputFft->layout.type, DT_CMPLX_F32);
  const FftParams &fp = inputFft->params.fft;
  EXPECT_EQ(fp.tileH, 7u);
  EXPECT_EQ(fp.tileW, 7u);
  EXPECT_EQ(fp.imageH, 13u);
  EXPECT_EQ(fp.pairCount, 3u * 9);
  EXPECT_EQ(fp.tilesX, 3u);
  const int32_t start7[] = {0, 3, 6};
  // In tile 0 position 6 is masked, since cyclically it is row -1, the top padding. In tile 2,
  // which starts at row 6, positions 0 and 1 are masked because the transform reuses them as rows
  // 13 and 14; rows 8 to 12 remain.
  const int32_t clamp7[] = {-1, -1, -1, -1, -1, -1, 0, -1, -1, -1, -1, -1, -1, -1,
                            0,  0,  -1, -1, -1, -1, -1};
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(fp.startTable[1][i], start7[i]);
  for (int i = 0; i < 21; ++i)
    EXPECT_EQ(fp.clampTable[0][i], clamp7[i]) << i;
  EXPECT_EQ(inputFft->inputs[0]->InputRecord(), input);

  ASSERT_EQ(filterFft->kind, UOP_FFT);
  EXPECT_EQ(Sizes(filterFft), (V{25, 8, 3}));
  // One transform for each pair of output and input channel, 8 * 3.
  EXPECT_EQ(filterFft->params.fft.pairCount, 24u);
  EXPECT_EQ(filterFft->params.fft.tileH, 7u);
  // A filter is padded to the tile size by its own node and needs no cutting into tiles, hence no
  // start table.
  EXPECT_EQ(filterFft->params.fft.startTable[0], nullptr);
  UopNode *reverse = filterFft->inputs[0];
  ASSERT_EQ(reverse->kind, UOP_UNARY);
  EXPECT_EQ(reverse->params.unary.op, UNARY_OP_REVERSE);
  // The reversal works on the padded 7 x 7 planes, so its size is the tile's and not the filter's.
  // It turns the product of spectra into the unflipped sum a convolution record stands for.
  EXPECT_EQ(Sizes(reverse), (V{8, 3, 7, 7}));
  UopNode *pad = reverse->inputs[0];
  ASSERT_EQ(pad->kind, UOP_PAD);
  EXPECT_EQ(Sizes(pad), (V{8, 3, 7, 7}));
  EXPECT_EQ(pad->layout.dims[1].stride, 49u);
  EXPECT_EQ(pad->inputs[0]->kind, UOP_FIXED);

  // After folding the whole filter side is one constant of 25 x 8 x 3 complex
  // f32 values.
  FoldConstants(out);
  // The transform node itself is turned into the constant, so the product's operand pointer does
  // not change.
  EXPECT_EQ(product->inputs[0], filterFft);
  EXPECT_EQ(filterFft->kind, UOP_FIXED);
  // 600 complex values of 8 bytes each, 4800 bytes.
  EXPECT_EQ(filterFft->ByteSize(), 25u * 8 * 3 * 8);
  EXPECT_EQ(filterFft->inputs[0], nullptr);
  EXPECT_EQ(inputFft->kind, UOP_FFT) << "the input side stays a kernel";
}

TEST_F(LoweringTest, Fft11FormTables) {
  std::vector<float> filter(4 * 2 * 25, 1.0f);
  UopNode *out = Lower(t.Convolution(t.Input(F32, {1, 2, 27, 27}), t.FixedF32({4, 2, 5, 5}, filter), 1, 2));
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(out->kind, UOP_IFFT);
  EXPECT_EQ(out->params.ifft.tileW, 11u);
  EXPECT_EQ(out->params.ifft.tilesX, 4u);
  EXPECT_EQ(out->params.ifft.pairCount, 4u * 16);
  // Entry i is the smaller of i and 11 - i: position 6 gives 5 and position 10 gives 1. The
  // 7-point form has no such table.
  const int32_t first[] = {0, 1, 2, 3, 4, 5, 5, 4, 3, 2, 1};
  for (int i = 0; i < 11; ++i)
    EXPECT_EQ(out->params.ifft.firstIndexTable[i], first[i]);
  // The fourth tile's entries begin at 3 * 11 = 33. It starts at input row 16, so position 3
  // covers rows 19 to 23, which is output row 21 with padding 2; the entries of 27 are discarded.
  const int32_t outTile3[] = {27, 27, 27, 21, 22, 23, 24, 25, 26, 27, 27};
  for (int i = 0; i < 11; ++i)
    EXPECT_EQ(out->params.ifft.outIndexTable[0][33 + i], outTile3[i]);
  UopNode *inputFft = out->inputs[0]->inputs[1];
  EXPECT_EQ(Sizes(inputFft), (V{61, 2, 16}));
  EXPECT_EQ(inputFft->params.fft.pairCount, 2u * 16);
  // The steps are uneven because the last tile is placed to end at the image edge: 16 + 10 = 26.
  const int32_t start11[] = {0, 5, 12, 16};
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(inputFft->params.fft.startTable[0][i], start11[i]);
  // Position 9 of the first tile is row -2 cyclically, the start of the padding. In the fourth
  // tile position 0 stands for row 27 beyond the image and is masked, while position 2, row 18, is
  // kept.
  EXPECT_EQ(inputFft->params.fft.clampTable[0][9], 0);
  EXPECT_EQ(inputFft->params.fft.clampTable[0][33], 0);
  EXPECT_EQ(inputFft->params.fft.clampTable[0][35], -1);
  EXPECT_EQ(Sizes(out->inputs[0]->inputs[0]), (V{61, 4, 2}));
}

// Checks the Winograd graph: 14 outputs per side make 7 x 7 = 49 tiles, and the 4 x 4 elements of
// a transformed tile make the 16 batches of the product.
TEST_F(LoweringTest, WinogradFormGraph) {
  std::vector<float> filter(8 * 3 * 9, 1.0f);
  ksxtenraTensor *input = t.Input(F32, {1, 3, 14, 14});
  ksxtenraTensor *conv = t.Convolution(input, t.FixedF32({8, 3, 3, 3}, filter), 1, 1);
  UopNode *a = Lower(conv);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->kind, UOP_WINOGRAD_ATRANSFORM);
  EXPECT_EQ(Sizes(a), (V{1, 8, 14, 14}));
  EXPECT_EQ(state.memo.at(conv), a);
  UopNode *product = a->inputs[0];
  ASSERT_EQ(product->kind, UOP_BINARY);
  EXPECT_EQ(Sizes(product), (V{16, 8, 49}));
  UopNode *u = product->inputs[0];
  UopNode *v = product->inputs[1];
  ASSERT_EQ(u->kind, UOP_WINOGRAD_UTRANSFORM);
  EXPECT_EQ(Sizes(u), (V{16, 8, 3}));
  EXPECT_EQ(u->inputs[0]->kind, UOP_FIXED);
  ASSERT_EQ(v->kind, UOP_WINOGRAD_VTRANSFORM);
  EXPECT_EQ(Sizes(v), (V{16, 3, 49}));
  // The input transform keeps the filter extents, stride and padding, since its operand shape
  // alone does not tell how many tiles there are.
  EXPECT_EQ(v->params.conv.filterDims[0], 8u);
  EXPECT_EQ(v->params.conv.filterDims[1], 3u);
  EXPECT_EQ(v->params.conv.filterDims[2], 3u);
  EXPECT_EQ(v->params.conv.stride[0], 1u);
  EXPECT_EQ(v->params.conv.pad[1], 1u);
  EXPECT_EQ(v->inputs[0]->InputRecord(), input);
  EXPECT_STREQ(v->KindName(), "winograd_vtransform");
}

TEST_F(LoweringTest, ColumnFormsSizesAndAlignment) {
  // 227x227, 11x11 filters, stride 4: 55x55 = 3025 positions, 363 long, not aligned.
  UopNode *r = Lower(t.Convolution(t.Input(F32, {1, 3, 227, 227}), t.Input(F32, {4, 3, 11, 11}), 4, 0));
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->kind, UOP_RESHAPE);
  // (227 - 11) / 4 + 1 = 55 positions per side.
  EXPECT_EQ(Sizes(r), (V{1, 4, 55, 55}));
  UopNode *p = r->inputs[0];
  EXPECT_EQ(Sizes(p), (V{4, 3025}));
  UopNode *x = p->inputs[1];
  ASSERT_EQ(x->kind, UOP_CONVOLUTION);
  // A column holds one filter window over all channels, 3 * 11 * 11 = 363 values, and there is a
  // column for each of the 3025 output positions.
  EXPECT_EQ(Sizes(x), (V{363, 3025}));
  EXPECT_EQ(x->params.conv.stride[1], 4u);
  const ConvolutionSizes sizes = GetConvolutionSizes(x);
  EXPECT_EQ(sizes.positions, 3025u);
  EXPECT_EQ(sizes.columnLength, 363u);
  // Finds the expansion node starting from the product. For the 1x1 form at the end of this test
  // the same call gives null, as no such node exists.
  EXPECT_EQ(FindConvolutionInput(p), x);
  EXPECT_FALSE(p->NeedsAlignedColumns());
  UopNode *f = p->inputs[0];
  ASSERT_EQ(f->kind, UOP_RESHAPE);
  EXPECT_EQ(Sizes(f), (V{4, 363}));

  // 13x13 with 256 channels of 3x3 and a computed filter: 169 positions of 2304
  // are padded to 192 columns.
  r = Lower(t.Convolution(t.Input(F32, {1, 256, 13, 13}),
                          t.Unary(t.Input(F32, {2, 256, 3, 3}), 4), 1, 1));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(Sizes(r->inputs[0]), (V{2, 192}));
  // The expansion and the product must agree on 192 columns; the reshape above them drops the 23
  // padded ones. The column length is 256 * 9 = 2304.
  EXPECT_EQ(Sizes(r->inputs[0]->inputs[1]), (V{2304, 192}));
  EXPECT_TRUE(r->inputs[0]->NeedsAlignedColumns());

  // The 1x1 form reshapes the input; no column expansion node.
  r = Lower(t.Convolution(t.Input(F32, {1, 16, 7, 7}), t.Input(F32, {4, 16, 1, 1}), 1, 0));
  ASSERT_NE(r, nullptr);
  p = r->inputs[0];
  EXPECT_EQ(Sizes(p), (V{4, 49}));
  EXPECT_EQ(p->inputs[1]->kind, UOP_RESHAPE);
  // A 1x1 window at stride 1 without padding is the pixel itself, so the image read as 16 rows of
  // 49 already has the column layout.
  EXPECT_EQ(Sizes(p->inputs[1]), (V{16, 49}));
  EXPECT_EQ(p->inputs[1]->inputs[0]->kind, UOP_INPUT);
  EXPECT_EQ(FindConvolutionInput(p), nullptr);
  EXPECT_FALSE(p->NeedsAlignedColumns());
}

// Several rows sit on either side of an edge of the rule: 190 positions are aligned at length 700
// but not at 699, and at length 800, 37 positions are aligned but 36 are not. The rows 3025 x 363
// and 169 x 2304 are the sizes used in the test above.
TEST(ConvolutionForms, AlignedColumnRule) {
  struct Row {
    uint64_t positions, length;
    bool aligned;
  } rows[] = {
      {3025, 363, false}, {729, 1200, true}, {169, 2304, true}, {32, 5000, false},
      {20, 5000, false},  {64, 5000, false}, {190, 700, true},  {197, 700, false},
      {190, 699, false}, {196, 700, false},  {36, 800, false},  {37, 800, true},   {100, 1000, false /* 100%32=4 */},
  };
  for (const Row &row : rows)
    EXPECT_EQ(UseAlignedColumns(row.positions, row.length), row.aligned)
        << row.positions << " x " << row.length;
}

TEST(ConvolutionForms, SharedFixedFilterSurvivesFolding) {
  // One fixed filter read by two convolutions: folding the first one's filter
  // side must leave the filter node valid for the second (the sanitizer build
  // catches a use after free or a double free here).
  TensorRecords t;
  std::vector<float> filter(4 * 2 * 9);
  // Values from -3 to 3 in a repeating pattern of seven, so the filters differ and a mixed-up
  // buffer would not compare equal.
  for (size_t i = 0; i < filter.size(); ++i)
    filter[i] = float(i % 7) - 3.0f;
  ksxtenraTensor *shared = t.FixedF32({4, 2, 3, 3}, filter);
  ksxtenraTensor *convA = t.Convolution(t.Input(F32, {1, 2, 13, 13}), shared, 1, 1);
  ksxtenraTensor *convB = t.Convolution(t.Input(F32, {1, 2, 13, 13}), shared, 1, 1);
  ksxtenraTensor *convW = t.Convolution(t.Input(F32, {1, 2, 14, 14}), shared, 1, 1);
  {
    UopArena arena;
    LoweringState state(arena);
    int status = 0;
    UopNode *a = LowerTensor(convA, state, &status);
    UopNode *b = LowerTensor(convB, state, &status);
    UopNode *w = LowerTensor(convW, state, &status);
    ASSERT_TRUE(a && b && w);
    // The one node all three graphs read as their filter. It is fetched before folding so that its
    // kind can be checked afterwards.
    UopNode *filterNode = state.memo.at(shared);
    FoldConstants(a);
    FoldConstants(b);
    FoldConstants(w);
    EXPECT_EQ(filterNode->kind, UOP_FIXED);
    UopNode *fa = a->inputs[0]->inputs[0];
    UopNode *fb = b->inputs[0]->inputs[0];
    ASSERT_EQ(fa->kind, UOP_FIXED);
    ASSERT_EQ(fb->kind, UOP_FIXED);
    // Each transform folds into its own node, although both start from the same filter.
    ASSERT_NE(fa, fb);
    // Same filter and same tile size, so the second result must match the first bit for bit. A
    // filter damaged by the first fold would show here.
    EXPECT_EQ(0, std::memcmp(fa->params.fixed.data, fb->params.fixed.data, fa->ByteSize()));
    EXPECT_EQ(w->inputs[0]->inputs[0]->kind, UOP_FIXED);
  }
  // Both outputs of one walk sharing the filter fold too.
  UopArena arena;
  // The records are lowered a second time with a new state after the first arena is gone, so they
  // must not have been changed or freed with it.
  LoweringState state(arena);
  int status = 0;
  ksxtenraTensor *sum = t.Binary(convA, convB, KSXTENRA_BINARY_ADD);
  UopNode *root = LowerTensor(sum, state, &status);
  ASSERT_NE(root, nullptr);
  FoldConstants(root);
  // The path leads from the sum to an inverse transform, to its product, and to the filter side,
  // which must be a constant in both branches after a single fold call.
  EXPECT_EQ(root->inputs[0]->inputs[0]->inputs[0]->kind, UOP_FIXED);
  EXPECT_EQ(root->inputs[1]->inputs[0]->inputs[0]->kind, UOP_FIXED);
}

} // namespace
