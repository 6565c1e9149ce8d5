#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdlib>

int main(int argc, char **argv)
{
    // Keep the suite log out of the way of the test output.
    setenv("GEN_LOG_FILE", "/dev/null", 0);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
