// trelvanik-demo: makes a demo POS installation and prints its registry file's path.
#include "DemoInstallation.h"

#include "platform/AppError.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

namespace {

// A whole number from an option, or a message on stderr and no value.
std::optional<qint64> numberOption(const QCommandLineParser& parser, const QString& name,
                                   qint64 lowest, qint64 highest)
{
    bool ok = false;
    // toLongLong returns 0 on text that is not a number or overflows 64 bits, and 0 lies within
    // every range main asks for, so ok has to be tested along with the bounds. Both bounds are
    // inclusive: with 0 to 100, "100" passes, while "101" and "abc" give the message.
    const qint64 value = parser.value(name).toLongLong(&ok);
    if (!ok || value < lowest || value > highest) {
        QTextStream(stderr) << "trelvanik-demo: --" << name << " must be a number from " << lowest
                            << " to " << highest << "\n";
        return std::nullopt;
    }
    return value;
}

} // namespace

// Exit codes: 0 when the installation was made, 1 when making it threw an AppError, 2 when the
// folder or a number was wrong. Warnings and errors go to stderr, so a script can capture the
// registry path from stdout.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("trelvanik-demo"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Makes a demo POS installation in FOLDER and prints the path of its registry file "
        "(set TRELVANIK_HKLM to it to run trelvanik on the demo)."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("FOLDER"), QStringLiteral("installation folder"));
    // The defaults shown in the help come from a default-constructed Options. They return as text
    // through numberOption, so each numeric default must stay within the range checked below, or a
    // run without that option ends with code 2.
    const Demo::Options defaults;
    parser.addOption({QStringLiteral("goods"), QStringLiteral("number of numbered goods"),
                      QStringLiteral("N"), QString::number(defaults.goodsCount)});
    parser.addOption({QStringLiteral("targets"),
                      QStringLiteral("percent of goods with the prices the wrong way round"),
                      QStringLiteral("PERCENT"), QString::number(defaults.targetPercent)});
    parser.addOption({QStringLiteral("all-targets"), QStringLiteral("every goods a target")});
    parser.addOption(
        {QStringLiteral("random-order"), QStringLiteral("insert the goods in random code order")});
    parser.addOption(
        {QStringLiteral("postgresql"),
         QStringLiteral("load the goods master into table GOODSMST of this PostgreSQL server (a "
                        "libpq connection string or postgresql:// URI, without password) and "
                        "name it in the registry file"),
         QStringLiteral("CONNECT")});
    parser.addOption(
        {QStringLiteral("replace"),
         QStringLiteral("with --postgresql: drop and remake table GOODSMST when the server already "
                        "has one (its grants go with it); without this the demo refuses")});
    parser.addOption({QStringLiteral("seed"), QStringLiteral("random seed"), QStringLiteral("S"),
                      QString::number(defaults.seed)});
    // Handles --help and unknown options by printing and ending the process itself, so the code
    // below sees only a command line that parsed.
    parser.process(app);

    const QStringList folders = parser.positionalArguments();
    if (folders.size() != 1) {
        QTextStream(stderr) << parser.helpText();
        return 2;
    }
    // All three numbers are read before any is tested, so one run reports every bad one. The upper
    // limits also keep the casts below lossless: 100000000 fits an int and 0xFFFFFFFF is the
    // largest quint32.
    const auto goods = numberOption(parser, QStringLiteral("goods"), 0, 100000000);
    const auto targets = numberOption(parser, QStringLiteral("targets"), 0, 100);
    const auto seed = numberOption(parser, QStringLiteral("seed"), 0, 0xFFFFFFFFLL);
    // This tests whether a value is present, not whether it is nonzero: --goods 0 passes.
    if (!goods || !targets || !seed)
        return 2;

    Demo::Options options;
    options.goodsCount = int(*goods);
    options.targetPercent = int(*targets);
    options.allTargets = parser.isSet(QStringLiteral("all-targets"));
    options.randomOrder = parser.isSet(QStringLiteral("random-order"));
    options.seed = quint32(*seed);
    options.serverConnect = parser.value(QStringLiteral("postgresql"));
    options.replaceServerTable = parser.isSet(QStringLiteral("replace"));
    try {
        bool replaced = false;
        // The path is written only once createInstallation has returned; if it throws, stdout
        // stays empty. The flag it fills in is meaningful only after this statement.
        QTextStream(stdout) << Demo::createInstallation(folders.first(), options, &replaced)
                            << "\n";
        if (replaced)
            QTextStream(stderr) << "trelvanik-demo: table GOODSMST was replaced: the grants on it "
                                   "went with the old table and must be given again (GRANT SELECT, "
                                   "and UPDATE on \"金額１０\" and \"金額９\", to the program's "
                                   "role)\n";
    } catch (const AppError& error) {
        QTextStream(stderr) << "trelvanik-demo: " << error.message() << "\n";
        return 1;
    }
    return 0;
}
