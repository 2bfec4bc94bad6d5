// Entry point of the core test binaries: no display, no GUI application.
#include "HermeticRegistry.h"
#include <QCoreApplication>

#include <QFile>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    const HermeticRegistry registry;
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Trelvanik"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
