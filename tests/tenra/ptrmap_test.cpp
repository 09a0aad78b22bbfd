// The red-black pointer map and the binding descriptors built on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ksxtenra.h"

namespace {

// The map's own header serves as the nil leaf, so links are compared with this address and not
// with nullptr. The cast relies on the header starting with the same fields as a node.
const ksxtenraPtrMapNode *Nil(const ksxtenraPtrMap &map)
{
    return reinterpret_cast<const ksxtenraPtrMapNode *>(&map);
}

// Checks every red-black and bookkeeping invariant of the map; returns the first
// violation, or an empty text.
class Validator {
public:
    explicit Validator(const ksxtenraPtrMap &map) : map_(map) {}

    // Checks the header and root first, because Walk recognises leaves by the header's address,
    // then walks the tree once to check order, colours, parent links and black heights while
    // counting nodes.
    std::string Check()
    {
        if (map_.parent != Nil(map_) || map_.left != Nil(map_) || map_.right != Nil(map_))
            return "header links do not point at the header";
        if (map_.colour != KSXTENRA_PTRMAP_BLACK)
            return "header is not black";
        if (map_.root != Nil(map_)) {
            if (map_.root->parent != Nil(map_))
                return "root's parent is not the header";
            if (map_.root->colour != KSXTENRA_PTRMAP_BLACK)
                return "root is red";
        }
        nodes_ = 0;
        depth_ = 0;
        Walk(map_.root, 0, UINTPTR_MAX, 1);
        // An aborted walk leaves nodes_ short, so the count is compared only when no earlier error
        // was found.
        if (error_.empty() && nodes_ != map_.count)
            error_ = "count " + std::to_string(map_.count) + " but " + std::to_string(nodes_) + " nodes";
        return error_;
    }
    // Meaningful after Check: 0 for an empty map, 1 for a lone root.
    int Depth() const { return depth_; }

private:
    // Returns the black height of the subtree; keys must lie within [low, high].
    int Walk(const ksxtenraPtrMapNode *node, uintptr_t low, uintptr_t high, int depth)
    {
        // A nil leaf counts as black and contributes 1. After an error the same return merely
        // unwinds the recursion, as its value no longer matters.
        if (!error_.empty() || node == Nil(map_))
            return 1;
        nodes_++;
        depth_ = std::max(depth_, depth);
        uintptr_t key = reinterpret_cast<uintptr_t>(node->key);
        if (key < low || key > high)
            return Fail("keys out of order");
        if (node->colour != KSXTENRA_PTRMAP_RED && node->colour != KSXTENRA_PTRMAP_BLACK)
            return Fail("colour is neither red nor black");
        for (const ksxtenraPtrMapNode *child : {node->left, node->right}) {
            // The header's parent is the header itself, so a nil child would fail the parent test
            // below.
            if (child == Nil(map_))
                continue;
            if (child->parent != node)
                return Fail("child's parent link is wrong");
            if (node->colour == KSXTENRA_PTRMAP_RED && child->colour == KSXTENRA_PTRMAP_RED)
                return Fail("red node with a red child");
        }
        // Each side gets the part of the range beyond this key, so a node is checked against all
        // its ancestors and not just its parent. With key 50 in [0, 99] the left side gets [0, 49]
        // and the right [51, 99]. For key 0 the guard stops the subtraction wrapping to the
        // largest address, which would admit any key on the left.
        int left = Walk(node->left, low, key == 0 ? 0 : key - 1, depth + 1);
        int right = Walk(node->right, key + 1, high, depth + 1);
        // Every path down must pass the same number of black nodes. A black root with two red
        // leaves gets 1 from each side and returns 2.
        if (left != right)
            return Fail("black heights differ");
        return left + (node->colour == KSXTENRA_PTRMAP_BLACK ? 1 : 0);
    }
    int Fail(const char *what)
    {
        // Keeps the first message, since the 0 returned here can make black heights differ further
        // up and would otherwise hide the real cause.
        if (error_.empty())
            error_ = what;
        return 0;
    }

