// Fusion of a matrix product into its addition, and the choice of materialised nodes.

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "fusion/InPlaceJoins.h"
#include "fusion/MatMulFusion.h"
#include "model/UopArena.h"
#include "model/UopNode.h"
#include "node_graph_builder.h"
#include "fusion/Materialization.h"

namespace {

// Builds small operator graphs by hand and checks three decisions made on them: rewriting
// add(matmul(a, b), c) into one fused node, choosing which nodes are materialised, and choosing
// whether the parts of a join are written in place. The helpers of this class only wire nodes and
// fill in their parameters. A test then either calls FuseMatMulAdd on a root, or hands its roots
// to Prepare and reads back the kinds and flags left on the nodes. The order of the roots matters,
// because a product requested before its sum is not fused. Join placement is a further step, run
// after Prepare on the same roots.
class Graph : public NodeGraphBuilder {
public:
  UopNode *Binary(int32_t op, UopNode *a, UopNode *b, std::initializer_list<uint64_t> sizes) {
    // The sizes are taken as given and not derived from the operands, so each test has to pass the
    // extents that the operation would really produce.
    UopNode *node = Node(UOP_BINARY, sizes, {a, b});
    node->params.binary.op = op;
    return node;
  }
  UopNode *MatMul(UopNode *a, UopNode *b, std::initializer_list<uint64_t> sizes) {
    return Binary(BINARY_OP_MATMUL, a, b, sizes);
  }
  UopNode *Add(UopNode *a, UopNode *b, std::initializer_list<uint64_t> sizes) {
    return Binary(BINARY_OP_ADD, a, b, sizes);
  }
  UopNode *Unary(int32_t op, UopNode *x) {
    UopNode *node = Node(UOP_UNARY, {1}, {x});
    // The {1} passed to Node is a placeholder: the operand's whole layout replaces it, so the
    // result has the operand's extents and strides.
    node->layout = x->layout;
    node->params.unary.op = op;
    return node;
  }
  // Starts missing from the list count as 0, so an empty list gives the identity copy. On a {4, 8}
  // operand, {1, 0} gives starts 1 and 0 with ends 3 and 7, which selects rows 1 to 3. The
  // identity and the selecting copies in these tests differ in nothing but their starts.
  UopNode *Copy(UopNode *x, std::initializer_list<uint64_t> start) {
    UopNode *node = Node(UOP_COPY, {1}, {x});
    node->layout = x->layout;
    CopyParams &c = node->params.copy;
    for (int d = 0; d < x->layout.ndims; ++d) {
      c.start[d] = d < int(start.size()) ? start.begin()[d] : 0;
      // The end is inclusive, hence the extent minus one.
      c.end[d] = x->layout.dims[d].size - 1;
      c.step[d] = 1;
    }
    return node;
  }
  // A join along `axis` of two operands whose leading extents are 1: in place.
  UopNode *Join(UopNode *a, UopNode *b, int axis, bool inPlace = true) {
    UopNode *node = Node(UOP_JOIN, {1}, {a, b});
    // Starting from the first operand's layout keeps the other extents. The strides depend on the
    // extents, so they are computed again once the joined one has grown.
    node->layout = a->layout;
    node->layout.dims[axis].size = a->layout.dims[axis].size + b->layout.dims[axis].size;
    ComputeStrides(node->layout);
    node->params.join.axis = axis;
    // The offset is where the second operand begins along the axis. Joining {1, 2} and {1, 3}
    // along axis 1 gives extent 5 and offset 2. An offset of 0 describes a join that does not
    // append, which the passes treat differently.
    node->params.join.joinOffset = inPlace ? a->layout.dims[axis].size : 0;
    return node;
  }
};

// Compares every byte of the two layouts, the reserved words included, so it is stricter than
// comparing extents and strides. ConditionsOneByOne relies on this to tell a copied layout from an
// equal one.
bool SameLayout(const TensorLayout &a, const TensorLayout &b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// ---------------------------------------------------------------------------

TEST(Fusion, ConditionsOneByOne) {
  // Each shape changes one thing about the plain fusible sum, so a failing row points at the
  // condition that broke.
  enum Shape { ProductFirst, ProductSecond, SameNodeBothSides, LastExtentOne,
               ProductMaterialized, NotAnAddition, MaterializedFirstFreshSecond };
  struct Case {
    const char *name;
    Shape shape;
    bool fused;
  } cases[] = {
      {"add(matmul, C)", ProductFirst, true},
      {"add(C, matmul)", ProductSecond, true},
      {"add(P, P) of one product", SameNodeBothSides, false},
      {"last extent 1", LastExtentOne, false},
      {"product already materialised", ProductMaterialized, false},
      {"mul(matmul, C)", NotAnAddition, false},
      {"materialised product first, fresh product second", MaterializedFirstFreshSecond, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Graph g;
    // Only LastExtentOne is narrow: there b is 3 x 1 and the product 4 x 1, where the other shapes
    // have 3 x 8 and 4 x 8.
    const bool narrow = c.shape == LastExtentOne;
    UopNode *a = g.Input({4, 3});
    UopNode *b = g.Input({3, narrow ? 1u : 8u});
    UopNode *product = g.MatMul(a, b, {4, narrow ? 1u : 8u});
    UopNode *addend = g.Input({4, narrow ? 1u : 8u});
    // The node expected as third input of the fused result. It is the plain input unless a
    // materialised product takes that role below.
    UopNode *expectedAddend = addend;
    UopNode *sum = nullptr;
    switch (c.shape) {
    case ProductFirst:
    case LastExtentOne:
      sum = g.Add(product, addend, {4, narrow ? 1u : 8u});
      break;
    case ProductSecond:
      sum = g.Add(addend, product, {4, 8});
      break;
    case SameNodeBothSides:
      // Both operands are the same product, so folding it into the sum would leave no separate
      // addend.
      sum = g.Add(product, product, {4, 8});
      break;
    case ProductMaterialized:
      // The flag is set by hand before the walk, standing for a product that an earlier output has
      // already claimed.
      product->materialized = true;
      sum = g.Add(product, addend, {4, 8});
      break;
    case NotAnAddition:
      // Same operands as ProductFirst but another binary op, so only the op can stop the fusion.
      sum = g.Binary(2, product, addend, {4, 8});
      break;
    case MaterializedFirstFreshSecond: {
      // Two products meet in one addition. The materialised first one cannot be folded, so the
      // walk has to go on to the second operand, and the first becomes the addend.
      UopNode *earlier = g.MatMul(a, b, {4, 8});
      earlier->materialized = true;
      sum = g.Add(earlier, product, {4, 8});
      expectedAddend = earlier;
      break;
    }
    }
    // The sum's own layout differs from the addend's in its reserved word, so the
    // copy of the addend's layout is visible.
    expectedAddend->layout.dims[0].reserved = 7;
    // A bytewise snapshot of the node, taken after the graph is complete, so that a refused fusion
    // can be shown to leave every field alone.
    UopNode before = *sum;
    FusionVisitedSet visited;
    // The walk takes the address of a node pointer and could therefore redirect it. Consumers hold
    // the old pointer, so the test insists that the slot still names the same node.
    UopNode *slot = sum;
    FuseMatMulAdd(&slot, visited);
    EXPECT_EQ(slot, sum) << "the addition is rewritten in place";
    if (c.fused) {
      EXPECT_EQ(sum->kind, UOP_FMMA);
      EXPECT_EQ(sum->params.fmma.op, 0);
      // The fused node reads the factors directly and no longer refers to the product.
      EXPECT_EQ(sum->inputs[0], a);
      EXPECT_EQ(sum->inputs[1], b);
      EXPECT_EQ(sum->inputs[2], expectedAddend);
      EXPECT_TRUE(SameLayout(sum->layout, expectedAddend->layout));
      EXPECT_STREQ(sum->KindName(), "fmma");
    } else {
      EXPECT_EQ(std::memcmp(&before, sum, sizeof before), 0) << "nothing changes";
    }
    // The product node stays intact for any other reader.
    EXPECT_EQ(product->kind, UOP_BINARY);
    // Fusing copies the factors out of the product and must not alter it, since another consumer
    // may still compute it on its own.
    EXPECT_EQ(product->params.binary.op, BINARY_OP_MATMUL);
    EXPECT_EQ(product->inputs[0], a);
    EXPECT_EQ(product->inputs[1], b);
  }
}

// The sum sits directly below one wrapper node, so it can be fused only if the walk descends
// through that wrapper's kind. Kinds that the walk does not follow leave the sum a plain addition.
TEST(Fusion, WalkReachesAdditionsThroughTheKindsItFollows) {
  struct Case {
    const char *name;
    // The kind alone does not settle the convolution rows: op 0 is followed and op 1 is not. The
    // other rows use 0.
    UopKind wrapper;
    int32_t convOp;
    bool fused;
  } cases[] = {
      {"unary", UOP_UNARY, 0, true},
      {"cast", UOP_CAST, 0, true},
      {"transpose", UOP_TRANSPOSE, 0, true},
      {"reshape", UOP_RESHAPE, 0, true},
      {"broadcast", UOP_BROADCAST, 0, true},
      {"pooling", UOP_POOLING, 0, true},
      {"column expansion", UOP_CONVOLUTION, 0, true},
      {"convolution of another op", UOP_CONVOLUTION, 1, false},
      {"pad", UOP_PAD, 0, false},
      {"winograd utransform", UOP_WINOGRAD_UTRANSFORM, 0, false},
      {"other", UOP_OTHER, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Graph g;
    UopNode *sum = g.Add(g.MatMul(g.Input({4, 3}), g.Input({3, 8}), {4, 8}), g.Input({4, 8}),
                         {4, 8});
    UopNode *root = g.Node(c.wrapper, {4, 8}, {sum});
    // Written whatever the wrapper's kind is, so that a single line serves the whole table.
    root->params.conv.op = c.convOp;
    FusionVisitedSet visited;
    FuseMatMulAdd(&root, visited);
    // An equality between two booleans, so a row fails both when a fusion is missed and when one
    // happens that should not.
    EXPECT_EQ(sum->kind == UOP_FMMA, c.fused);
  }
}

TEST(Fusion, WalkFollowsEveryOperandOfBinariesJoinsAndFusedProducts) {
  Graph g;
  // Each call makes new factors, a new product and a new addend. Nothing is shared between the
  // sums, so fusing one cannot affect another.
  auto fusible = [&g] {
    return g.Add(g.MatMul(g.Input({4, 3}), g.Input({3, 8}), {4, 8}), g.Input({4, 8}), {4, 8});
  };
  // sub(x, add(mm, C)): the second operand of a binary.
  UopNode *second = fusible();
  UopNode *sub = g.Binary(1, g.Input({4, 8}), second, {4, 8});
  // join(add(mm, C), add(mm, C)) along the rows.
  UopNode *left = fusible(), *right = fusible();
  // Both operands are fusible and the join is not in place, so the walk has to visit the second
  // operand as well as the first.
  UopNode *join = g.Join(left, right, 0, false);
  // add(matmul(add(mm, C), B2), C2): the product's operand inside a fused node.
  UopNode *inner = fusible();
  // Once outer is fused, its first input is inner itself, so the walk must continue into the
  // operands of a node it has just rewritten.
  UopNode *outer = g.Add(g.MatMul(inner, g.Input({8, 8}), {4, 8}), g.Input({4, 8}), {4, 8});
  // Ties the three subgraphs under one root, with a unary and a copy on the way, so that a single
  // call has to reach all five sums.
  UopNode *root = g.Binary(2, g.Binary(2, sub, g.Unary(4, outer), {4, 8}), g.Copy(join, {0}),
                           {4, 8});
  FusionVisitedSet visited;
  FuseMatMulAdd(&root, visited);
  for (UopNode *sum : {second, left, right, inner, outer})
    EXPECT_EQ(sum->kind, UOP_FMMA);
}

TEST(Fusion, ProductSharedByTwoConsumersStaysValid) {
  // out0 = add(P, C) is fused; out1 = relu(P) and out2 = P still read the product.
  Graph g;
  UopNode *a = g.Input({4, 3}), *b = g.Input({3, 8}), *c = g.Input({4, 8});
  UopNode *product = g.MatMul(a, b, {4, 8});
  UopNode *sum = g.Add(product, c, {4, 8});
  UopNode *relu = g.Unary(4, product);
  // The sum comes first in the list, so the product is not yet materialised when the fusion is
  // considered.
  g.Prepare({sum, relu, product});
  EXPECT_EQ(sum->kind, UOP_FMMA);
  // The relu keeps reading the product node, which therefore has to be computed separately from
  // the fused sum.
  EXPECT_EQ(relu->inputs[0], product);
  EXPECT_EQ(product->kind, UOP_BINARY);
  EXPECT_EQ(product->inputs[0], a);
  EXPECT_TRUE(product->materialized) << "a requested output";
  EXPECT_TRUE(a->materialized && b->materialized && c->materialized);
}

TEST(Fusion, ProductMaterialisedByAnEarlierOutputIsNotFused) {
  Graph g;
  UopNode *product = g.MatMul(g.Input({4, 3}), g.Input({3, 8}), {4, 8});
  UopNode *sum = g.Add(product, g.Input({4, 8}), {4, 8});
  // With the product first, it is already materialised when the walk reaches the sum. Computing it
  // again inside a fused node would repeat work whose result is at hand, so the sum stays an
  // addition that reads it.
  g.Prepare({product, sum});
  EXPECT_TRUE(product->materialized);
  EXPECT_EQ(sum->kind, UOP_BINARY);
  EXPECT_EQ(sum->params.binary.op, BINARY_OP_ADD);

  // The other way round the product is fused first and kept for the later output.
  Graph h;
  UopNode *p2 = h.MatMul(h.Input({4, 3}), h.Input({3, 8}), {4, 8});
  UopNode *s2 = h.Add(p2, h.Input({4, 8}), {4, 8});
  h.Prepare({s2, p2});
  EXPECT_EQ(s2->kind, UOP_FMMA);
  EXPECT_TRUE(p2->materialized);
}

// ---------------------------------------------------------------------------

TEST(Materialization, SecondConsumerMaterialisesButOneConsumerTwiceDoesNot) {
  // What counts is the number of distinct consuming nodes, not of edges. Both edges from x lead to
  // square, whereas y is read by the unary 10 and by the binary 1.
  Graph g;
  UopNode *x = g.Unary(4, g.Input({8}));
  UopNode *square = g.Binary(2, x, x, {8});
  UopNode *y = g.Unary(4, g.Input({8}));
  UopNode *root = g.Binary(0, g.Unary(10, y), g.Binary(1, square, y, {8}), {8});
  g.Prepare({root});
  EXPECT_FALSE(x->materialized) << "mul(x, x) reads x from one kernel";
  EXPECT_TRUE(y->materialized) << "read by exp and by sub";
  EXPECT_FALSE(square->materialized);
  EXPECT_TRUE(root->materialized);
}

TEST(Materialization, CopiesTransposesAndKinds) {
  Graph g;
  UopNode *in = g.Input({4, 8});
  UopNode *identityInner = g.Copy(in, {});
  // The start of 1 along the rows makes this copy drop row 0, so it selects data and is not an
  // identity.
  UopNode *selecting = g.Copy(g.Unary(4, in), {1, 0});
  UopNode *transpose = g.Node(UOP_TRANSPOSE, {8, 4}, {g.Unary(5, identityInner)});
  UopNode *identityOut = g.Copy(g.Unary(6, in), {});
  UopNode *root = g.Binary(0, g.Unary(4, transpose), g.Node(UOP_RESHAPE, {8, 4}, {selecting}),
                           {8, 4});
  // identityOut is requested and identityInner is not. That is the only reason why two copies of
  // the same form get different answers.
  g.Prepare({root, identityOut});
  EXPECT_FALSE(identityInner->materialized);
  EXPECT_TRUE(selecting->materialized);
  EXPECT_TRUE(transpose->materialized) << "a transpose operand is always materialised";
  EXPECT_TRUE(identityOut->materialized) << "an identity copy that is an output";
  EXPECT_TRUE(in->materialized);

  struct Case {
    UopKind kind;
    bool materialized;
  } kinds[] = {
      {UOP_POOLING, true},       {UOP_CONVOLUTION, true},          {UOP_LRN_SCALE, true},
      {UOP_FFT, true},           {UOP_IFFT, true},                 {UOP_WINOGRAD_VTRANSFORM, true},
      {UOP_WINOGRAD_ATRANSFORM, true}, {UOP_UNARY, false},         {UOP_CAST, false},
      {UOP_BROADCAST, false},    {UOP_PAD, false},                 {UOP_WINOGRAD_UTRANSFORM, false},
      {UOP_LRN_OUTPUT, false},   {UOP_RESHAPE, false},             {UOP_OTHER, false},
  };
  for (const Case &c : kinds) {
    SCOPED_TRACE(c.kind);
    Graph h;
    // The node under test has one reader and is not a root, so neither a second consumer nor a
    // request can materialise it. The outcome depends on its kind alone.
    UopNode *node = h.Node(c.kind, {8}, {h.Input({8})});
    h.Prepare({h.Unary(4, node)});
    EXPECT_EQ(node->materialized, c.materialized);
  }
}

TEST(Materialization, ProductOperandsAreMaterialised) {
  Graph g;
  UopNode *a = g.Unary(4, g.Input({4, 3}));
  UopNode *b = g.Unary(4, g.Input({3, 8}));
  UopNode *c = g.Unary(4, g.Input({4, 1}));
  UopNode *d = g.Unary(4, g.Input({3, 1}));
  UopNode *product = g.MatMul(a, b, {4, 8});
  // The last extent of 1 keeps this product out of the fusion, which leaves an ordinary product
  // with an ordinary reader to compare with the fused one.
  UopNode *narrow = g.MatMul(a, d, {4, 1});
  UopNode *sum = g.Add(narrow, c, {4, 1});  // last extent 1: stays an addition
  UopNode *fused = g.Add(product, g.Unary(5, g.Input({4, 8})), {4, 8});
  // Taken before Prepare, because fusion rewrites the inputs: afterwards inputs[1] is b and the
  // addend has moved to inputs[2].
  UopNode *addend = fused->inputs[1];
  g.Prepare({sum, fused});
  EXPECT_EQ(sum->kind, UOP_BINARY);
  EXPECT_FALSE(sum->inputs[0]->materialized) << "a product read by one addition";
  // d has a single reader, so being the operand of a product is what materialises it. c also has a
  // single reader, an unfused addition, and stays folded.
  EXPECT_TRUE(a->materialized && d->materialized);
  EXPECT_FALSE(c->materialized);
  EXPECT_EQ(fused->kind, UOP_FMMA);
  // A fused node asks the same of all its operands, the addend included.
  EXPECT_TRUE(b->materialized && addend->materialized);
}

TEST(Materialization, InPlaceJoins) {
  Graph g;
  UopNode *p0 = g.Unary(4, g.Input({1, 1}));
  UopNode *p1 = g.Unary(4, g.Input({1, 2}));
  UopNode *p2 = g.Unary(4, g.Input({1, 3}));
  UopNode *p3 = g.Unary(4, g.Input({1, 4}));
  // Extents along axis 1 are 1 + 2 = 3 here, 3 + 4 = 7 for right and 10 for outer, with join
  // offsets 1, 3 and 3.
  UopNode *left = g.Join(p0, p1, 1);
  UopNode *right = g.Join(p2, p3, 1);
  UopNode *outer = g.Join(left, right, 1);
  ASSERT_TRUE(outer->IsInPlaceJoin());
  g.Prepare({outer});
  // Nested joins are marked and get no buffer of their own. Their four leaves are materialised
  // instead, and so is the outermost join.
  EXPECT_TRUE(left->nestedInPlaceJoin && right->nestedInPlaceJoin);
  EXPECT_FALSE(left->materialized || right->materialized);
  EXPECT_TRUE(p0->materialized && p1->materialized && p2->materialized && p3->materialized);
  EXPECT_TRUE(outer->materialized) << "a requested output";

  // A join that does not append (offset 0) is materialised itself.
  Graph h;
  UopNode *q0 = h.Unary(4, h.Input({1, 2}));
  UopNode *q1 = h.Unary(4, h.Input({1, 3}));
  UopNode *prepend = h.Join(q0, q1, 1, /*inPlace=*/false);
  h.Prepare({h.Unary(5, prepend)});
  EXPECT_TRUE(prepend->materialized);
  // The roles are swapped compared with an appending join: the parts fold into the join, which is
  // itself materialised.
  EXPECT_FALSE(q0->materialized || q1->materialized);
}

// Which joins are realised in place (the parts write into the consumer's buffer)
// and which are selected from their parts by the consumer. `inner` is a join
// nested in `join` (or none); it always goes with its outer join.
TEST(JoinPlacement, InPlaceOnlyWhenEveryPartCanBePlacedAndTheConsumerKeepsPlaces) {
  // A join and the one nested in it share one answer, so a single unsuitable part or consumer
  // turns both to selection.
  struct Built {
    std::vector<UopNode *> roots;
    UopNode *join;
    UopNode *inner;
  };
  struct Case {
    const char *name;
    // The builders capture nothing, which lets each lambda convert to this plain function pointer.
    Built (*build)(Graph &g);
    bool inPlace;
  } cases[] = {
      {"computed parts",
       [](Graph &g) -> Built {
         UopNode *j = g.Join(g.Unary(4, g.Input({1, 2})), g.Unary(4, g.Input({1, 3})), 1);
         return {{g.Unary(5, j)}, j, nullptr};
       },
       true},
      {"a graph input as a part",
       [](Graph &g) -> Built {
         UopNode *j = g.Join(g.Input({1, 2}), g.Unary(4, g.Input({1, 3})), 1);
         return {{g.Unary(5, j)}, j, nullptr};
       },
       false},
      {"fixed data as a part",
       [](Graph &g) -> Built {
         UopNode *j = g.Join(g.Unary(4, g.Input({1, 2})), g.Node(UOP_FIXED, {1, 3}), 1);
         return {{g.Unary(5, j)}, j, nullptr};
       },
       false},
      {"a requested part",
       [](Graph &g) -> Built {
         UopNode *p = g.Unary(4, g.Input({1, 3}));
         // p is a part of the join and also a root in the list returned below, so its value is
         // wanted outside the join too.
         UopNode *j = g.Join(g.Unary(4, g.Input({1, 2})), p, 1);
         return {{g.Unary(5, j), p}, j, nullptr};
       },
       false},
      {"a part read elsewhere",
       [](Graph &g) -> Built {
         UopNode *p = g.Unary(4, g.Input({1, 3}));
         UopNode *j = g.Join(g.Unary(4, g.Input({1, 2})), p, 1);
         return {{g.Unary(5, j), g.Unary(6, p)}, j, nullptr};
       },
       false},
      {"one part twice",
       [](Graph &g) -> Built {
         UopNode *p = g.Unary(4, g.Input({1, 3}));
         // The same node would need two places at once, at offsets 0 and 3 of the joined axis.
         UopNode *j = g.Join(p, p, 1);
         return {{g.Unary(5, j)}, j, nullptr};
       },
       false},
      {"a reshape of a node read elsewhere",
       [](Graph &g) -> Built {
         UopNode *t = g.Unary(4, g.Input({3}));
         // The part itself has one reader, but it is a reshape of t, which a second root also
         // reads. The placement therefore has to look through the reshape.
         UopNode *j = g.Join(g.Unary(4, g.Input({1, 2})), g.Node(UOP_RESHAPE, {1, 3}, {t}), 1);
         return {{g.Unary(5, j), g.Unary(6, t)}, j, nullptr};
       },
       false},
      {"nested, computed parts",
       [](Graph &g) -> Built {
         UopNode *inner = g.Join(g.Unary(4, g.Input({1, 2})), g.Unary(4, g.Input({1, 3})), 1);
         UopNode *j = g.Join(inner, g.Unary(4, g.Input({1, 1})), 1);
         return {{g.Unary(5, j)}, j, inner};
       },
       true},
      {"nested, a graph input outside",
       [](Graph &g) -> Built {
         UopNode *inner = g.Join(g.Unary(4, g.Input({1, 2})), g.Unary(4, g.Input({1, 3})), 1);
         // The unsuitable part belongs to the outer join, yet the inner join, whose own parts are
         // all computed, is expected to give way with it.
         UopNode *j = g.Join(inner, g.Input({1, 1}), 1);
         return {{g.Unary(5, j)}, j, inner};
       },
       false},
      {"a part whose kernel places a join of its own",
       [](Graph &g) -> Built {
         UopNode *inner = g.Join(g.Unary(4, g.Input({1, 2})), g.Unary(4, g.Input({1, 3})), 1);
         // Here a unary stands between the two joins, so inner belongs to the kernel of a part and
         // is not nested in j. It is returned as null because its own placement is not checked.
         UopNode *j = g.Join(g.Unary(6, inner), g.Unary(4, g.Input({1, 1})), 1);
         return {{g.Unary(5, j)}, j, nullptr};
       },
       false},
      {"consumed by a cast to f16",
       [](Graph &g) -> Built {
         UopNode *j = g.Join(g.Unary(4, g.Input({1, 2})), g.Unary(4, g.Input({1, 3})), 1);
         // The cast is separated from the join by a unary, so the whole path up to the root counts
         // and not just the direct reader.
         return {{g.Node(UOP_CAST, {1, 5}, {g.Unary(5, j)}, DT_F16)}, j, nullptr};
       },
       false},
      {"consumed by a broadcast",
       [](Graph &g) -> Built {
         UopNode *j = g.Join(g.Unary(4, g.Input({1, 2})), g.Unary(4, g.Input({1, 3})), 1);
         // One element of the {1, 5} join appears three times in the {3, 1, 5} result, so it has
         // no single place there.
         UopNode *b = g.Node(UOP_BROADCAST, {3, 1, 5}, {j});
         b->params.broadcast.size = 3;
         return {{b}, j, nullptr};
       },
       false},
      {"consumed by a transpose",
       [](Graph &g) -> Built {
         UopNode *j = g.Join(g.Unary(4, g.Input({1, 2})), g.Unary(4, g.Input({1, 3})), 1);
         // The transpose turns {1, 5} into {5, 1}, so elements do not keep the positions they had
         // in the join.
         UopNode *t = g.Node(UOP_TRANSPOSE, {5, 1}, {g.Unary(5, j)});
         t->params.transpose.perm[0] = 1;
         return {{t}, j, nullptr};
       },
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Graph g;
    Built built = c.build(g);
    g.Prepare(built.roots);
    // Needs the roots already prepared, and writes its answer into the join parameters that are
    // read below.
    ChooseJoinPlacement(built.roots);
    EXPECT_EQ(built.join->params.join.partsInPlace, c.inPlace);
    if (built.inner) {
      EXPECT_EQ(built.inner->params.join.partsInPlace, c.inPlace);
    }
  }
}

// The graph is never prepared, and many nodes have no inputs at all, so the answers rest on each
// node's kind and parameters and not on its consumers. Copies, unaries and joins appear twice
// because their kind alone does not decide: the start, the op and the join offset do.
TEST(Materialization, CanFuseIntoConsumerByKind) {
  Graph g;
  UopNode *in = g.Input({2, 4});
  struct Case {
    const char *name;
    UopNode *node;
    bool fuses;
  } cases[] = {
      {"input", in, true},
      {"fixed", g.Node(UOP_FIXED, {2, 4}), true},
      {"identity copy", g.Copy(in, {}), true},
      {"selecting copy", g.Copy(in, {1}), false},
      {"relu", g.Unary(4, in), true},
      {"softmax", g.Unary(UNARY_OP_SOFTMAX, in), false},
      {"add", g.Add(in, in, {2, 4}), true},
      {"matmul", g.MatMul(in, in, {2, 2}), false},
      {"fmma", g.Node(UOP_FMMA, {2, 4}), false},
      {"lrn output", g.Node(UOP_LRN_OUTPUT, {2, 4}), true},
      {"lrn scale", g.Node(UOP_LRN_SCALE, {2, 4}), false},
      {"broadcast", g.Node(UOP_BROADCAST, {2, 4}), true},
      {"reshape", g.Node(UOP_RESHAPE, {8}), true},
      {"pad", g.Node(UOP_PAD, {4, 4}), true},
      {"pooling", g.Node(UOP_POOLING, {2, 4}), false},
      {"convolution", g.Node(UOP_CONVOLUTION, {2, 4}), false},
      {"fft", g.Node(UOP_FFT, {2, 4}), false},
      {"ifft", g.Node(UOP_IFFT, {2, 4}), false},
      {"winograd v", g.Node(UOP_WINOGRAD_VTRANSFORM, {2, 4}), false},
      {"winograd u", g.Node(UOP_WINOGRAD_UTRANSFORM, {2, 4}), true},
      {"winograd a", g.Node(UOP_WINOGRAD_ATRANSFORM, {2, 4}), false},
      {"cast", g.Node(UOP_CAST, {2, 4}), true},
      {"transpose", g.Node(UOP_TRANSPOSE, {4, 2}), true},
      {"other", g.Node(UOP_OTHER, {2, 4}), true},
      {"in-place join", g.Join(g.Input({1, 2}), g.Input({1, 3}), 1), true},
      {"prepending join", g.Join(g.Input({1, 2}), g.Input({1, 3}), 1, false), false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(CanFuseIntoConsumer(c.node), c.fuses) << c.name;
}

} // namespace
