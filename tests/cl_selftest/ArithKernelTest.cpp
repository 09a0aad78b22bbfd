// The arithmetic-throughput kernels on the host: their operation counts against the
// table, and every integer division simulated in the type's own arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "arith_kernels.h"
#include "arith_reference.h"

namespace {

// Checks the kernel table ArithMembers from several sides without a device. Counted operations are
// compared with the table, generated program text is searched for its macros and kernels, and
// integer division kernels are replayed statement by statement in Simulation, whose final value
// must agree with ArithHostResult. The remaining tests pin that host reference itself: half
// conversion, results worked out by hand, and the comparison that decides whether a result element
// passes.
TEST(ArithKernels, OperationCountsMatchTheTable)
{
    for (int id = 0; id < ARITH_MEMBERS; ++id) {
        const ArithMember &member = ArithMembers[id];
        for (int k = 0; k < member.kernelCount; ++k) {
            const ArithKernel &kernel = member.kernels[k];
            std::string display = kernel.display;
            uint64_t counted = ArithCountedOperations(&kernel, member.iterations);
            if (display == "SOP")
                continue; // the table counts sum-of-products, not their operators
            // The Mad kernels as written (3 + 2 x 40 x 400 + 2 and so on) do one operation
            // more than the table's count, which is the one printed.
            uint64_t extra = display == "Mad" ? 1 : 0;
            EXPECT_EQ(counted, kernel.operations + extra) << kernel.function << " " << id;
        }
    }
}

TEST(ArithKernels, LoopsHaveThePartsStatementCounts)
{
    // Operations in one loop pass, looked up by function name, so members sharing a name must
    // share the count. The 80 of the Mad kernels is the 2 x 40 in the whole-kernel sum 3 + 2 x 40
    // x 400 + 2. Kernels not named here are passed over.
    const std::map<std::string, int> perIteration = {
        {"computeCharAdd", 38},  {"computeCharMul", 26},    {"computeCharMad", 80},
        {"computeCharDiv", 38},  {"computeShortMul", 38},   {"computeIntegerMad", 80},
        {"computeFloatAdd", 98}, {"computeFloatMad", 196},  {"computeIntegerDivFast", 58},
        {"computeHalfDiv", 98}};
    for (int id = 0; id < ARITH_MEMBERS; ++id)
        for (int k = 0; k < ArithMembers[id].kernelCount; ++k) {
            const ArithKernel &kernel = ArithMembers[id].kernels[k];
            auto it = perIteration.find(kernel.function);
            if (it != perIteration.end()) {
                EXPECT_EQ(ArithLoopOperations(&kernel), it->second) << kernel.function;
            }
        }
}

TEST(ArithKernels, SourcesDefineTheTemplateConstants)
{
    for (int id = 0; id < ARITH_MEMBERS; ++id) {
        const ArithMember &member = ArithMembers[id];
        for (int v = 0; member.typeNames[v]; ++v) {
            char *text = ArithProgramSource(&member, v);
            ASSERT_NE(text, nullptr);
            // The source text is heap memory owned by the caller; copying and freeing it at once
            // means no later check has to release it.
            std::string source(text);
            free(text);
            // The closing newline is part of the search, so a value of 400 is not found in a line
            // that defines 4000.
            EXPECT_NE(source.find(std::string("#define ") + member.iterationMacro + " " +
                                  std::to_string(member.iterations) + "\n"),
                      std::string::npos);
            if (member.variantMacro) {
                EXPECT_NE(source.find(std::string("#define ") + member.variantMacro + " " +
                                      member.typeNames[v] + "\n"),
                          std::string::npos);
            }
            // The opening parenthesis keeps computeIntegerDiv from being found inside
            // computeIntegerDivFast.
            for (int k = 0; k < member.kernelCount; ++k)
                EXPECT_NE(source.find(std::string("__kernel void ") +
                                      member.kernels[k].function + "("),
                          std::string::npos);
        }
    }
}

// Integer arithmetic of one OpenCL type: results wrap to its width.
struct IntType {
    int bits;
    bool isSigned;
    // Keeps the low bits and, for a signed type, takes the top one as the sign. In 8 signed bits
    // 200 has bit 7 set and becomes 200 - 256 = -56; in 16 unsigned bits -1 becomes 65535.
    int64_t Wrap(int64_t v) const
    {
        uint64_t mask = bits == 64 ? ~0ull : (1ull << bits) - 1;
        uint64_t u = uint64_t(v) & mask;
        if (isSigned && (u >> (bits - 1)) & 1)
            return int64_t(u) - int64_t(1ull << bits);
        return int64_t(u);
    }
    // The one signed value whose quotient by -1 does not fit: in 8 bits -128 / -1 would be 128,
    // one above the maximum.
    int64_t Min() const { return isSigned ? -(int64_t(1) << (bits - 1)) : 0; }
};

// Runs the prelude values through the loop statements and the result, as the device
// does in every lane; fails the test at a zero divisor or the minimum over -1.
struct Simulation {
    IntType type;
    // The kernel's variables by their one-letter names, kept from statement to statement. A name
    // never set reads as 0, which Divide reports if it is used as a divisor.
    std::map<std::string, int64_t> values;
    std::string where;

