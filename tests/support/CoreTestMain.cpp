// Entry point of the core test binaries: no display, no GUI application.
#include "HermeticRegistry.h"
#include "NothingLeftBehind.h"
#include <QCoreApplication>

#include <QFile>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    const HermeticRegistry registry;
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Trelvanik"));
    ::testing::InitGoogleTest(&argc, argv);
    auto* leaks = new NothingLeftBehind;
    ::testing::UnitTest::GetInstance()->listeners().Append(leaks); // owned by gtest
    const int failed = RUN_ALL_TESTS();
    return failed != 0 || leaks->failed() ? 1 : 0;
}
