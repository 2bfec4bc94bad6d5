// The command-line tools' standard options.
#include "CommandLine.h"

#include "ProgramVersion.h"

#include <QTextStream>

CommandLine::CommandLine(QCommandLineParser& parser)
    : m_parser(parser), m_help({QStringLiteral("h"), QStringLiteral("help")},
                               QStringLiteral("この説明を表示します。")),
      // No short form: "-v" reads as --verbose to many, and would end a run with the version.
      m_version(QStringLiteral("version"), QStringLiteral("版を表示します。"))
{
    m_parser.addOption(m_help);
    m_parser.addOption(m_version);
}

QString CommandLine::helpHint()
{
    return QStringLiteral("使い方は --help で表示します。");
}

std::optional<int> CommandLine::parse(const QStringList& arguments, const QString& programName,
                                      QTextStream& out, QTextStream& err, int shown, int error)
{
    if (!m_parser.parse(arguments)) {
        err << m_parser.errorText() << '\n' << helpHint() << '\n';
        return error;
    }
    if (m_parser.isSet(m_help)) {
        out << m_parser.helpText();
        return shown;
    }
    if (m_parser.isSet(m_version)) {
        out << programName << ' ' << programVersion() << '\n';
        return shown;
    }
    return std::nullopt;
}