    const ksxtenraPtrMap &map_;
    std::string error_;
    int nodes_ = 0;
    int depth_ = 0;
};

// Distinct key addresses in increasing order.
std::vector<const void *> Keys(const std::vector<char> &storage)
{
    // Elements of one vector are contiguous, so their addresses ascend. The map stores these
    // addresses, so the storage must not be resized while they serve as keys.
    std::vector<const void *> keys;
    for (const char &c : storage)
        keys.push_back(&c);
    return keys;
}

// Derives the value from the key, so a lookup can be checked without a second table; key 1 gives
// 0x5a5b. The result is only compared, never dereferenced.
void *ValueFor(const void *key)
{
    return reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(key) ^ 0x5a5a);
}

class PtrMapTest : public ::testing::Test {
protected:
    void SetUp() override { ksxtenraPtrMapInit(&map_); }
    void TearDown() override { ksxtenraPtrMapClear(&map_); }

    // Inserts keys in the given order, validating the tree after every insertion and
    // that its depth stays within the red-black bound 2*log2(n+1).
    void InsertAll(const std::vector<const void *> &keys)
    {
        // Starts from the present count, because a test may call this several times on one map.
        int n = map_.count;
        for (const void *key : keys) {
            ASSERT_EQ(ksxtenraPtrMapInsert(&map_, key, ValueFor(key)), 1);
            n++;
            Validator v(map_);
            std::string error = v.Check();
            ASSERT_EQ(error, "") << "after " << n << " insertions";
            // For 1000 keys the bound is about 19.9, so depth may reach 19, whereas a tree that
            // never rebalanced would be 1000 deep after ascending keys.
            ASSERT_LE(v.Depth(), 2 * std::log2(n + 1)) << "after " << n << " insertions";
        }
    }
    void ExpectAllFound(const std::vector<const void *> &keys)
    {
        for (const void *key : keys) {
            void **value = ksxtenraPtrMapFind(&map_, key);
            // Stops before the dereference below when the key is missing.
            ASSERT_NE(value, nullptr);
            EXPECT_EQ(*value, ValueFor(key));
        }
    }

    ksxtenraPtrMap map_;
};

TEST_F(PtrMapTest, EmptyMap)
{
    EXPECT_EQ(Validator(map_).Check(), "");
    EXPECT_EQ(map_.root, Nil(map_));
    EXPECT_EQ(map_.count, 0);
    // The header ends every search path, and looking up its own address must not mistake it for an
    // entry.
    EXPECT_EQ(ksxtenraPtrMapFind(&map_, &map_), nullptr);
    EXPECT_EQ(ksxtenraPtrMapFind(&map_, nullptr), nullptr);
}

TEST_F(PtrMapTest, AscendingDescendingAndRandomKeys)
{
    std::vector<char> storage(3000);
    std::vector<const void *> keys = Keys(storage);
    std::vector<const void *> ascending(keys.begin(), keys.begin() + 1000);
    std::vector<const void *> descending(keys.begin() + 1000, keys.begin() + 2000);
    std::reverse(descending.begin(), descending.end());
    std::vector<const void *> shuffled(keys.begin() + 2000, keys.end());
    // The fixed seed gives the same order on each run, so a failure can be repeated.
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(12345));

    // The three runs share one map: the first keeps growing at its right edge, the second inserts
    // from the top down above those keys, and the third lands in random places above both.
    InsertAll(ascending);
    InsertAll(descending);
    InsertAll(shuffled);
    ExpectAllFound(keys);

    // Absent keys: below, between and above the present ones.
    std::vector<char> others(16);
    // This vector lives at the same time as the first, so none of its addresses can equal a stored
    // key.
    for (const char &c : others)
        EXPECT_EQ(ksxtenraPtrMapFind(&map_, &c), nullptr);
    EXPECT_EQ(ksxtenraPtrMapFind(&map_, nullptr), nullptr);
    EXPECT_EQ(ksxtenraPtrMapFind(&map_, reinterpret_cast<const void *>(UINTPTR_MAX)), nullptr);
}

TEST_F(PtrMapTest, ExtremeAddressesCompareUnsigned)
{
    // Compared as signed numbers, UINTPTR_MAX would be -1 and 1 << 63 the lowest value, both
    // sorting before nullptr. The keys on either side of 1 << 63 test that boundary directly.
    std::vector<const void *> keys = {reinterpret_cast<const void *>(UINTPTR_MAX), nullptr,
                                      reinterpret_cast<const void *>(uintptr_t(1) << 63),
                                      reinterpret_cast<const void *>((uintptr_t(1) << 63) - 1),
                                      reinterpret_cast<const void *>(1)};
    InsertAll(keys);
    ExpectAllFound(keys);
    // The smallest key sits leftmost: walk down the left links.
    const ksxtenraPtrMapNode *node = map_.root;
    while (node->left != Nil(map_))
        node = node->left;
    EXPECT_EQ(node->key, nullptr);
}

