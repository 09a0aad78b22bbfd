// Application hints of the services stand-in: environment lookup, defaults, and the
// switch that makes hint-state creation fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "devsvc.h"
#include "scoped_env.h"

namespace {

class AppHintTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KSXSRVCreateAppHintState(10, nullptr, &state_);
        ASSERT_NE(state_, nullptr);
    }
    void TearDown() override { KSXSRVFreeAppHintState(10, state_); }

    // Reads hint "TestHint" with the given default; returns {found, value}.
    std::pair<int, uint32_t> Read(uint32_t def)
    {
        uint32_t value = 0xdeadbeef;
        int found = KSXSRVGetAppHint(state_, "TestHint", KSXSRV_APPHINT_TYPE_UINT32, &def, &value);
        return {found, value};
    }

    void *state_ = nullptr;
};

TEST_F(AppHintTest, UnsetHintWritesTheDefault)
{
    ScopedEnv env("KSX_APPHINT_TestHint", nullptr);
    EXPECT_EQ(Read(1), std::make_pair(0, 1u));
    EXPECT_EQ(Read(0), std::make_pair(0, 0u));
    EXPECT_EQ(Read(0xffffffffu), std::make_pair(0, 0xffffffffu));
}

TEST_F(AppHintTest, ValuesFromTheEnvironment)
{
    struct Case {
        const char *text;
        int found;
        uint32_t value; // with default 7
    } cases[] = {
        {"1", 1, 1},          {"0", 1, 0},
        {"42", 1, 42},        {" 5 ", 1, 5},
        {"0x10", 1, 16},      {"010", 1, 8},
        {"4294967295", 1, 0xffffffffu},
        // Text that is not an unsigned 32-bit number reads as unset.
        {"", 0, 7},           {"4294967296", 0, 7},
        {"-1", 0, 7},         {"+1", 0, 7},
        {"1x", 0, 7},         {"on", 0, 7},
        {"99999999999999999999999", 0, 7},
    };
    for (const Case &c : cases) {
        ScopedEnv env("KSX_APPHINT_TestHint", c.text);
        EXPECT_EQ(Read(7), std::make_pair(c.found, c.value)) << "text '" << c.text << "'";
    }
}

TEST_F(AppHintTest, HintNamesAreCaseSensitiveAndReadEachTime)
{
    ScopedEnv lower("KSX_APPHINT_testhint", "3");
    EXPECT_EQ(Read(9), std::make_pair(0, 9u));
    {
        ScopedEnv env("KSX_APPHINT_TestHint", "4");
        EXPECT_EQ(Read(9), std::make_pair(1, 4u));
    }
    EXPECT_EQ(Read(9), std::make_pair(0, 9u));
}

TEST_F(AppHintTest, OddArgumentsAreHarmless)
{
    ScopedEnv env("KSX_APPHINT_TestHint", "4");
    uint32_t def = 6, value = 0;
    // Another value type has no known size: nothing is written.
    value = 123;
    EXPECT_EQ(KSXSRVGetAppHint(state_, "TestHint", 1, &def, &value), 0);
    EXPECT_EQ(value, 123u);
    // A missing default reads as 0; a missing result place is ignored.
    ScopedEnv unset("KSX_APPHINT_Other", nullptr);
    EXPECT_EQ(KSXSRVGetAppHint(state_, "Other", KSXSRV_APPHINT_TYPE_UINT32, nullptr, &value), 0);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(KSXSRVGetAppHint(state_, "TestHint", KSXSRV_APPHINT_TYPE_UINT32, &def, nullptr), 0);
    // A name too long to look up reads as unset rather than overrunning anything.
    std::string longName(4096, 'A');
    value = 0;
    EXPECT_EQ(KSXSRVGetAppHint(state_, longName.c_str(), KSXSRV_APPHINT_TYPE_UINT32, &def, &value), 0);
    EXPECT_EQ(value, 6u);
    // Without a state nothing is looked up, but the default is still written.
    EXPECT_EQ(KSXSRVGetAppHint(nullptr, "TestHint", KSXSRV_APPHINT_TYPE_UINT32, &def, &value), 0);
    EXPECT_EQ(value, 6u);
    KSXSRVFreeAppHintState(10, nullptr);
}

TEST(AppHintStateTest, FailSwitchMakesStateCreationFail)
{
    struct Case {
        const char *text;
        bool fails;
    } cases[] = {{nullptr, false}, {"0", false}, {"1", true}, {"2", true}, {"no", false}};
    for (const Case &c : cases) {
        ScopedEnv env("KSX_APPHINT_FAIL_STATE", c.text);
        void *state = reinterpret_cast<void *>(1);
        KSXSRVCreateAppHintState(10, nullptr, &state);
        EXPECT_EQ(state == nullptr, c.fails) << "FAIL_STATE=" << (c.text ? c.text : "(unset)");
        KSXSRVFreeAppHintState(10, state);
    }
    KSXSRVCreateAppHintState(10, nullptr, nullptr); // no place for the state: ignored
}

} // namespace
