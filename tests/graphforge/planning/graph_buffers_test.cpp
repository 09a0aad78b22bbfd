// Buffer planning inside a whole graph creation: the printed map and the dumps of a
// compiled graph, and an intermediate buffer that the device refuses.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "graphforge.h"
#include "device_context_fixture.h"
#include "kernel_records.h"
#include "ksxocl_testing.h"
#include "tensor_records.h"

namespace {

class GraphBuffers : public DeviceContextTest {
protected:
  // out = add(neg(y2), abs(y2)), y2 = add(exp(y1), abs(y1)), y1 = relu(x): y1 and y2
  // are each read by two nodes, so the graph has three kernels in a chain.
  ksxtenraTensor *Chain(uint64_t elements) {
    ksxtenraTensor *x = records.Input(KSXTENRA_TYPE_F32, {elements});
    ksxtenraTensor *y1 = records.Unary(x, KSXTENRA_UNARY_RELU);
    ksxtenraTensor *y2 = records.Binary(records.Unary(y1, KSXTENRA_UNARY_EXP),
                                        records.Unary(y1, KSXTENRA_UNARY_ABS), KSXTENRA_BINARY_ADD);
    return records.Binary(records.Unary(y2, KSXTENRA_UNARY_NEGATE),
                          records.Unary(y2, KSXTENRA_UNARY_ABS), KSXTENRA_BINARY_ADD);
  }

  /// Creates the graph of one output with the buffer map printed into *printed.
  KernelGraph *CreatePrintingTheMap(ksxtenraTensor *output, int *status, std::string *printed) {
    context.printBuffers = 1;
    ksxtenraTensor *outputs[] = {output};
    testing::internal::CaptureStdout();
    KernelGraph *graph = genKSXTENRAGraph(&context, 1, outputs, status);
    fflush(stdout);
    *printed = testing::internal::GetCapturedStdout();
    return graph;
  }

  void ExpectEverythingReleased() {
    ksxocl_object_counts counts;
    ksxocl_get_object_counts(&counts);
    EXPECT_EQ(counts.mem_objects.created, counts.mem_objects.released);
    EXPECT_EQ(counts.kernels.created, counts.kernels.released);
    EXPECT_EQ(counts.programs.created, counts.programs.released);
  }

