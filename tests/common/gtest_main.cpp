// main of every test program. GoogleTest's own main returns 0 when cases were skipped,
// so CTest would show such a program as passed; 77 lets CTest show the skip.
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    int status = RUN_ALL_TESTS();
    if (status == 0 && testing::UnitTest::GetInstance()->skipped_test_count() > 0)
        return 77;
    return status;
}
