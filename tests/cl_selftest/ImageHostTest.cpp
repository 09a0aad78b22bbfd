// The image tests' host side: the BMP loader on files the test writes, the fallback
// checkerboard and the image-copy rounds.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ScratchDir.h"
#include "bmp.h"
#include "cl_selftest.h"
#include "imgcpy.h"

using namespace cl_selftest_test;

namespace {

// A BMP header of 54 bytes with the given magic, size and bit count, then pixel bytes.
std::vector<unsigned char> Bmp(const char *magic, int32_t width, int32_t height, uint16_t bits,
                               size_t pixelBytes)
{
    // The zero fill matters: only the magic, the width at byte 18, the height at 22 and the bit
    // count at 28 are set, so all other header fields read as 0.
    std::vector<unsigned char> file(54 + pixelBytes, 0);
    file[0] = magic[0];
    file[1] = magic[1];
    std::memcpy(&file[18], &width, 4);
    std::memcpy(&file[22], &height, 4);
    std::memcpy(&file[28], &bits, 2);
    // Neighbouring bytes differ (1, 8, 15, ...), so a swapped channel or a shifted texel shows up
    // in a comparison.
    for (size_t i = 0; i < pixelBytes; ++i)
        file[54 + i] = static_cast<unsigned char>(i * 7 + 1);
    return file;
}

// Writes only the first length bytes, which is how a case gets a truncated file. length must not
// exceed bytes.size(), or fwrite reads past the vector.
void Write(const std::vector<unsigned char> &bytes, size_t length)
{
    FILE *file = std::fopen("source.bmp", "wb");
    std::fwrite(bytes.data(), 1, length, file);
    std::fclose(file);
}

TEST(Bmp, A24BitFileBecomesOpaqueTexelsInFileOrder)
{
    ScratchDir dir;
    // The 18 pixel bytes are 3 * 2 * 3 with nothing between the rows, so texel i starts at file
    // byte 54 + 3 * i.
    std::vector<unsigned char> file = Bmp("BM", 3, 2, 24, 18);
    Write(file, file.size());
    uint32_t width = 0, height = 0;
    uint32_t *texels = LoadBmpTexels("source.bmp", &width, &height);
    ASSERT_NE(texels, nullptr);
    EXPECT_EQ(width, 3u);
    EXPECT_EQ(height, 2u);
    for (int i = 0; i < 6; ++i) {
        const unsigned char *texel = reinterpret_cast<unsigned char *>(&texels[i]);
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(texel[c], file[54 + 3 * i + c]) << i;
        EXPECT_EQ(texel[3], 255);
    }
    free(texels);
    EXPECT_EQ(ReadFile(CL_SELFTEST_LOG_FILE), "");
}

// One rejected file. message is the whole expected log, so an empty one means the loader must
// refuse without logging.
struct BadBmp {
    const char *what;
    std::vector<unsigned char> bytes;
    size_t length; // how much of it is written
    const char *message;
};

TEST(Bmp, UnusableFilesFallBackWithTheirMessage)
{
    std::vector<unsigned char> good = Bmp("BM", 2, 2, 24, 12);
    // A complete 2x2 file of 24 bits is 54 + 12 = 66 bytes: 40 cuts it inside the header, and 60
    // leaves 6 of its 12 pixel bytes.
    const BadBmp cases[] = {
        {"32-bit", Bmp("BM", 2, 2, 32, 16), 70,
         "err: cannot read source.bmp, unsupported number of bits (32)\n"},
        {"bad magic", Bmp("MB", 2, 2, 24, 12), 66,
         "source.bmp does not appear to be a 24bpp bitmap\n"},
        {"short header", good, 40, "ERROR: Unexpected return value from fread.\n"},
        {"short pixels", good, 60, "ERROR: Unexpected return value from fread.\n"},
        {"zero width", Bmp("BM", 0, 2, 24, 0), 54, ""},
        {"zero height", Bmp("BM", 2, 0, 24, 0), 54, ""},
        {"negative height", Bmp("BM", 2, -2, 24, 12), 66, ""},
        {"20000 wide", Bmp("BM", 20000, 1, 24, 0), 54, ""},
    };
    for (const BadBmp &c : cases) {
        ScratchDir dir;
        Write(c.bytes, c.length);
        // 7 is a marker no case has as its width, so finding it afterwards shows that a rejected
        // file left width untouched.
        uint32_t width = 7, height = 7;
        EXPECT_EQ(LoadBmpTexels("source.bmp", &width, &height), nullptr) << c.what;
        EXPECT_EQ(width, 7u) << c.what;
        EXPECT_EQ(ReadFile(CL_SELFTEST_LOG_FILE), c.message) << c.what;
    }
    // Nothing is written this time, so the open itself has to fail.
    ScratchDir dir;
    uint32_t width, height;
    EXPECT_EQ(LoadBmpTexels("source.bmp", &width, &height), nullptr);
    EXPECT_EQ(ReadFile(CL_SELFTEST_LOG_FILE), "Failed to open source.bmp for reading\n");
}

TEST(Bmp, CheckerboardOfEightByEightSquares)
{
    uint32_t width = 0, height = 0;
    uint32_t *texels = MakeCheckerboard(&width, &height);
    ASSERT_NE(texels, nullptr);
    EXPECT_EQ(width, 256u);
    EXPECT_EQ(height, 256u);
    // A texel is white when x / 8 + y / 8 is odd. Index 8 * 256 is column 0 of row 8, hence white;
    // moving 8 columns as well gives black again.
    EXPECT_EQ(texels[0], 0u);
    EXPECT_EQ(texels[8], 0xFFFFFFFFu);
    EXPECT_EQ(texels[8 * 256], 0xFFFFFFFFu);
    EXPECT_EQ(texels[8 * 256 + 8], 0u);
    size_t white = 0;
    for (size_t i = 0; i < 256 * 256; ++i)
        white += texels[i] == 0xFFFFFFFFu;
    EXPECT_EQ(white, 256u * 128u);
    free(texels);
}

TEST(ImgCpy, RoundsDoubleFrom2028KB)
{
    // Each count is the round's bytes divided by the image's, rounded down: 2028 * 1024 / 262144 =
    // 7.92 gives 7, and 4056 KB gives 15, not 14.
    const int expected[] = {7, 15, 31, 63, 126, 253, 507, 1014};
    int kilobytes = 2028;
    for (int round = 0; round < 8; ++round, kilobytes *= 2)
        EXPECT_EQ(ImgCpyIterations(kilobytes, 262144), expected[round]) << round;
}

} // namespace
