#include "private_loopback.h"
#include "suite_environment.h"

#include <gtest/gtest.h>

// The main of test binaries without Qt.
int main(int argc, char **argv)
{
    if (!ws_test::enterPrivateLoopbackIfAsked())
        return 1;
    clearSuiteSettings();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
