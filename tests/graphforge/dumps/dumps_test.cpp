// Dot dumps of the node graph and the kernel graph: golden files with addresses
// replaced by n0, n1, ... in order of appearance, and every dump read back by dot.
//
// KSX_UPDATE_GOLDEN=1 rewrites the golden files from the current output.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "dumps/GraphDump.h"
#include "fusion/MatMulFusion.h"
#include "model/UopArena.h"
#include "model/UopNode.h"
#include "kernel_records.h"
#include "node_graph_builder.h"

namespace {

// Reads in binary mode so that comparisons are byte for byte. A file that cannot be opened gives
// an empty string, so a missing golden file shows up as a text mismatch.
std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Copies the text between matches and replaces each quoted address by a quoted name. Equal
// addresses get equal names, so the graph's edges survive: "0xa0" -> "0xb0" followed by "0xa0"
// becomes "n0" -> "n1" followed by "n0".
std::string NormalizeAddresses(const std::string &text) {
  // Addresses are always written quoted ("%p"); shape text such as 1x0x0 is not.
  static const std::regex address("\"0x[0-9a-f]+\"");
  std::map<std::string, std::string> names;
  std::string out;
  auto begin = std::sregex_iterator(text.begin(), text.end(), address);
  size_t last = 0;
  for (auto it = begin; it != std::sregex_iterator(); ++it) {
    out += text.substr(last, it->position() - last);
    // The new name is built before emplace inserts anything, so the first address gets n0. For an
    // address seen before, emplace inserts nothing and returns the entry with its first name.
    auto found =
        names.emplace(it->str(), "\"n" + std::to_string(names.size()) + "\"").first;
    out += found->second;
    last = it->position() + it->length();
  }
  // Adds what follows the last address; with no address at all, last is still 0 and the text comes
  // back unchanged.
  return out + text.substr(last);
}

class DumpTest : public testing::Test {
protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array and
    // not a string literal.
    char pattern[] = "/tmp/graphforge_dumps_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    for (const std::string &file : written)
      unlink(file.c_str());
    // rmdir removes only an empty directory, so a test must get the name of every file it creates
    // there from Path, or the directory stays behind.
    rmdir(dir.c_str());
  }
  // Records the name for TearDown without creating the file. The result is returned by value, so
  // it stays valid when a later call makes the vector reallocate.
  std::string Path(const std::string &name) {
    written.push_back(dir + "/" + name);
    return written.back();
  }

  // dot must accept the file without a diagnostic.
  void ExpectDotAccepts(const std::string &path) {
    std::string dot = KSX_DOT;
    ASSERT_EQ(dot.find("NOTFOUND"), std::string::npos) << "Graphviz dot is not installed";
    std::string log = Path("dot.log");
    // Only the diagnostics are kept, in the log; the rendered SVG is thrown away.
    std::string command = dot + " -Tsvg '" + path + "' -o /dev/null 2>'" + log + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << ReadFile(log);
    // dot can print a warning and still exit with 0, so the log has to be empty as well.
    EXPECT_EQ(ReadFile(log), "") << path;
  }

  void ExpectGolden(const std::string &path, const std::string &golden) {
    std::string text = NormalizeAddresses(ReadFile(path));
    std::string goldenPath = std::string(GOLDEN_DIR) + "/" + golden;
    const char *update = std::getenv("KSX_UPDATE_GOLDEN");
    // In update mode nothing is compared, so this check passes whatever the dump contains. Only
    // the exact value 1 turns it on.
    if (update && std::string(update) == "1") {
      std::ofstream(goldenPath, std::ios::binary) << text;
      return;
    }
    EXPECT_EQ(text, ReadFile(goldenPath)) << golden;
  }

  std::string dir;
  std::vector<std::string> written;
};

// ---------------------------------------------------------------------------
// Node graphs

struct NodeGraph : NodeGraphBuilder {
  // The op is written through params.binary for unary and pooling nodes too, so the dump sees it
  // only if those kinds keep their op in the same place.
  UopNode *Op(UopKind kind, int32_t op, std::initializer_list<UopNode *> inputs,
              std::initializer_list<uint64_t> sizes) {
    UopNode *node = Node(kind, sizes, inputs);
    node->params.binary.op = op;
    return node;
  }
};

