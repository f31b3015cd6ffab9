// The widget tests' main: the QApplication lives for the whole run and goes before Qt's own
// global objects do. (Defining main here keeps gtest_main's from being linked in.)
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