    // EXPECT records a failure but does not stop the function, so the bad cases must return before
    // the host divides, as a zero divisor is undefined in C++ too. The 0 returned only lets the
    // run go on; the test has already failed.
    int64_t Divide(int64_t x, int64_t d)
    {
        EXPECT_NE(d, 0) << where;
        EXPECT_FALSE(type.isSigned && x == type.Min() && d == -1) << where;
        if (d == 0 || (type.isSigned && x == type.Min() && d == -1))
            return 0;
        return type.Wrap(x / d); // C division truncates, as OpenCL's does
    }
    int64_t Remainder(int64_t x, int64_t d)
    {
        EXPECT_NE(d, 0) << where;
        return d ? type.Wrap(x % d) : 0;
    }
    // Evaluates the statement forms the kernels use: "x / y [/ z]", "(x % m) + y" and
    // "(x % m) + (y % m)", "x / (y | (T)1)".
    int64_t Evaluate(const std::string &expression)
    {
        std::smatch m;
        // Static, so each pattern is built once and not for each of the many statements of a run.
        static const std::regex division("^(\\w) / (\\w)(?: / (\\w))?$");
        static const std::regex guarded("^(\\w) / \\((\\w) \\| \\(T\\)1\\)$");
        static const std::regex modPlus("^\\((\\w) % m\\) \\+ (\\w)$");
        static const std::regex modPlusMod("^\\((\\w) % m\\) \\+ \\((\\w) % m\\)$");
        if (std::regex_match(expression, m, division)) {
            int64_t r = Divide(values[m[1]], values[m[2]]);
            // A third operand divides the first quotient, left to right: 127 / 125 / 123 is 1 /
            // 123 = 0.
            return m[3].matched ? Divide(r, values[m[3]]) : r;
        }
        // Setting the low bit keeps the divisor from being 0: a y of 0 divides by 1, an even y by
        // y + 1.
        if (std::regex_match(expression, m, guarded))
            return Divide(values[m[1]], type.Wrap(values[m[2]] | 1));
        if (std::regex_match(expression, m, modPlus))
            return type.Wrap(Remainder(values[m[1]], values["m"]) + values[m[2]]);
        if (std::regex_match(expression, m, modPlusMod))
            return type.Wrap(Remainder(values[m[1]], values["m"]) +
                             Remainder(values[m[2]], values["m"]));
        // A statement form new to the table fails here until a pattern for it is added above.
        ADD_FAILURE() << "unknown form " << expression;
        return 0;
    }
    // Replays the runs in table order, the whole sequence once per iteration. The list of runs
    // ends at a count of 0 or at MAX_RUNS, and a run's forms end at a null pointer; a run with a
    // count needs at least one form, since the count of forms is a divisor below.
    void Run(const ArithKernel &kernel, int iterations)
    {
        for (int i = 0; i < iterations; ++i)
            for (int r = 0; r < MAX_RUNS && kernel.runs[r].count; ++r) {
                int forms = 0;
                while (kernel.runs[r].forms[forms])
                    ++forms;
                for (int s = 0; s < kernel.runs[r].count; ++s) {
                    // Forms are used in turn, starting again with each run: with two forms,
                    // statements 0, 1, 2, 3 take forms 0, 1, 0, 1.
                    std::string statement = kernel.runs[r].forms[s % forms];
                    where = std::string(kernel.function) + " iteration " + std::to_string(i) +
                            ": " + statement;
                    std::string target = statement.substr(0, 1);
                    // Skips the four characters of "a = " and drops the closing semicolon. In "b =
                    // c / b / a;" that is 14 - 5 = 9 characters, "c / b / a". Statements must keep
                    // this spacing and a one-letter target.
                    std::string expression = statement.substr(4, statement.size() - 5);
                    values[target] = Evaluate(expression);
                }
            }
        where = std::string(kernel.function) + " result";
        // Evaluated only for its divisor checks; the variables stay as the loop left them, so a
        // caller can evaluate the result again.
        Evaluate(kernel.result);
    }
};

struct DivCase {
    ArithMemberId member;
    const char *function;
    IntType type;
    int64_t a, b, c, mod;
};

// Replays each listed kernel from its start values, where Divide and Remainder report bad
// divisors, then compares the final value with the host reference for each type name of the
// member.
TEST(ArithKernels, NoIntegerDivisionMeetsAZeroDivisor)
{
    const int64_t intMax = 2147483647;
    // The last number is m. Where it is 0, a statement with % m would fail the test in Remainder.
    const DivCase cases[] = {
        {ARITH_CHAR, "computeCharDiv", {8, true}, 127, 125, 123, 0},
        {ARITH_SHORT, "computeShortDiv", {16, true}, -32000, 32003, -32007, 0},
        {ARITH_INT, "computeIntegerDiv", {32, true}, intMax, intMax - 3, intMax - 7, 0},
        {ARITH_INTMOD, "computeIntegerDiv", {32, false}, intMax, intMax - 3, intMax - 7, 3},
        {ARITH_INTMOD, "computeIntegerDivFast", {32, false}, intMax, intMax - 3, intMax - 7, 2},
        {ARITH_SHORTMOD, "computeIntegerDiv", {16, false}, 65535, 65532, 65528, 3},
        {ARITH_SHORTMOD, "computeIntegerDivFast", {16, false}, 65535, 65532, 65528, 2},
    };
    for (const DivCase &c : cases) {
        const ArithMember &member = ArithMembers[c.member];
        const ArithKernel *kernel = nullptr;
        for (int k = 0; k < member.kernelCount; ++k)
            if (std::string(member.kernels[k].function) == c.function)
                kernel = &member.kernels[k];
        ASSERT_NE(kernel, nullptr) << c.function;
        // Every lane of every width holds the same values: one lane's run stands for all.
        Simulation simulation{c.type, {{"a", c.type.Wrap(c.a)}, {"b", c.type.Wrap(c.b)},
                                       {"c", c.type.Wrap(c.c)}, {"m", c.mod}}, ""};
        simulation.Run(*kernel, member.iterations);
        // The row's host result, read from the kernel's own text, agrees in every width.
        int k = int(kernel - member.kernels);
        for (int v = 0; member.typeNames[v]; ++v) {
            ArithExpected expected;
            ASSERT_EQ(ArithHostResult(&member, v, k, &expected), 0) << c.function;
            std::string result = kernel->result;
            int64_t last = simulation.Evaluate(result);
            for (int lane = 0; lane < expected.width; ++lane)
                EXPECT_EQ(expected.ints[lane], c.type.Wrap(last)) << c.function << " " << v;
        }
    }
}

TEST(ArithKernels, TheUnguardedRemainderResultWouldDivideByZero)
{
    // With mod 2, b ends at 0: a / b alone would be a division by zero.
    Simulation simulation{{32, false}, {{"a", 2147483647}, {"b", 2147483644}, {"c", 2147483640},
                                        {"m", 2}}, ""};
    const ArithKernel &fast = ArithMembers[ARITH_INTMOD].kernels[1];
    // Guards the fixed index above: if the table is reordered, the test stops here instead of
    // simulating another kernel.
    ASSERT_STREQ(fast.function, "computeIntegerDivFast");
    // Run also evaluates the kernel's result with b at its final value, so a result dividing by
    // the bare b would fail in Divide.
    simulation.Run(fast, 400);
    EXPECT_EQ(simulation.values["b"], 0);
}

// Half has 10 fraction bits, so values just above 1 are 1/1024 apart and 1 + 1/2048 lies midway
// between 0x3C00 and 0x3C01. At the top the step is 32: 65520 is midway between 65504 and 65536,
// and that tie goes to infinity. 2^-24 is the smallest subnormal.
TEST(ArithReference, HalfConversionsRoundToNearestEven)
{
    EXPECT_EQ(ArithFloatToHalf(1.0), 0x3C00);
    EXPECT_EQ(ArithFloatToHalf(-2.0), 0xC000);
    EXPECT_EQ(ArithFloatToHalf(65504.0), 0x7BFF);
    EXPECT_EQ(ArithFloatToHalf(65519.0), 0x7BFF); // below the halfway point to 65536
    EXPECT_EQ(ArithFloatToHalf(65520.0), 0x7C00);
    EXPECT_EQ(ArithFloatToHalf(1.0 / 3.0), 0x3555);
    EXPECT_EQ(ArithFloatToHalf(1.0 + 1.0 / 2048), 0x3C00); // a tie goes to even
    EXPECT_EQ(ArithFloatToHalf(1.0 + 3.0 / 2048), 0x3C02);
    EXPECT_EQ(ArithFloatToHalf(std::ldexp(1.0, -24)), 0x0001);
    EXPECT_EQ(ArithHalfToDouble(0x3555), 1365.0 / 4096);
    EXPECT_TRUE(std::isinf(ArithHalfToDouble(0x7C00)));
}

// Looks a kernel up by its display name, not its function name. It returns a reference into the
// table, so a caller can subtract member.kernels to get the index. An unknown name fails the test
// and yields kernel 0, which keeps the reference valid.
const ArithKernel &KernelNamed(ArithMemberId id, const char *display)
{
    const ArithMember &member = ArithMembers[id];
    for (int k = 0; k < member.kernelCount; ++k)
        if (std::string(member.kernels[k].display) == display)
            return member.kernels[k];
    ADD_FAILURE() << display;
    return member.kernels[0];
}

TEST(ArithReference, HandWorkedResults)
{
    struct Case {
        ArithMemberId id;
        int variant;
        const char *display;
        double value; // every lane
    };
    const Case cases[] = {
        // Div: from a, b = 1, 2 with c = 3, a = c / a / b and b = c / b / a settle with
        // b = 2a, so the stored a / b is one half.
        {ARITH_FLOATVEC, 0, "Div", 0.5},
        {ARITH_FLOAT, 0, "Float Div", 0.5},
        {ARITH_HALFVEC, 3, "Div", 0.5},
        // Products and sums of values of 2 or more overflow float and half.
        {ARITH_FLOATVEC, 1, "Mul", INFINITY},
        {ARITH_FLOAT, 0, "Float Add", INFINITY},
        {ARITH_HALFVEC, 0, "Mad", INFINITY},
        {ARITH_HALFVEC, 4, "SOP", INFINITY},
    };
    for (const Case &c : cases) {
        const ArithMember &member = ArithMembers[c.id];
        int k = int(&KernelNamed(c.id, c.display) - member.kernels);
        ArithExpected expected;
        ASSERT_EQ(ArithHostResult(&member, c.variant, k, &expected), 0) << c.display;
        // Exact comparison works for these values: 0.5 has an exact binary form and infinity
        // equals itself, while a NaN would fail.
        for (int lane = 0; lane < expected.width; ++lane)
            EXPECT_EQ(expected.reals[lane], c.value) << c.display << " " << lane;
    }
    // Char Add in the type's 8 bits: the sums wrap, scalar and vector alike.
    const ArithMember &chars = ArithMembers[ARITH_CHAR];
    // Variant 0 is the scalar type and variant 3 a vector, both for the member's first kernel;
    // lane 3 must hold what the scalar holds.
    ArithExpected scalar, vector;
    ASSERT_EQ(ArithHostResult(&chars, 0, 0, &scalar), 0);
    ASSERT_EQ(ArithHostResult(&chars, 3, 0, &vector), 0);
    EXPECT_EQ(scalar.ints[0], vector.ints[3]);
    EXPECT_GE(scalar.ints[0], -128);
    EXPECT_LE(scalar.ints[0], 127);
}

// Shows that an element still holding the fill pattern can't be taken for a correct result, for
// each kernel and type name, then tries single floats against the comparison.
TEST(ArithReference, TheFillNeverPassesAndClassesMustMatch)
{
    for (int id = 0; id < ARITH_MEMBERS; ++id) {
        const ArithMember &member = ArithMembers[id];
        for (int v = 0; member.typeNames[v]; ++v)
            for (int k = 0; k < member.kernelCount; ++k) {
                ArithExpected expected;
                ASSERT_EQ(ArithHostResult(&member, v, k, &expected), 0)
                    << member.kernels[k].function << " " << member.typeNames[v];
                // Room to spare: the largest OpenCL vectors, 16 lanes of 8 bytes, take 128 bytes.
                unsigned char element[256];
                ArithFillElement(&expected, element);
                // One differing lane is enough, so a lane that happens to equal the fill does no
                // harm.
                bool anyMismatch = false;
                for (int lane = 0; lane < expected.width; ++lane)
                    anyMismatch |= !ArithComponentMatches(&expected, element, lane);
                EXPECT_TRUE(anyMismatch) << member.kernels[k].function << " " << v;
            }
    }
    ArithExpected one{};
    one.kind = ARITH_VALUE_FLOAT;
    one.bits = 32;
    one.width = one.stride = 1;
    one.reals[0] = INFINITY;
    // Expected infinity accepts infinity but not NaN.
    float seen = NAN;
    EXPECT_FALSE(ArithComponentMatches(&one, &seen, 0));
    seen = INFINITY;
    EXPECT_TRUE(ArithComponentMatches(&one, &seen, 0));
    one.reals[0] = 0.5;
    // One part in 1024 off is accepted, while 0.55 for 0.5, a tenth off, is not; the tolerance
    // must lie between the two.
    seen = 0.5f * (1 + 1.0f / 1024);
    EXPECT_TRUE(ArithComponentMatches(&one, &seen, 0));
    seen = 0.55f;
    EXPECT_FALSE(ArithComponentMatches(&one, &seen, 0));
}

} // namespace