// x feeds both relu and rows, and relu feeds both the join and square, so the dump has to cope
// with nodes reached along several paths and from two roots.
TEST_F(DumpTest, UopGraphOfSharedNodesViewsJoinsAndFusedProduct) {
  NodeGraph g;
  UopNode *x = g.Input({2, 4});
  UopNode *w = g.Node(UOP_FIXED, {4, 3});
  UopNode *bias = g.Input({3, 3});
  UopNode *relu = g.Op(UOP_UNARY, 4, {x}, {2, 4});
  UopNode *rows = g.Node(UOP_COPY, {1, 4}, {x});
  CopyParams &copy = rows->params.copy;
  // The end positions are inclusive: row 1 to 1 and columns 0 to 3 give the 1x4 shape of this
  // view.
  copy.start[0] = 1, copy.end[0] = 1, copy.end[1] = 3, copy.step[0] = copy.step[1] = 1;
  UopNode *join = g.Node(UOP_JOIN, {3, 4}, {relu, rows});
  join->params.join.axis = 0;
  // The second part starts after the two rows of relu, and 2 + 1 rows make the join's 3x4 shape.
  // The product with the 4x3 w is then 3x3.
  join->params.join.joinOffset = 2;
  UopNode *product = g.Op(UOP_BINARY, BINARY_OP_MATMUL, {join, w}, {3, 3});
  UopNode *sum = g.Op(UOP_BINARY, BINARY_OP_ADD, {product, g.Op(UOP_UNARY, 10, {bias}, {3, 3})},
                      {3, 3});
  // Both operands are the same node, so one consumer refers twice to one producer.
  UopNode *square = g.Op(UOP_BINARY, 2, {relu, relu}, {2, 4});
  UopNode *roots[] = {sum, square};
  g.Prepare({sum, square});
  // Prepare must have turned the addition into the fused kind. Stopping here also keeps update
  // mode from overwriting the golden file with an unfused graph.
  ASSERT_EQ(sum->kind, UOP_FMMA);

  std::string path = Path("uop_graph.dot");
  WriteUopGraphDot(roots, 2, path.c_str());
  ExpectGolden(path, "uop_graph_views_and_fmma.dot");
  ExpectDotAccepts(path);
}

TEST_F(DumpTest, UopGraphOfNamelessKindsUnknownTypesAndLongShapes) {
  NodeGraph g;
  UopNode *in = g.Input({2, 2});
  UopNode *pool = g.Op(UOP_POOLING, 1, {in}, {2, 2}); // op 1 has no name
  UopNode *other = g.Node(UOP_OTHER, {2, 2}, {pool}, /*type=*/12);
  UopNode *wide = g.Node(UOP_RESHAPE, {1, 1, 1, 1, 1, 1}, {other});
  // Six extents of 20 digits and five separators make 125 characters, 131 with "size: ", which is
  // enough to force the cut. They are set after the node is built, through the layout alone.
  for (int d = 0; d < 6; ++d)
    wide->layout.dims[d].size = 18446744073709551615ull;
  UopNode *roots[] = {wide};
  g.Prepare({wide});

  std::string path = Path("uop_graph.dot");
  WriteUopGraphDot(roots, 1, path.c_str());
  ExpectGolden(path, "uop_graph_nameless.dot");
  ExpectDotAccepts(path);

  // The shape text of the label is cut to 99 characters.
  std::string text = ReadFile(path);
  std::string head = "[label=\"reshape\nsize: ";
  size_t at = text.find(head);
  ASSERT_NE(at, std::string::npos);
  // Steps back over "size: ", because those six characters count towards the 99. The next quote
  // closes the label, so the type line is cut off as well.
  size_t shape = at + head.size() - std::string("size: ").size();
  size_t end = text.find('"', shape);
  EXPECT_EQ(end - shape, 99u);
}

TEST_F(DumpTest, UopGraphWithoutRootsAndUnopenableFile) {
  std::string path = Path("uop_graph.dot");
  WriteUopGraphDot(nullptr, 0, path.c_str());
  EXPECT_EQ(ReadFile(path), "digraph uop_graph{\n}\n");
  ExpectDotAccepts(path);
  // A directory that does not exist: nothing is written, nothing fails.
  NodeGraph g;
  UopNode *roots[] = {g.Input({1})};
  // There is no result to inspect; the check is that the call returns without crashing.
  WriteUopGraphDot(roots, 1, (dir + "/missing/uop_graph.dot").c_str());
}

TEST(DescribeTensor, ShapeAndTypeText) {
  struct Case {
    TensorLayout layout;
    const char *text;
  } cases[] = {
      {MakeLayout(DT_F32, {2, 3, 4}), "size: 2x3x4\ntype: f32"},
      {MakeLayout(DT_U8, {7}), "size: 7\ntype: u8"},
      {MakeLayout(DT_CMPLX_F16, {1, 2, 3, 4, 5, 6}), "size: 1x2x3x4x5x6\ntype: cmplx_f16"},
      {MakeLayout(10, {5, 5}), "size: 5x5\ntype: "},
  };
  for (const Case &c : cases) {
    std::ostringstream os;
    DescribeTensor(os, c.layout);
    EXPECT_EQ(os.str(), c.text);
  }
  // The first extent is written even for a layout without dimensions.
  TensorLayout empty{};
  // The zeroed layout has type 0, which prints as i8.
  empty.dims[0].size = 9;
  std::ostringstream os;
  DescribeTensor(os, empty);
  EXPECT_EQ(os.str(), "size: 9\ntype: i8");
  // An unknown type leaves the stream usable for the text that follows it.
  std::ostringstream description;
  DescribeTensor(description, MakeLayout(42, {3}));
  // A stream left in a failed state would ignore this insertion, and the text would end after
  // "type: ".
  description << "\nGlobal: <3,1,1>";
  EXPECT_EQ(description.str(), "size: 3\ntype: \nGlobal: <3,1,1>");
}

