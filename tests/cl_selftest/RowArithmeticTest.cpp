// What the rows compute on the host: the transfer rounds and offsets, the words the
// memory family expects and the bounding-box reference, against host simulations.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <vector>

#include "bbox.h"
#include "mem_family.h"
#include "transfer.h"

namespace {

TEST(TransferRounds, SizesRunFrom4To64MB)
{
    const int expected[TRANSFER_ROUNDS] = {4, 4, 4, 4, 5, 5, 6, 7, 8, 9, 10, 12, 16, 21, 32, 64};
    for (int round = 0; round < TRANSFER_ROUNDS; ++round) {
        EXPECT_EQ(TransferRoundMB(round), expected[round]) << round;
        EXPECT_EQ(TransferRoundBytes(round), size_t(67108864 / (16 - round))) << round;
    }
}

TEST(TransferRounds, EveryOffsetKeepsTheTransferInsideTheBuffer)
{
    for (int round = 0; round < TRANSFER_ROUNDS; ++round) {
        size_t size = TransferRoundBytes(round);
        for (int r : {0, 1, 500, 998, 999, 1999, 2147483647}) {
            size_t offset = TransferOffset(r, size);
            EXPECT_LE(offset + size, size_t(TRANSFER_BYTES)) << round << " " << r;
            if (r % 1000 == 0) {
                EXPECT_EQ(offset, 0u);
            }
        }
    }
    EXPECT_EQ(TransferOffset(999, TransferRoundBytes(TRANSFER_ROUNDS - 1)), 0u);
    EXPECT_GT(TransferOffset(999, TransferRoundBytes(0)), 0u);
}

TEST(TransferRounds, ATransferUnderOneMicrosecondCountsAsOne)
{
    EXPECT_EQ(TransferCountedUs(0), 1u);
    EXPECT_EQ(TransferCountedUs(1), 1u);
    EXPECT_EQ(TransferCountedUs(3700), 3700u);
}

// Element e's component c of source buffer q, read byte by byte from its words.
uint64_t SourceComponent(const MemFamilySpec &spec, int q, size_t byte, size_t size)
{
    uint64_t value = 0;
    for (size_t i = 0; i < size; ++i) {
        uint32_t word = MemFamilySourceWord(&spec, q, uint32_t((byte + i) / 4));
        value |= uint64_t((word >> (8 * ((byte + i) % 4))) & 0xFF) << (8 * i);
    }
    return value;
}

TEST(MemFamily, ReadSumsAreTheWorkItemsOwnElements)
{
    // Hand-worked: work-item 1 of the plain uint read sums elements 32 to 63 of four
    // buffers, in 32 bits.
    std::vector<uint32_t> sums(MemFamilyCheckedWords(&MemReadSpec, 2));
    MemFamilyReadSums(&MemReadSpec, 2, sums.data());
    uint32_t sum = 0;
    for (uint32_t e = 32; e < 64; ++e)
        for (int q = 0; q < 4; ++q)
            sum += MemFamilySourceWord(&MemReadSpec, q, e);
    EXPECT_EQ(sums[1], sum);
    // uchar: the sum of byte components wraps at 8 bits; component 0 of work-item 0 is
    // byte 0 of element 0..31 = bytes 0..31 of each buffer.
    std::vector<uint32_t> bytes(MemFamilyCheckedWords(&MemReadSpec, 0));
    MemFamilyReadSums(&MemReadSpec, 0, bytes.data());
    uint32_t byteSum = 0;
    for (size_t e = 0; e < 32; ++e)
        for (int q = 0; q < 4; ++q)
            byteSum += uint32_t(SourceComponent(MemReadSpec, q, e, 1));
    EXPECT_EQ(bytes[0] & 0xFF, byteSum & 0xFF);
    // Mirrored work-items would read other data: the sums show position.
    EXPECT_NE(sums[0], sums[sums.size() - 1]);
    EXPECT_NE(MemFamilySourceWord(&MemReadSpec, 0, 5), MemFamilySourceWord(&MemReadSpec, 1, 5));
}

TEST(MemFamily, StridedWorkGroupsTouchEveryElementOnce)
{
    for (const MemFamilySpec *spec : {&MemStrideReadSpec, &MemStrideCopySpec, &MemReadSpec}) {
        for (int t : {0, 2, 3, 6}) {
            const size_t lsize = MemFamilyLocalSize(spec, t);
            const size_t span = lsize * MEM_FAMILY_PER_ITEM;
            std::vector<int> seen(span * 2, 0);
            for (size_t g = 0; g < lsize * 2; ++g)
                for (uint32_t k = 0; k < MEM_FAMILY_PER_ITEM; ++k) {
                    size_t e = MemFamilyElementIndex(spec, t, g, k);
                    ASSERT_LT(e, seen.size()) << t;
                    ++seen[e];
                }
            for (size_t e = 0; e < seen.size(); ++e)
                ASSERT_EQ(seen[e], 1) << t << " " << e;
        }
    }
    // Plain stride form, uint2: work-item 1's first element is its local id, its second
    // one work-group later.
    EXPECT_EQ(MemFamilyElementIndex(&MemStrideReadSpec, 3, 1, 0), 1u);
    EXPECT_EQ(MemFamilyElementIndex(&MemStrideReadSpec, 3, 1, 1), 33u);
    // Sequential form, uchar: runs of 16.
    EXPECT_EQ(MemFamilyElementIndex(&MemStrideReadSpec, 0, 1, 0), 16u);
    EXPECT_EQ(MemFamilyElementIndex(&MemStrideReadSpec, 0, 1, 16), 256u * 16 + 16);
}

TEST(MemFamily, WriteAndCopyExpectations)
{
    for (int t = 0; t < MEM_FAMILY_TYPES; ++t) {
        // Every element holds n = 32 in its own width.
        const size_t width = t < 2 ? size_t(1) << t : 4;
        uint32_t word = 0;
        for (size_t at = 0; at < 4; at += width)
            word |= MEM_FAMILY_PER_ITEM << (8 * at);
        for (const MemFamilySpec *spec : {&MemWriteSpec, &MemStrideWriteSpec}) {
            EXPECT_EQ(MemFamilyExpectedWord(spec, t, 12345), word) << t;
            EXPECT_EQ(MemFamilyCheckedWords(spec, t), size_t(MEM_FAMILY_WORDS));
        }
        for (const MemFamilySpec *spec : {&MemCopySpec, &MemStrideCopySpec}) {
            EXPECT_EQ(MemFamilyExpectedWord(spec, t, 4194303), 4194303u);
            EXPECT_EQ(MemFamilyCheckedWords(spec, t), size_t(MEM_FAMILY_WORDS));
        }
    }
    EXPECT_EQ(MemFamilyExpectedWord(&MemWriteSpec, 0, 0), 0x20202020u);
}

TEST(MemFamily, LaunchShapesAndMegabytes)
{
    for (int t = 0; t < MEM_FAMILY_TYPES; ++t) {
        EXPECT_EQ(MemFamilyInstances(t), size_t(524288) >> t);
        EXPECT_EQ(MemFamilyLocalSize(&MemCopySpec, t), 4u);
        EXPECT_EQ(MemFamilyLocalSize(&MemStrideReadSpec, t), size_t(256) >> t);
        EXPECT_EQ((MemFamilyInstances(t) << t) >> MemCopySpec.mbShift, 16u);
        EXPECT_EQ((MemFamilyInstances(t) << t) >> MemWriteSpec.mbShift, 64u);
    }
}

TEST(MemFamily, SourcesNameTheTypeAndTheRunLength)
{
    for (int t = 0; t < MEM_FAMILY_TYPES; ++t) {
        char *source = MemFamilySource(&MemStrideCopySpec, t);
        ASSERT_NE(source, nullptr);
        std::string text(source);
        free(source);
        EXPECT_EQ(text.find('%'), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("__global ") + MemFamilyTypeNames[t] + "* a"),
                  std::string::npos);
        // Types up to uint copy runs of 16 >> t elements per work-item.
        bool sequential = t <= 2;
        EXPECT_EQ(text.find("i += " + std::to_string(16 >> t)) != std::string::npos,
                  sequential)
            << text;
    }
}

} // namespace

