// The widget tests' main: the QApplication lives for the whole run and goes before Qt's own
// global objects do. (Defining main here keeps gtest_main's from being linked in.) The tests
// need no display: without a platform named in the environment (as when the build lists the
// tests) they run on the offscreen one.
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
