// The dot dumps of the tensor network and of the kernel graph: golden files with the
// addresses numbered in order of appearance, each accepted by Graphviz.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "graphforge.h"
#include "ksxtenra.h"

namespace {

std::string ReadFile(const std::string &path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Every address becomes "@n", n counting distinct addresses from 0 as they appear.
std::string NumberAddresses(const std::string &text)
{
    static const std::regex address("0x[0-9a-f]+|\\(nil\\)");
    std::map<std::string, int> numbers;
    std::string out;
    auto last = text.cbegin();
    for (std::sregex_iterator it(text.begin(), text.end(), address), end; it != end; ++it) {
        out.append(last, (*it)[0].first);
        auto inserted = numbers.emplace(it->str(), int(numbers.size()));
        out += "@" + std::to_string(inserted.first->second);
        last = (*it)[0].second;
    }
    out.append(last, text.cend());
    return out;
}

class DotDump : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/tenradotXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
    }
    void TearDown() override
    {
        std::system(("rm -rf " + directory).c_str());
        for (ksxtenraTensor *record : records)
            ksxtenraTensorDestroy(record);
    }
    std::string Path(const char *name) const { return directory + "/" + name; }

    // The file matches the golden file, with addresses numbered, and Graphviz reads it.
    void ExpectGolden(const std::string &path, const char *golden)
    {
        EXPECT_EQ(NumberAddresses(ReadFile(path)),
                  ReadFile(std::string(KSX_TENRA_GOLDEN_DIR) + "/" + golden));
        const std::string command = "dot -Tsvg '" + path + "' -o /dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }

    ksxtenraTensor *Keep(ksxtenraTensor *record)
    {
        EXPECT_NE(record, nullptr) << records.size();
        records.push_back(record);
        return record;
    }

    std::string directory;
    std::vector<ksxtenraTensor *> records;
};

ksxtenraDescriptor Desc(ksxtenraDataType type, std::vector<uint64_t> dims)
{
    ksxtenraDescriptor desc = {};
    desc.ndims = int32_t(dims.size());
    desc.type = type;
    for (size_t i = 0; i < dims.size(); i++)
        desc.dims[i] = dims[i];
    return desc;
}

// A shared operand is written once with two edges out of it; the pooling label lists
// the window; LRN shows size, alpha and beta; a convolution names its method.
TEST_F(DotDump, TensorNetworkWritesEachRecordOnce)
{
    ksxtenraDescriptor in = Desc(KSXTENRA_TYPE_F32, {1, 6, 4, 4});
    ksxtenraTensor *x = Keep(ksxtenraInputCreate(&in, nullptr));
    ksxtenraTensor *view = Keep(ksxtenraTensorFromInput(x, nullptr));
    ksxtenraTensor *e = Keep(ksxtenraNodeAddUnary(view, KSXTENRA_UNARY_EXP, nullptr));
    ksxtenraTensor *product = Keep(ksxtenraNodeAddBinary(view, e, KSXTENRA_BINARY_MUL, nullptr));
    const uint32_t window[] = {1, 1, 2, 2}, stride[] = {1, 1, 2, 2}, pad[] = {0, 0, 0, 0};
    ksxtenraTensor *pooled =
        Keep(ksxtenraNodeAddPooling(product, window, stride, pad, KSXTENRA_POOLING_MAX, nullptr));
    ksxtenraTensor *lrn = Keep(ksxtenraNodeAddLRN(pooled, KSXTENRA_LRN_ACROSS, 5, 0.0001f, 0.75f, nullptr));
    static const float weights[3 * 6 * 1 * 1] = {};
    ksxtenraDescriptor filterDesc = Desc(KSXTENRA_TYPE_F32, {3, 6, 1, 1});
    ksxtenraTensor *filter =
        Keep(ksxtenraFixedTensorCreate(&filterDesc, sizeof weights, weights, nullptr));
    const uint32_t one[] = {1, 1}, none[] = {0, 0};
    ksxtenraTensor *conv = Keep(ksxtenraNodeAddConvolution2d(lrn, filter, one, none, nullptr));
    ksxtenraTensor *cast = Keep(ksxtenraTensorCast(conv, KSXTENRA_TYPE_F16, nullptr));

    const std::string path = Path("tensor_network.dot");
    FILE *file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    ksxtenraPtrMap visited;
    ksxtenraPtrMapInit(&visited);
    std::fputs("digraph network {\n", file);
    ksxtenraDumpTensorDot(file, &visited, cast);
    std::fputs("}", file);
    ksxtenraPtrMapClear(&visited);
    std::fclose(file);
    ExpectGolden(path, "tensor_network.dot");
}

// Hand-made kernel records: an output record reading a graph input and a fixed
// tensor, a consumer of it, and a " Wait" record over both. Each record is written
// once; with times, a failed time query (-1) shows as -1 ms.
class KernelGraphDot : public DotDump {
protected:
    void SetUp() override
    {
        DotDump::SetUp();
        first = Node("relu", {{KERNEL_ARG_INPUT, 0x1000}, {KERNEL_ARG_CONSTANT, 0x2000}});
        second = Node("matmul", {{KERNEL_ARG_PRODUCER, 0}});
        wait = Node(" Wait", {{KERNEL_ARG_DEPENDENCY, 0}, {KERNEL_ARG_DEPENDENCY, 0}});
    }
    struct Owned {
        KernelNode node = {};
        std::vector<KernelArgKind> kinds;
        std::vector<uint64_t> values;
        std::string description;
    };
    // The producer values are filled in once the records stay put (see Fix).
    static Owned Node(const char *description,
               std::vector<std::pair<KernelArgKind, uint64_t>> args)
    {
        Owned owned;
        for (auto [kind, value] : args) {
            owned.kinds.push_back(kind);
            owned.values.push_back(value);
        }
        owned.description = description;
        return owned;
    }
    // Points the records at their own storage (once the Owned values stay put).
    KernelNode *Fix(Owned &owned, uint32_t index)
    {
        owned.node.argKinds = owned.kinds.data();
        owned.node.argValues = owned.values.data();
        owned.node.argCount = uint32_t(owned.kinds.size());
        owned.node.description = owned.description.data();
        owned.node.kernelIndex = index;
        return &owned.node;
    }
    Owned first, second, wait;
};

TEST_F(KernelGraphDot, GraphWithAndWithoutTimes)
{
    KernelNode *a = Fix(first, 0), *b = Fix(second, 1), *w = Fix(wait, 2);
    second.values[0] = uint64_t(uintptr_t(a));
    wait.values[0] = uint64_t(uintptr_t(a));
    wait.values[1] = uint64_t(uintptr_t(b));
    KernelNode *outputs[] = {w, b};
    KernelGraph graph{};
    graph.outputs = outputs;
    graph.outputCount = 2;
    graph.kernelCount = 3;

    ksxtenraEventSlot marks[3] = {};
    const std::string plain = Path("tenra_graph.dot");
    ksxtenraWriteKernelGraphDot(&graph, plain.c_str(), 0, marks);
    ExpectGolden(plain, "tenra_graph.dot");
    for (const ksxtenraEventSlot &slot : marks)
        EXPECT_EQ(slot.event, nullptr) << "marks must not be left as events";

    ksxtenraEventSlot slots[3] = {{1.5f, nullptr}, {-1.0f, nullptr}, {0.25f, nullptr}};
    const std::string timed = Path("profile_graph.dot");
    ksxtenraWriteKernelGraphDot(&graph, timed.c_str(), 1, slots);
    ExpectGolden(timed, "profile_graph.dot");
}

TEST_F(KernelGraphDot, NoOutputsWritesHeaderAndBraceOnly)
{
    KernelGraph graph{};
    ksxtenraEventSlot marks[1] = {};
    const std::string path = Path("tenra_graph.dot");
    ksxtenraWriteKernelGraphDot(&graph, path.c_str(), 0, marks);
    EXPECT_EQ(ReadFile(path), "digraph tenra_graph{\n}");
}

// A path that cannot be opened is skipped without a trace.
TEST_F(KernelGraphDot, UnopenablePathIsSkipped)
{
    const std::string path = Path("tenra_graph.dot");
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    KernelNode *a = Fix(first, 0);
    KernelNode *outputs[] = {a};
    KernelGraph graph{};
    graph.outputs = outputs;
    graph.outputCount = 1;
    graph.kernelCount = 1;
    ksxtenraEventSlot marks[1] = {};
    ksxtenraWriteKernelGraphDot(&graph, path.c_str(), 0, marks);
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(marks[0].event, nullptr);
}

} // namespace