namespace {

// Vertex k of a tiny mesh: (k, -k, k / 2).
std::vector<float> TinyVertices(int count)
{
    std::vector<float> v;
    for (int k = 0; k < count; ++k) {
        v.push_back(float(k));
        v.push_back(-float(k));
        v.push_back(float(k) / 2);
    }
    return v;
}

TEST(BBoxReference, CountsWhatTheDeviceCounts)
{
    const std::vector<float> vertices = TinyVertices(10);
    // Two full pairs of triangles, then an odd last one that alone reaches vertex 9; the
    // second triangle repeats an index and does not count either.
    const uint16_t indices[] = {1, 2, 3, 8, 8, 7, 2, 3, 4, 3, 4, 5, 9, 9, 0};
    const uint16_t oddLast[] = {1, 2, 3, 8, 8, 7, 2, 3, 4, 3, 4, 5, 9, 6, 0};
    for (const uint16_t *mesh : {indices, oddLast}) {
        float lo[3], hi[3];
        BBoxReference(mesh, 5, vertices.data(), lo, hi);
        EXPECT_EQ(lo[0], 1.0f);
        EXPECT_EQ(hi[0], 5.0f);
        // All y are negative: a maximum that started at a tiny positive value would be wrong.
        EXPECT_EQ(lo[1], -5.0f);
        EXPECT_EQ(hi[1], -1.0f);
        EXPECT_EQ(lo[2], 0.5f);
        EXPECT_EQ(hi[2], 2.5f);
    }
}

TEST(BBoxReference, NoCountedTriangleLeavesTheEmptyBox)
{
    const std::vector<float> vertices = TinyVertices(4);
    const uint16_t indices[] = {1, 1, 2, 3, 3, 3, 0, 1, 2};
    float lo[3], hi[3];
    BBoxReference(indices, 3, vertices.data(), lo, hi);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(lo[c], FLT_MAX);
        EXPECT_EQ(hi[c], -FLT_MAX);
    }
}

} // namespace
