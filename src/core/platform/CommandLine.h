// What every command-line tool of the project parses alike: -h/--help and --version, in
// Japanese, and a wrong command line answered with the parser's reason and where help is.
#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <optional>

class QTextStream;

class CommandLine
{
public:
    // `parser` gets the two standard options; the tool adds its own after.
    explicit CommandLine(QCommandLineParser& parser);

    // Parses `arguments` (the program's name first). Nothing when the tool goes on; otherwise
    // its exit code: `shown` once the help or "<programName> <version>" went to `out`, `error`
    // once the parser's reason and the hint went to `err`.
    std::optional<int> parse(const QStringList& arguments, const QString& programName,
                             QTextStream& out, QTextStream& err, int shown, int error);

    // "使い方は --help で表示します。", for the tool's own complaints about its arguments.
    static QString helpHint();

private:
    QCommandLineParser& m_parser;
    QCommandLineOption m_help;
    QCommandLineOption m_version;
};