TEST_F(PtrMapTest, PresentKeyIsNotInsertedAgain)
{
    int a = 0, b = 0;
    ASSERT_EQ(ksxtenraPtrMapInsert(&map_, &a, &b), 1);
    // The refused insert returns 0 and must keep the old value, so the lookup still yields &b and
    // not &a.
    EXPECT_EQ(ksxtenraPtrMapInsert(&map_, &a, &a), 0);
    EXPECT_EQ(map_.count, 1);
    EXPECT_EQ(*ksxtenraPtrMapFind(&map_, &a), &b);
}

TEST_F(PtrMapTest, ClearFreesEntriesAndLeavesHeader)
{
    std::vector<char> storage(100);
    InsertAll(Keys(storage));
    // Kept only to compare the pointer afterwards; the node itself must not be read once the map
    // is cleared.
    ksxtenraPtrMapNode *root = map_.root;
    ksxtenraPtrMapClear(&map_);
    // The header is untouched; re-initialising makes it usable again.
    EXPECT_EQ(map_.root, root);
    EXPECT_EQ(map_.count, 100);
    // Needed before any further use, including the clear in TearDown, because the header still
    // points at the old root.
    ksxtenraPtrMapInit(&map_);
    EXPECT_EQ(Validator(map_).Check(), "");
    InsertAll(Keys(storage));
}

// ---- binding descriptors ----------------------------------------------------------------

TEST(BindingDescriptor, BindReplaceAndDestroy)
{
    int status = 12345;
    ksxtenraBindingDescriptor *binding = ksxtenraBindingDescriptorCreate(&status);
    ASSERT_NE(binding, nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(binding->count, 0);

    ksxtenraTensor inputs[3] = {};
    // Made-up handles, not OpenCL objects, so this test relies on adding and destroying bindings
    // without touching the buffers behind them.
    cl_mem first = reinterpret_cast<cl_mem>(0x1000), second = reinterpret_cast<cl_mem>(0x2000);
    EXPECT_EQ(ksxtenraBindingAdd(binding, &inputs[0], first), 0);
    EXPECT_EQ(ksxtenraBindingAdd(binding, &inputs[1], first), 0);
    EXPECT_EQ(binding->count, 2);

    // Binding again replaces the buffer and keeps one entry.
    EXPECT_EQ(ksxtenraBindingAdd(binding, &inputs[0], second), 0);
    EXPECT_EQ(binding->count, 2);
    // The descriptor is itself a pointer map from input record to buffer, so the plain lookup and
    // the Validator work on it directly.
    EXPECT_EQ(*ksxtenraPtrMapFind(binding, &inputs[0]), second);
    EXPECT_EQ(*ksxtenraPtrMapFind(binding, &inputs[1]), first);
    EXPECT_EQ(ksxtenraPtrMapFind(binding, &inputs[2]), nullptr);

    // A buffer of none is accepted here (enqueue reports it).
    EXPECT_EQ(ksxtenraBindingAdd(binding, &inputs[2], nullptr), 0);
    void **bound = ksxtenraPtrMapFind(binding, &inputs[2]);
    // A non-null slot holding null means bound to no buffer, while a null slot, as for this input
    // before the add, means not bound at all.
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(*bound, nullptr);
    EXPECT_EQ(Validator(*binding).Check(), "");

    // NULL descriptor or input record are refused, not dereferenced.
    EXPECT_EQ(ksxtenraBindingAdd(nullptr, &inputs[0], first), -30);
    EXPECT_EQ(ksxtenraBindingAdd(binding, nullptr, first), -38);
    // Still the three inputs, so neither refused call added an entry.
    EXPECT_EQ(binding->count, 3);

    EXPECT_EQ(ksxtenraBindingDescriptorDestroy(binding), 0);
    EXPECT_EQ(ksxtenraBindingDescriptorDestroy(nullptr), 0);
    binding = ksxtenraBindingDescriptorCreate(nullptr); // the status pointer may be none
    EXPECT_NE(binding, nullptr);
    ksxtenraBindingDescriptorDestroy(binding);
}

} // namespace
