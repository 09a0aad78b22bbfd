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

/// The device builtins a module calls, in the order of its blocks.
std::vector<std::string> TensorBuiltinCalls(const std::string &ir) {
  std::vector<std::string> names;
  const std::regex call("call void @(__TSL_[A-Za-z0-9_]+)\\(");
  for (auto it = std::sregex_iterator(ir.begin(), ir.end(), call); it != std::sregex_iterator(); ++it)
    names.push_back((*it)[1]);
  return names;
}

// Which steps a product's kernels call, by its inner extent K (Part1 over K - K mod 4,
// then the last K mod 4 terms), its column count N (main kernel, stripe kernel, or a
// matrix-vector product without accumulators) and its addend.
TEST_F(SpirDump, MatrixProductKernelsCallTheirSteps) {
  ScopedHint dump("DumpSPIR", "1");
  RecreateContext();
  using Calls = std::vector<std::string>;
  const std::string init = "__TSL_InitAlloca", part1 = "__TSL_MatMul32_Real_Part1",
                    store = "__TSL_MatMul32_Real_StoreResult",
                    stripeStore = "__TSL_MatMul_Stripe_StoreResult_Real";
  struct Case {
    const char *name;
    uint32_t type;
    uint64_t M, K, N;
    bool addend;
    std::vector<Calls> kernels; // main kernel first
    const char *pattern;        // a further line the first module must hold
  } cases[] = {
      {"K 64: Part1 only", KSXTENRA_TYPE_F32, 33, 64, 64, false, {{init, part1, store}}, nullptr},
      {"K 67: Part1 then the last three", KSXTENRA_TYPE_F32, 33, 67, 32, false,
       {{init, part1, "__TSL_MatMul32_Real_Part2_Last3MAD", store}}, nullptr},
      {"K 2: the last two only", KSXTENRA_TYPE_F32, 33, 2, 32, false,
       {{init, "__TSL_MatMul32_Real_Part2_Last2MAD", store}}, nullptr},
      {"N 40: main and plain stripe", KSXTENRA_TYPE_F32, 64, 16, 40, false,
       {{init, part1, store}, {init, "__TSL_MatMul_Stripe_Real", stripeStore}}, nullptr},
      {"N 20: one asynchronous stripe", KSXTENRA_TYPE_F32, 64, 16, 20, false,
       {{init, "__TSL_MMS_Real_ASyncCopy", stripeStore}}, nullptr},
      {"N 20, M 33: plain stripe", KSXTENRA_TYPE_F32, 33, 16, 20, false,
       {{init, "__TSL_MatMul_Stripe_Real", stripeStore}}, nullptr},
      {"N 1: matrix-vector, no accumulators", KSXTENRA_TYPE_F32, 100, 3, 1, false,
       {{"__TSL_MatrixVectorProductAnySize"}}, nullptr},
      {"N 1, K 64", KSXTENRA_TYPE_F32, 100, 64, 1, false,
       {{"__TSL_MatrixVectorProductRowSzMultilpeOf4"}}, nullptr},
      {"complex N 1", KSXTENRA_TYPE_CMPLX_F32, 100, 3, 1, false,
       {{"__TSL_MatrixVectorProductComplexAnySize"}}, nullptr},
      {"complex N 20", KSXTENRA_TYPE_CMPLX_F32, 33, 3, 20, false,
       {{init, "__TSL_MatMul_Stripe_Complex", "__TSL_MatMul_Stripe_StoreResult_Complex"}},
       "<2 x float> <float 1\\.000000e\\+00, float 0\\.000000e\\+00>"},
      // Rows below M start from the addend's row, copied as one flat vector of floats
      // with a float's alignment; rows past M start from zeros.
      {"fmma", KSXTENRA_TYPE_F32, 100, 64, 32, true, {{init, part1, store}},
       "load <32 x float>, <32 x float> addrspace\\(1\\)\\* %[^,]+, align 4\n"},
      {"complex fmma", KSXTENRA_TYPE_CMPLX_F32, 33, 3, 20, true,
       {{init, "__TSL_MatMul_Stripe_Complex", "__TSL_MatMul_Stripe_StoreResult_Complex"}},
       "load <40 x float>, <40 x float> addrspace\\(1\\)\\* %[^,]+, align 4\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = Dumps().size();
    ksxtenraTensor *a = FromInput(Input(Desc(c.type, {c.M, c.K})));
    ksxtenraTensor *b = FromInput(Input(Desc(c.type, {c.K, c.N})));
    ksxtenraTensor *product = Binary(a, b, KSXTENRA_BINARY_MATMUL);
    if (c.addend)
      product = Binary(product, FromInput(Input(Desc(c.type, {c.M, c.N}))), KSXTENRA_BINARY_ADD);
    ASSERT_NE(Create({product}), nullptr);
    std::vector<unsigned> numbers = DumpNumbers();
    ASSERT_EQ(numbers.size(), before + c.kernels.size());
    for (size_t k = 0; k < c.kernels.size(); ++k) {
      std::string ir = Disassemble(numbers[before + k]);
      EXPECT_EQ(TensorBuiltinCalls(ir), c.kernels[k]) << "kernel " << k << "\n" << ir;
      if (c.kernels[k].front() != init) {
        EXPECT_EQ(ir.find("alloca"), std::string::npos) << ir;
      }
      if (k == 0 && c.pattern) {
        EXPECT_TRUE(std::regex_search(ir, std::regex(c.pattern))) << ir;
      }
      if (c.addend) {
        EXPECT_NE(ir.find("\ninit_load:"), std::string::npos) << ir;
        EXPECT_NE(ir.find("\ninit_zero:"), std::string::npos) << ir;
        EXPECT_TRUE(std::regex_search(ir, std::regex("icmp ult i32 %[^,]+, " + std::to_string(c.M))))
            << ir;
      }
    }
  }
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
