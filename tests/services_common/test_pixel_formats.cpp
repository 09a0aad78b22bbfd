/*
 * Builds one process-wide pixel-format table and swaps it in for the life of a scope object. The
 * first scope makes it: built-in rows and descriptors are copied, then the test formats overwrite
 * their ids and gain PBE rows. Later scopes reuse the same table. The constructor keeps the
 * pointer that was active before and the destructor puts it back, so nested scopes must end in
 * reverse order.
 */
#include "test_pixel_formats.h"

#include <vector>

namespace {

// Rows are indexed by id, descriptors by id - 1. The last member points into the other four, so an
// instance must stay where it was built.
struct TestTables {
  PixelFormatRow rows[PIXFMT_ROW_COUNT];
  PixelFormatDesc descriptors[PIXFMT_DESC_LAST_ID];
  std::vector<HWFormatRow> imageRows, pbeRows;
  PixFmtTables tables;
};

constexpr uint16_t kSignedRed = PIXFMT_POS_RED | 1u;

// Replaces the row and descriptor of an id but appends its PBE row, so call it once per id. Every
// used channel gets the same width: 12 bits by 4 channels gives 48 bits and 6 bytes.
void Add(TestTables &t, uint32_t id, uint32_t flags, uint32_t width, uint32_t channelType,
         uint16_t redPosition = PIXFMT_POS_RED, uint32_t channelCount = 4, uint16_t pbeFlags = 1)
{
  PixelFormatRow &row = t.rows[id];
  row = PixelFormatRow{};
  row.flags = flags;
  row.bitsPerPixel = static_cast<uint16_t>(width * channelCount);
  row.bytesPerUnit = static_cast<uint16_t>(row.bitsPerPixel / 8);
  for (int c = 0; c < 4; c++) row.channelBits[c] = static_cast<uint8_t>(c < (int)channelCount ? width : 0);
  row.familyId = row.concreteId = id;
  PixelFormatDesc &d = t.descriptors[id - 1];
  d = PixelFormatDesc{};
  d.bitsPerPixel = row.bitsPerPixel;
  d.bytesPerUnit = static_cast<uint8_t>(row.bytesPerUnit);
  d.planeCount = 1;
  d.channelCount = static_cast<uint8_t>(channelCount);
  d.flagByte = static_cast<uint8_t>(flags & 0xff);
  const uint16_t positions[4] = {redPosition, PIXFMT_POS_GREEN, PIXFMT_POS_BLUE, PIXFMT_POS_ALPHA};
  for (int c = 0; c < 4; c++) {
    d.channelType[c] = c < (int)channelCount ? channelType : 0;
    d.channelLayout[c] = c < (int)channelCount ? positions[c] : 0;
    d.channelBits[c] = static_cast<uint16_t>(c < (int)channelCount ? width : 0);
  }
  t.pbeRows.push_back(HWFormatRow{id, 1, 0, pbeFlags, {0, 1, 2, 3}});
}

TestTables &Tables()
{
  // Built on first use and not freed, so the installed pointer stays valid until the process ends.
  static TestTables *t = [] {
    auto *tables = new TestTables{};
    for (uint32_t id = 0; id < PIXFMT_ROW_COUNT; id++) tables->rows[id] = g_pixelFormatRows[id];
    for (uint32_t id = PIXFMT_DESC_FIRST_ID; id <= PIXFMT_DESC_LAST_ID; id++)
      PixFmtGetDescriptor(id, &tables->descriptors[id - 1]);
    tables->imageRows.assign(g_imageFormatRows, g_imageFormatRows + g_imageFormatRowCount);
    tables->pbeRows.assign(g_pbeFormatRows, g_pbeFormatRows + g_pbeFormatRowCount);
    const uint32_t I = PIXFMT_FLAG_INTEGER, F = PIXFMT_FLAG_FLOAT;
    const uint32_t N = PIXFMT_CHANNEL_NORMALISED, INT = PIXFMT_CHANNEL_INTEGER, FL = PIXFMT_CHANNEL_FLOAT;
    TestTables &x = *tables;
    Add(x, kTestFormatInteger, I, 8, INT);
    Add(x, kTestFormatSignedInteger, I, 8, INT, kSignedRed);
    Add(x, kTestFormatInteger10, I, 10, INT);
    Add(x, kTestFormatSignedInteger10, I, 10, INT, kSignedRed);
    Add(x, kTestFormatInteger16, I, 16, INT);
    Add(x, kTestFormatInteger32, I, 32, INT);
    Add(x, kTestFormatFloat, F, 16, FL);
    Add(x, kTestFormatFloat32, F, 32, FL);
    Add(x, kTestFormatFloat10, F, 10, FL);
    Add(x, kTestFormatSRGB, PIXFMT_FLAG_SRGB, 8, N);
    Add(x, kTestFormatWide, 0, 10, N);
    Add(x, kTestFormatSigned8, 0, 8, N, kSignedRed);
    Add(x, kTestFormatUnorm16, 0, 16, N);
    Add(x, kTestFormatWidth24, 0, 24, N);
    Add(x, kTestFormatWidth12, 0, 12, N);
    // The last argument is a bit set: 3 sets bits 0 and 1, while 1 | 4 sets bits 0 and 2.
    Add(x, kTestFormatSourceMode, 0, 8, N, PIXFMT_POS_RED, 4, 3);
    Add(x, kTestFormatTwoChannel, 0, 8, N, PIXFMT_POS_RED, 2, 3);
    Add(x, kTestFormatPbeFlag2, 0, 8, N, PIXFMT_POS_RED, 4, 1 | 4);
    Add(x, kTestFormatBlueFirst, PIXFMT_FLAG_CLASS5, 8, N);
    Add(x, kTestFormatThreeTextures, 0, 8, N);
    // Taken after the last Add, because a growing vector would move its rows and leave this
    // pointer stale.
    tables->tables = PixFmtTables{tables->rows, tables->descriptors, tables->imageRows.data(),
                                  tables->imageRows.size(), tables->pbeRows.data(), tables->pbeRows.size()};
    return tables;
  }();
  return *t;
}

}  // namespace

ScopedTestPixelFormats::ScopedTestPixelFormats() : previous_(PixFmtSetTables(&Tables().tables)) {}

ScopedTestPixelFormats::~ScopedTestPixelFormats() { PixFmtSetTables(previous_); }
