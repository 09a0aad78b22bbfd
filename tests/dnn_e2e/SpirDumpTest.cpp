// With the "DumpSPIR" hint every kernel's bitcode is written to
// "vorsa_spir_dump_<n>.bc" in the working directory, numbered on across graphs;
// the files read back with llvm-dis and show one kernel per materialised node,
// its metadata and the builtins it calls, declared under their mangled names.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "DeviceFixture.h"

namespace {

class SpirDump : public DeviceTest {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/spirdumpXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory = pattern;
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(directory.c_str()), 0);
    DeviceTest::SetUp();
  }
  void TearDown() override {
    DeviceTest::TearDown();
    for (const std::string &name : Dumps())
      std::remove((directory + "/" + name).c_str());
    for (const char *name : {"dis.ll", "uop_graph.dot", "kernel_graph.dot", "tensor_network.dot",
                             "tenra_graph.dot"}) {
      std::remove((directory + "/" + name).c_str());
      rmdir((directory + "/" + name).c_str());
    }
    ASSERT_EQ(chdir(previous), 0);
    rmdir(directory.c_str());
  }

  /// Dump numbers present in the directory, ascending.
  std::vector<unsigned> DumpNumbers() {
    std::vector<unsigned> numbers;
    for (const std::string &name : Dumps())
      numbers.push_back(unsigned(std::stoul(name.substr(16))));
    std::sort(numbers.begin(), numbers.end());
    return numbers;
  }

  std::vector<std::string> Dumps() {
    std::vector<std::string> names;
    if (DIR *dir = opendir(directory.c_str())) {
      while (dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name.rfind("vorsa_spir_dump_", 0) == 0 && name.size() > 19 &&
            name.compare(name.size() - 3, 3, ".bc") == 0)
          names.push_back(name);
      }
      closedir(dir);
    }
    return names;
  }

  std::string Disassemble(unsigned number) {
    std::string command = std::string(KSX_LLVM_DIS_PATH) + " vorsa_spir_dump_" +
                          std::to_string(number) + ".bc -o dis.ll";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream file("dis.ll");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  std::string directory;
  char previous[4096] = {};
};

size_t Count(const std::string &text, const std::regex &pattern) {
  return size_t(std::distance(std::sregex_iterator(text.begin(), text.end(), pattern),
                              std::sregex_iterator()));
}

TEST_F(SpirDump, EachKernelIsDumpedAndReadsBackWithItsMetadataAndBuiltins) {
  ScopedHint dump("DumpSPIR", "1");
  RecreateContext();
  ksxtenraDescriptor desc = Desc(KSXTENRA_TYPE_F32, {100});
  ksxtenraTensor *x = FromInput(Input(desc));
  ksxtenraTensor *s = Unary(x, KSXTENRA_UNARY_SQRT);
  // s is read twice, so it is a kernel of its own; the root kernel calls exp.
  KernelGraph *graph =
      Create({Unary(Binary(s, Binary(s, s, KSXTENRA_BINARY_MUL), KSXTENRA_BINARY_ADD),
                    KSXTENRA_UNARY_EXP)});
  ASSERT_NE(graph, nullptr);
  ASSERT_EQ(graph->kernelCount, 2u);
  std::vector<unsigned> numbers = DumpNumbers();
  ASSERT_EQ(numbers.size(), 2u);
  EXPECT_EQ(numbers[1], numbers[0] + 1);

  const char *builtins[] = {"_Z4sqrtf", "_Z3expf"}; // producer first
  for (unsigned k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    std::string ir = Disassemble(numbers[k]);
    EXPECT_NE(ir.find("target triple = \"vbk64\""), std::string::npos);
    EXPECT_EQ(Count(ir, std::regex("\ndefine ")), 1u) << "one kernel per module";
    EXPECT_NE(ir.find("!opencl.kernels = !{"), std::string::npos);
    EXPECT_NE(ir.find("!opencl.ocl.version = !{"), std::string::npos);
    EXPECT_TRUE(std::regex_search(ir, std::regex("declare [^\n]*@" + std::string(builtins[k]) +
                                                 "\\(float")))
        << ir;
    EXPECT_TRUE(std::regex_search(ir, std::regex("@_Z20get_global_linear_id")));
  }

  // A second graph numbers its dump on from the first.
  ASSERT_NE(Create({Unary(x, KSXTENRA_UNARY_ABS)}), nullptr);
  std::vector<unsigned> after = DumpNumbers();
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[2], numbers[1] + 1);
}

TEST_F(SpirDump, NothingIsDumpedWithoutTheHint) {
  ScopedHint dump("DumpSPIR", "0");
  RecreateContext();
  ASSERT_NE(Create({Unary(FromInput(Input(Desc(KSXTENRA_TYPE_F32, {8}))), KSXTENRA_UNARY_ABS)}),
            nullptr);
  EXPECT_TRUE(Dumps().empty());
}

TEST_F(SpirDump, TensorGraphHintWritesTheCompilersDotFiles) {
  ScopedHint dump("DumpTensorGraph", "1");
  RecreateContext();
  ksxtenraTensor *x = FromInput(Input(Desc(KSXTENRA_TYPE_F32, {8})));
  ASSERT_NE(Create({Binary(x, Unary(x, KSXTENRA_UNARY_EXP), KSXTENRA_BINARY_MUL)}), nullptr);
  for (const char *name : {"uop_graph.dot", "kernel_graph.dot"}) {
    SCOPED_TRACE(name);
    std::ifstream file(name);
    std::string first;
    ASSERT_TRUE(std::getline(file, first));
    EXPECT_EQ(first.rfind("digraph", 0), 0u) << first;
  }
}

// The library's own dumps: the network behind the first requested output only, and the
// compiled kernel records.
TEST_F(SpirDump, TensorGraphHintWritesTheNetworkOfTheFirstOutputAndTheKernelGraph) {
  ScopedHint dump("DumpTensorGraph", "1");
  RecreateContext();
  ksxtenraTensor *x = FromInput(Input(Desc(KSXTENRA_TYPE_F32, {8})));
  ksxtenraTensor *first = Unary(x, KSXTENRA_UNARY_EXP);
  ksxtenraTensor *second = Unary(x, KSXTENRA_UNARY_LOG);
  ASSERT_NE(Create({first, second}), nullptr);
  std::ifstream network("tensor_network.dot");
  std::stringstream text;
  text << network.rdbuf();
  EXPECT_EQ(text.str().rfind("digraph network {\n", 0), 0u) << text.str();
  EXPECT_NE(text.str().find("exp\n"), std::string::npos) << text.str();
  EXPECT_EQ(text.str().find("log\n"), std::string::npos) << text.str();
  std::ifstream kernels("tenra_graph.dot");
  std::string line;
  ASSERT_TRUE(std::getline(kernels, line));
  EXPECT_EQ(line, "digraph tenra_graph{");
}

// A dump whose file cannot be opened (a directory of that name) is skipped, and the
// graph is still created.
TEST_F(SpirDump, UnopenableDumpFilesAreSkipped) {
  ScopedHint dump("DumpTensorGraph", "1");
  RecreateContext();
  ASSERT_EQ(mkdir("tensor_network.dot", 0700), 0);
  ASSERT_EQ(mkdir("tenra_graph.dot", 0700), 0);
  ksxtenraTensor *x = FromInput(Input(Desc(KSXTENRA_TYPE_F32, {8})));
  int status = -1;
  EXPECT_NE(Create({Unary(x, KSXTENRA_UNARY_EXP)}, &status), nullptr);
  EXPECT_EQ(status, CL_SUCCESS);
}

} // namespace
