// Entry point of the widget test binaries: Qt's offscreen platform unless a display is asked for.
#include "HermeticRegistry.h"
#include <QApplication>

#include <QFile>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    const HermeticRegistry registry;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Trelvanik"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
