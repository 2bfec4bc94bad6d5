#include "ProgramStart.h"

#include "platform/ProgramVersion.h"
#include "platform/QtTranslation.h"

#include <QByteArray>
#include <QIcon>

#include <csignal>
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
    if (type != QtDebugMsg && type != QtInfoMsg)
        say(message.toLocal8Bit() + '\n');
}

} // namespace

ProgramStart::ProgramStart(int argc, char** argv, const char* program, const QString& title)
{
    std::signal(SIGXFSZ, SIG_IGN); // a file-size limit fails the write; it never ends the program
    // The command line is not read. Qt sees the program's name alone, so that none of its own
    // options (-platform, -style, -reverse, -qwindowtitle, -qwindowgeometry, ...) take effect.
    m_argv[0] = argc > 0 && argv[0] ? argv[0] : const_cast<char*>(program);
    // Only X11 or Wayland draw the windows unless a platform is named.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        noDisplay({});
    const QtMessageHandler previous = qInstallMessageHandler(platformFailure);
    m_app = std::make_unique<QApplication>(m_argc, m_argv);
    qInstallMessageHandler(previous);
    QApplication::setApplicationName(title);
    QApplication::setApplicationVersion(programVersion());
    // The menu entry's icon on every window: the installed theme's, else the program's own copy.
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("trelvanik"),
                                                 QIcon(QStringLiteral(":/icons/trelvanik.svg"))));
    QApplication::setDesktopFileName(QString::fromLatin1(program));
    // The message boxes' buttons in the machine's language, under the program's Japanese texts.
    installQtTranslation();
}

ProgramStart::~ProgramStart() = default;