// ---------------------------------------------------------------------------
// Kernel graphs

struct KernelGraphFixture : KernelRecords {
  PlanEntryList entries;
  PlannedBufferList buffers;
  ksxtenraTensor input{};
  char constant = 0;

  // Ids follow the order of the calls, so a record's id equals its index in entries. The
  // description may be a string literal, so nothing may write to it or free it through the record.
  KernelNode *Add(const char *description, const KernelArgs &args, int32_t bufferId) {
    KernelNode *record = NewRecord(args, static_cast<uint32_t>(entries.size()));
    record->description = const_cast<char *>(description);
    KernelPlanEntry entry;
    entry.kernel = record;
    entry.bufferId = bufferId;
    entries.push_back(entry);
    return record;
  }
  // Arguments carry addresses as 64-bit integers. Those of input and constant are addresses of
  // members, so the fixture must not be moved once records refer to them.
  uint64_t Ref(const KernelNode *record) { return reinterpret_cast<uint64_t>(record); }
  uint64_t InputRef() { return reinterpret_cast<uint64_t>(&input); }
  uint64_t ConstantRef() { return reinterpret_cast<uint64_t>(&constant); }
};

// A diamond: k1 and k2 both read k0, and the wait marker joins them again. Buffer 1 is planned for
// both k1 and the marker, and buffers 0 and 2 share group 0.
TEST_F(DumpTest, KernelGraphWithSharedProducersAndPlannedBuffers) {
  KernelGraphFixture f;
  KernelNode *k0 = f.Add("0 Main\nrelu size: 8\ntype: f32\nGlobal: <8,1,1>\nLocal: <8,1,1>\n",
                         {{KERNEL_ARG_INPUT, f.InputRef()}, {KERNEL_ARG_CONSTANT, f.ConstantRef()}},
                         0);
  KernelNode *k1 = f.Add("1 Main", {{KERNEL_ARG_PRODUCER, f.Ref(k0)}}, 1);
  KernelNode *k2 = f.Add("2 Main", {{KERNEL_ARG_PRODUCER, f.Ref(k0)}}, 2);
  KernelNode *wait = f.Add(" Wait", {{KERNEL_ARG_PRODUCER, f.Ref(k1)}, {KERNEL_ARG_PRODUCER, f.Ref(k2)}}, 1);
  // The output reads the marker, waits on K0 and carries a description of its own.
  KernelNode *out = f.Add(nullptr,
                          {{KERNEL_ARG_PRODUCER, f.Ref(wait)},
                           {KERNEL_ARG_DEPENDENCY, f.Ref(k0)},
                           {KERNEL_ARG_INPUT, f.InputRef()},
                           {KERNEL_ARG_NONE, 0},
                           {KERNEL_ARG_PRODUCER, f.Ref(k2)}},
                          3);
  // A buffer id of -1 stands for an entry with no planned buffer, so it must not be used as an
  // index into buffers.
  KernelNode *unplanned = f.Add("5 Main", {{KERNEL_ARG_PRODUCER, f.Ref(k0)}}, -1);
  f.buffers.resize(4);
  int32_t groups[] = {0, 1, 0, -1}; // buffer 3 is the requested output's
  for (int b = 0; b < 4; ++b) {
    f.buffers[b].id = b;
    f.buffers[b].groupId = groups[b];
  }
  // k1 is a requested output and also a producer of the marker, so it is reached both from the
  // output list and through another kernel.
  KernelNode *outputs[] = {out, unplanned, k1};
  KernelGraph graph{};
  graph.outputs = outputs;
  graph.outputCount = 3;
  graph.kernelCount = 6;

  std::string path = Path("kernel_graph.dot");
  WriteKernelGraphDot(&graph, f.entries, f.buffers, path.c_str());
  ExpectGolden(path, "kernel_graph_shared.dot");
  ExpectDotAccepts(path);
}

TEST_F(DumpTest, KernelGraphWithoutOutputs) {
  KernelGraph graph{};
  std::string path = Path("kernel_graph.dot");
  WriteKernelGraphDot(&graph, {}, {}, path.c_str());
  // Unlike the node graph's dump, this one ends without a newline after the closing brace.
  EXPECT_EQ(ReadFile(path), "digraph kernel_graph{\n}");
  ExpectDotAccepts(path);
  WriteKernelGraphDot(&graph, {}, {}, (dir + "/missing/kernel_graph.dot").c_str());
}

} // namespace