  TensorRecords records;
};

TEST_F(GraphBuffers, PrintedMapOfAChainWithAndWithoutReuse) {
  struct Case {
    uint32_t reuse;
    const char *map;
  } cases[] = {
      // The second kernel reads the first element by element and may overwrite it.
      {1, "CL Buffer ID: 0\nCL Buffer Size: 256 bytes\n"
          "Mapped TENRA Buffers: 0 (256 bytes);1 (256 bytes);\n"
          "TENRA Buffer Size: 768\nCL Buffer Size: 256\n"},
      {0, "CL Buffer ID: 0\nCL Buffer Size: 256 bytes\nMapped TENRA Buffers: 0 (256 bytes);\n"
          "CL Buffer ID: 1\nCL Buffer Size: 256 bytes\nMapped TENRA Buffers: 1 (256 bytes);\n"
          "TENRA Buffer Size: 768\nCL Buffer Size: 512\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reuse ? "reuse on" : "reuse off");
    context.reuseBuffers = c.reuse;
    int status = 1;
    std::string printed;
    KernelGraph *graph = CreatePrintingTheMap(Chain(64), &status, &printed);
    ASSERT_NE(graph, nullptr) << status;
    EXPECT_EQ(status, CL_SUCCESS);
    EXPECT_EQ(printed, c.map);
    ASSERT_EQ(graph->kernelCount, 3u);
    const KernelNode *out = graph->outputs[0];
    EXPECT_EQ(out->output, nullptr) << "the output writes the caller's buffer";
    ASSERT_EQ(out->argCount, 1u);
    const auto *y2 = reinterpret_cast<const KernelNode *>(out->argValues[0]);
    ASSERT_EQ(y2->argCount, 1u);
    const auto *y1 = reinterpret_cast<const KernelNode *>(y2->argValues[0]);
    ASSERT_NE(y1->output, nullptr);
    ASSERT_NE(y2->output, nullptr);
    EXPECT_EQ(y1->output == y2->output, c.reuse == 1);
    graphDestroy(graph);
  }
  ExpectEverythingReleased();
}

/// The OpenCL buffers the records of a graph write into, each once.
std::set<cl_mem> BoundBuffers(const KernelGraph *graph) {
  std::set<cl_mem> buffers;
  for (const KernelNode *record : ReachableRecords(graph))
    if (record->output)
      buffers.insert(record->output);
  return buffers;
}

/// The number after `label` on the printed map's last line that starts with it.
uint64_t PrintedNumber(const std::string &map, const std::string &label) {
  size_t at = map.rfind(label);
  return at == std::string::npos ? ~0ull : std::stoull(map.substr(at + label.size()));
}

TEST_F(GraphBuffers, EveryPlannedBufferOfAnInPlaceJoinIsBound) {
  // y = neg(join(exp(x), abs(x))) is read by two nodes, so it has a buffer of its
  // own, and the two parts write straight into it: the only intermediate buffer.
  const uint64_t elements = 400;
  const uint64_t joinBytes = 2 * elements * sizeof(float);
  for (uint32_t reuse : {1u, 0u}) {
    SCOPED_TRACE(reuse ? "reuse on" : "reuse off");
    context.reuseBuffers = reuse;
    ksxtenraTensor *x = records.Input(KSXTENRA_TYPE_F32, {elements});
    ksxtenraTensor *join = records.Join(records.Unary(x, KSXTENRA_UNARY_EXP),
                                        records.Unary(x, KSXTENRA_UNARY_ABS), 0, elements, 0);
    ksxtenraTensor *y = records.Unary(join, KSXTENRA_UNARY_NEGATE);
    ksxtenraTensor *out = records.Binary(records.Unary(y, KSXTENRA_UNARY_EXP),
                                         records.Unary(y, KSXTENRA_UNARY_ABS), KSXTENRA_BINARY_ADD);
    int status = 1;
    std::string printed;
    KernelGraph *graph = CreatePrintingTheMap(out, &status, &printed);
    ASSERT_NE(graph, nullptr) << status;

    std::set<cl_mem> bound = BoundBuffers(graph);
    uint64_t boundBytes = 0;
    for (cl_mem buffer : bound) {
      size_t size = 0;
      ASSERT_EQ(clGetMemObjectInfo(buffer, CL_MEM_SIZE, sizeof size, &size, nullptr), CL_SUCCESS);
      boundBytes += size;
    }
    size_t groups = 0;
    for (size_t at = printed.find("CL Buffer ID:"); at != std::string::npos;
         at = printed.find("CL Buffer ID:", at + 1))
      ++groups;
    EXPECT_EQ(bound.size(), 1u) << printed;
    EXPECT_EQ(groups, bound.size()) << "every buffer created is bound to a record\n" << printed;
    EXPECT_EQ(PrintedNumber(printed, "\nCL Buffer Size: "), boundBytes) << printed;
    // The planned buffers: y's and the requested output's, none for the parts.
    EXPECT_EQ(PrintedNumber(printed, "TENRA Buffer Size: "), 2 * joinBytes) << printed;
    graphDestroy(graph);
  }
  ExpectEverythingReleased();
}

TEST_F(GraphBuffers, DumpsOfACompiledGraphAreWrittenAndReadable) {
  char pattern[] = "/tmp/graphforge_graph_dumps_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string dir = pattern;
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);

  context.dumpTensorGraph = 1;
  ksxtenraTensor *outputs[] = {Chain(64)};
  int status = 1;
  KernelGraph *graph = genKSXTENRAGraph(&context, 1, outputs, &status);
  ASSERT_EQ(chdir(previous), 0);
  ASSERT_NE(graph, nullptr) << status;

  std::string dot = KSX_DOT;
  for (const char *name : {"uop_graph.dot", "kernel_graph.dot"}) {
    std::string path = dir + "/" + name;
    std::ifstream in(path);
    ASSERT_TRUE(in.good()) << name << " was not written";
    std::ostringstream text;
    text << in.rdbuf();
    if (std::string(name) == "kernel_graph.dot") {
      // The requested output's planned buffer (id 2) belongs to no group.
      char head[64];
      snprintf(head, sizeof head, "[label=\"%u ", graph->outputs[0]->kernelIndex);
      size_t at = text.str().find(head);
      ASSERT_NE(at, std::string::npos);
      EXPECT_NE(text.str().find("\n2 -1\n\"];", at), std::string::npos);
    } else {
      EXPECT_NE(text.str().find("color=blue\nshape=doublecircle"), std::string::npos);
    }
    std::string command = dot + " -Tsvg '" + path + "' -o /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << name;
    unlink(path.c_str());
  }
  rmdir(dir.c_str());
  graphDestroy(graph);
  ExpectEverythingReleased();
}

TEST_F(GraphBuffers, RefusedIntermediateBufferFailsGraphCreation) {
  // y = add(x, x) is read by two nodes, so it gets an intermediate buffer, one
  // larger than the device can allocate. Graph creation must fail with the
  // device's status rather than hand the kernels a NULL buffer.
  cl_ulong maxAlloc = 0;
  ASSERT_EQ(clGetDeviceInfo(device, CL_DEVICE_MAX_MEM_ALLOC_SIZE, sizeof maxAlloc, &maxAlloc,
                            nullptr),
            CL_SUCCESS);
  const uint64_t elementSize = 8; // cmplx_f32
  const uint64_t elements = maxAlloc / elementSize + 64;
  if (elements > 0x7fffffffu)
    GTEST_SKIP() << "the device allocates more than kernels can index";
  for (uint32_t reuse : {1u, 0u}) {
    SCOPED_TRACE(reuse ? "reuse on" : "reuse off");
    context.reuseBuffers = reuse;
    ksxtenraTensor *x = records.Input(KSXTENRA_TYPE_CMPLX_F32, {elements});
    ksxtenraTensor *y = records.Binary(x, x, KSXTENRA_BINARY_ADD);
    ksxtenraTensor *outputs[] = {records.Binary(records.Binary(y, x, KSXTENRA_BINARY_ADD),
                                                records.Binary(y, x, KSXTENRA_BINARY_SUB),
                                                KSXTENRA_BINARY_ADD)};
    int status = 0;
    KernelGraph *graph = genKSXTENRAGraph(&context, 1, outputs, &status);
    EXPECT_EQ(graph, nullptr);
    EXPECT_EQ(status, CL_INVALID_BUFFER_SIZE);
    if (graph)
      graphDestroy(graph);
  }
  ExpectEverythingReleased();
}

} // namespace
