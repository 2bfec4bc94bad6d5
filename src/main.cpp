// Entry point: the program's windows, the start-up, the message loop. Exit code 0, except 2 when
// no display can be reached: a program that could not start is no success.
#include "app/ProgramWindows.h"
#include "app/mainfrm.h"
#include "platform/ProgramVersion.h"
#include "platform/QtTranslation.h"
#include "widgets/HandlerGuard.h"

#include <QApplication>

#include <QByteArray>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

// Standard error, unbuffered: what is said just before the process ends must get out.
void say(const QByteArray& text)
{
    const char* rest = text.constData();
    qsizetype left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, rest, size_t(left));
        if (written <= 0)
            return;
        rest += written;
        left -= written;
    }
}

const char kNoDisplay[] = "画面（ディスプレイ）に接続できないため起動できません。"
                          "デスクトップから起動するか、DISPLAY を確認してください";

[[noreturn]] void noDisplay(const QString& original)
{
    QByteArray text(kNoDisplay);
    if (!original.isEmpty())
        text += "（" + original.trimmed().toLocal8Bit() + "）";
    text += '\n';
    say(text);
    ::_exit(2);
}

// Qt ends a program whose platform cannot start with its own English text and an abort: told
// in Japanese instead, with exit code 2.
void platformFailure(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtFatalMsg)
        noDisplay(message.section(QLatin1Char('\n'), 0, 0));
    if (type != QtDebugMsg && type != QtInfoMsg) {
        say(message.toLocal8Bit() + '\n');
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGXFSZ, SIG_IGN); // a file-size limit fails the write; it never ends the program
    // The command line is not read. Qt sees the program's name alone, so that none of its own
    // options (-platform, -style, -reverse, -qwindowtitle, -qwindowgeometry, ...) take effect.
    char fallbackName[] = "trelvanik";
    char* qtArgv[] = {argc > 0 && argv[0] ? argv[0] : fallbackName, nullptr};
    int qtArgc = 1;
    // Only X11 or Wayland draw the windows unless a platform is named.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        noDisplay({});
    const QtMessageHandler previous = qInstallMessageHandler(platformFailure);
    QApplication app(qtArgc, qtArgv);
    qInstallMessageHandler(previous);
    QApplication::setApplicationName(QStringLiteral("Trelvanik"));
    QApplication::setApplicationVersion(programVersion());
    // The message boxes' buttons in the machine's language, under the program's Japanese texts.
    installQtTranslation();
    ProgramWindows windows;
    // An error that escapes the start-up or the loop is shown, then the program ends.
    runGuarded([&windows] {
        if (!windows.start())
            return;
        Durmamain->show();
        QApplication::exec();
    });
    return 0;
}
