// A POS installation with a backup folder, and runs of the restore in this process or as the
// real trelvanik-restore binary.
#include "RestoreFixture.h"

#include "LogLines.h"
#include "restore/RestoreCommand.h"

#include <QDir>
#include <QTextStream>

RestoreFixture::RestoreFixture()
{
    pos.writeSettings();
    pos.writeStandardTaxRates();
}

QString RestoreFixture::backupDir(const QString& stamp) const
{
    return pos.installDir() + QStringLiteral("/PendrikBAK/") + stamp;
}

void RestoreFixture::writeBackup(const QList<Demo::Goods>& goods, const QString& stamp)
{
    QDir().mkpath(backupDir(stamp));
    Demo::writeGoodsMaster(backupDir(stamp) + QStringLiteral("/GOODSMST.DB"), goods);
}

RestoreFixture::Outcome RestoreFixture::run(const QStringList& arguments)
{
    Outcome outcome;
    m_now = m_now.addSecs(1);
    Clock::setFixed(m_now);
    QString answer = answerToQuestion;
    QTextStream in(&answer);
    QTextStream out(&outcome.out);
    QTextStream err(&outcome.err);
    RestoreCommand command(in, out, err);
    command.interactive = interactive;
    outcome.exitCode = command.run(QStringList{QStringLiteral("trelvanik-restore")} + arguments);
    out.flush();
    err.flush();
    return outcome;
}

RestoreFixture::Outcome RestoreFixture::runBinary(const QStringList& arguments)
{
    return ChildProgram::run(QStringLiteral(TRELVANIK_RESTORE_BIN), arguments);
}

RestoreFixture::Prices RestoreFixture::pricesOf(const QList<Demo::Goods>& goods)
{
    Prices result;
    for (const Demo::Goods& g : goods)
        result[g.code] = {g.price10, g.price9};
    return result;
}

RestoreFixture::Prices RestoreFixture::prices() const
{
    return pricesOf(pos.readGoods());
}

QStringList RestoreFixture::logMessages() const
{
    return LogLines::messages(pos.logPath());
}
