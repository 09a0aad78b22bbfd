// The public header compiles as C and C++ alike, and both see the same record layout,
// which the graph compiler reads directly.
#include <gtest/gtest.h>

#include <cstddef>

#include "header_layout.h"
#include "ksxtenra.h"

extern "C" size_t TenraHeaderOffsetsFromC(size_t *out, size_t max);

namespace {

TEST(PublicHeader, SameLayoutInCAndCxx)
{
    const size_t cxx[] = {
        TENRA_HEADER_LAYOUT
    };
    constexpr size_t n = sizeof cxx / sizeof cxx[0];
    size_t c[n + 1] = {};
    ASSERT_EQ(TenraHeaderOffsetsFromC(c, n + 1), n);
    for (size_t i = 0; i < n; i++)
        EXPECT_EQ(c[i], cxx[i]) << "entry " << i;
}

TEST(PublicHeader, RecordShapes)
{
    // The descriptor: i32 ndims, u32 type, six u64 extents.
    EXPECT_EQ(sizeof(ksxtenraDescriptor), 56u);
    // The tensor record: descriptor, kind, a parameter block as large as the copy
    // view's three arrays, then the two operands.
    EXPECT_EQ(offsetof(ksxtenraTensor, kind), 56u);
    EXPECT_EQ(sizeof(((ksxtenraTensor *)nullptr)->params), sizeof(ksxtenraCopyParams));
    EXPECT_EQ(sizeof(ksxtenraCopyParams), 3 * 6 * sizeof(uint64_t));
    EXPECT_EQ(offsetof(ksxtenraTensor, inputs), offsetof(ksxtenraTensor, params) + sizeof(ksxtenraCopyParams));
    // The map header doubles as a node for the first four fields.
    EXPECT_EQ(offsetof(ksxtenraPtrMap, colour), offsetof(ksxtenraPtrMapNode, colour));
    EXPECT_EQ(sizeof(((ksxtenraPtrMapNode *)nullptr)->value), sizeof(void *));
}

} // namespace
