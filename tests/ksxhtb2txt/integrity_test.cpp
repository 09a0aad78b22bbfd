// The start-up check of the format table, on hand-made faulty tables.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "htb_format_table.h"
#include "htb_integrity.h"

namespace {

struct CheckResult {
  int sound;
  std::string messages;
};

// Runs the check over a table that already ends in its sentinel and catches the diagnostics in
// memory. The stream is closed before the text is read, since open_memstream settles pointer and
// size only then, and the text is copied before it is freed.
CheckResult Check(const std::vector<HTBFormatEntry> &table)
{
  char *text = nullptr;
  size_t size = 0;
  FILE *diag = open_memstream(&text, &size);
  const int sound = htb_integrity_check(table.data(), table.size(), diag);
  std::fclose(diag);
  CheckResult result{sound, std::string(text, size)};
  std::free(text);
  return result;
}

// The closing row of the hand-made tables. Bits 16 to 19 of its id hold 15, as does its argument
// count, though its text has no conversion; an ordinary row like that would fail the count test.
const HTBFormatEntry kSentinel = {0x700fffff, "END", "You should not use this string\n", 15};

// Pins the built-in table at 34 rows, so adding or removing a row means changing this number too.
// Passing takes both a result of 1 and no message at all.
TEST(IntegrityCheck, BuiltInTableIsSound)
{
  const std::vector<HTBFormatEntry> table(HTBFormatTable, HTBFormatTable + HTBFormatTableRows);
  ASSERT_EQ(table.size(), 34u);
  const CheckResult result = Check(table);
  EXPECT_EQ(result.sound, 1);
  EXPECT_EQ(result.messages, "");
}

// One case: a table with a fault and the exact text expected for it. `name` also becomes the
// suffix of the test's name, so it must be unique and consist of letters, digits or underscores.
struct FaultyTable {
  const char *name;
  std::vector<HTBFormatEntry> rows;  // the sentinel is appended
  const char *message;
};

// GoogleTest finds this by argument-dependent lookup and shows the case name in failures instead
// of dumping the bytes of the struct.
void PrintTo(const FaultyTable &t, std::ostream *os) { *os << t.name; }

class IntegrityFaults : public ::testing::TestWithParam<FaultyTable> {};

// Compares the whole diagnostic text, so a second message would fail the test too: the check has
// to stop at its first finding.
TEST_P(IntegrityFaults, FirstFailingRowIsReported)
{
  std::vector<HTBFormatEntry> table = GetParam().rows;
  table.push_back(kSentinel);
  const CheckResult result = Check(table);
  EXPECT_EQ(result.sound, 0);
  EXPECT_EQ(result.messages, GetParam().message);
}

// In these ids bits 16 to 19 carry the argument count and bits 12 to 15 the group: 0x70021001
// means two arguments in group 1. With the count cleared, 0x70011001 and 0x70021001 both become
// 0x70001001 and clash; the message names the first such row and the number of others. The count
// test counts '%' characters, so the text with "100%% %d" declares 3 to get past it. The other
// unsupported conversions also keep text, count and id bits in agreement, so that only the
// conversion test can fail.
INSTANTIATE_TEST_SUITE_P(
    Tables, IntegrityFaults,
    ::testing::Values(
        FaultyTable{"TooManyConversions",
                    {{0x70011001, "GOOD", "v %d\n", 1}, {0x70011002, "TWO", "%d %d\n", 1}},
                    "Integrity Check FAIL: TWO has 2 arguments but only 1 are specified. "
                    "Please fix.\n"},
        FaultyTable{"TooFewConversions",
                    {{0x70021001, "ONE", "%d\n", 2}},
                    "Integrity Check FAIL: ONE has 1 arguments but only 2 are specified. "
                    "Please fix.\n"},
        // The argument count bits do not make ids different.
        FaultyTable{"IdRepeatedWithOtherCount",
                    {{0x70011001, "A", "%d\n", 1},
                     {0x70002001, "B", "b\n", 0},
                     {0x70021001, "C", "%d %d\n", 2}},
                    "Integrity Check FAIL: A id 70011001 is not unique, there are 1 more. "
                    "Please fix.\n"},
        FaultyTable{"IdThreeTimes",
                    {{0x70003001, "X", "x\n", 0},
                     {0x70003001, "Y", "y\n", 0},
                     {0x70013001, "Z", "%u\n", 1}},
                    "Integrity Check FAIL: X id 70003001 is not unique, there are 2 more. "
                    "Please fix.\n"},
        // The count test comes before the uniqueness test on the same row.
        FaultyTable{"CountBeforeUniqueness",
                    {{0x70001001, "P", "%d\n", 0}, {0x70001001, "Q", "q\n", 0}},
                    "Integrity Check FAIL: P has 1 arguments but only 0 are specified. "
                    "Please fix.\n"},
        FaultyTable{"IdCountBitsDisagree",
                    {{0x70021001, "BITS", "%d\n", 1}},
                    "Integrity Check FAIL: BITS id 70021001 carries 2 arguments but 1 are "
                    "specified. Please fix.\n"},
        FaultyTable{"GroupWithoutName",
                    {{0x70017001, "GRP", "%d\n", 1}},
                    "Integrity Check FAIL: GRP id 70017001 has group 7, which has no name. "
                    "Please fix.\n"},
        FaultyTable{"StringConversion",
                    {{0x70011001, "STR", "name %s\n", 1}},
                    "Integrity Check FAIL: STR uses the unsupported conversion %s. Please fix.\n"},
        FaultyTable{"LengthModifier",
                    {{0x70011001, "LONG", "v=%ld\n", 1}},
                    "Integrity Check FAIL: LONG uses the unsupported conversion %l. Please fix.\n"},
        FaultyTable{"FloatConversion",
                    {{0x70011001, "FLT", "%5.2f\n", 1}},
                    "Integrity Check FAIL: FLT uses the unsupported conversion %5.2f. Please "
                    "fix.\n"},
        FaultyTable{"CharacterConversion",
                    {{0x70011001, "CHR", "%c\n", 1}},
                    "Integrity Check FAIL: CHR uses the unsupported conversion %c. Please fix.\n"},
        FaultyTable{"LiteralPercent",
                    {{0x70031001, "PCT", "100%% %d\n", 3}},
                    "Integrity Check FAIL: PCT uses the unsupported conversion %%. Please fix.\n"},
        FaultyTable{"StarWidth",
                    {{0x70011001, "STAR", "%*d\n", 1}},
                    "Integrity Check FAIL: STAR uses the unsupported conversion %*d. Please "
                    "fix.\n"},
        FaultyTable{"AlternateFormOfDecimal",
                    {{0x70011001, "ALT", "%#d\n", 1}},
                    "Integrity Check FAIL: ALT uses the unsupported conversion %#d. Please fix.\n"},
        FaultyTable{"HugeWidth",
                    {{0x70011001, "WIDE", "%12345d\n", 1}},
                    "Integrity Check FAIL: WIDE uses the unsupported conversion %12345d. Please "
                    "fix.\n"},
        FaultyTable{"PercentAtTheEnd",
                    {{0x70011001, "TAIL", "no line end %", 1}},
                    "Integrity Check FAIL: TAIL uses the unsupported conversion %. Please fix.\n"},
        // Only the first unsupported conversion of a row is named.
        FaultyTable{"SecondConversionBad",
                    {{0x70021001, "MIXED", "%08x then %p\n", 2}},
                    "Integrity Check FAIL: MIXED uses the unsupported conversion %p. Please "
                    "fix.\n"}),
    [](const ::testing::TestParamInfo<FaultyTable> &info) { return std::string(info.param.name); });

// Clearing bits 16 to 19 turns 0x700f1001 into the row's 0x70001001, and the sentinel's text has
// one '%' against a count of 15. Either would be reported for an ordinary row, so silence shows
// that both tests leave the sentinel out.
TEST(IntegrityCheck, SentinelTakesPartInNeitherTest)
{
  // The sentinel's '%' count differs from its argument count, and its id
  // equals a row's with the count bits cleared.
  const std::vector<HTBFormatEntry> table = {{0x70001001, "ROW", "row\n", 0},
                                             {0x700f1001, "END", "%d\n", 15}};
  const CheckResult result = Check(table);
  EXPECT_EQ(result.sound, 1);
  EXPECT_EQ(result.messages, "");
}

TEST(IntegrityCheck, EveryIntegerConversionFormIsAccepted)
{
  const std::vector<HTBFormatEntry> table = {
      {0x70071001, "FORMS", "%d %i %u %o %x %X %-+ 05.3d %#o %#08x %.0u\n", 7},
      kSentinel};
  // Seven arguments declared for ten conversions fails the count test, not
  // the conversion test.
  EXPECT_EQ(Check(table).messages,
            "Integrity Check FAIL: FORMS has 10 arguments but only 7 are specified. Please fix.\n");
  // The same text with ten declared in both places, as 0xa in the id and in the count field. Now
  // the conversions themselves are judged, mixed flags and zero precision included.
  const std::vector<HTBFormatEntry> sound = {
      {0x700a1001, "FORMS", "%d %i %u %o %x %X %-+ 05.3d %#o %#08x %.0u\n", 10}, kSentinel};
  EXPECT_EQ(Check(sound).sound, 1);
}

}  // namespace
