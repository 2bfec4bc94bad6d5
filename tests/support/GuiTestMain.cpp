// Entry point of the widget test binaries: Qt's offscreen platform unless a display is asked for.
#include "HermeticRegistry.h"
#include "NothingLeftBehind.h"
#include <QApplication>
#include <QWidget>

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
    // A window a case left shown would take the next case's keys and boxes.
    auto* leaks = new NothingLeftBehind([] {
        QStringList shown;
        for (const QWidget* widget : QApplication::topLevelWidgets())
            if (widget->isVisible())
                shown.append(QStringLiteral("the window %1 (%2), still shown")
                                 .arg(widget->objectName(),
                                      QString::fromLatin1(widget->metaObject()->className())));
        return shown;
    });
    ::testing::UnitTest::GetInstance()->listeners().Append(leaks); // owned by gtest
    const int failed = RUN_ALL_TESTS();
    return failed != 0 || leaks->failed() ? 1 : 0;
}
