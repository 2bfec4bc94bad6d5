// A POS installation with a backup folder, and runs of the restore in this process or as the
// real trelvanik-restore binary.
#pragma once

#include "ChildProgram.h"
#include "DemoInstallation.h"
#include "PosFixture.h"
#include "platform/Clock.h"

#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <map>
#include <utility>

class RestoreFixture : public ::testing::Test
{
public:
    using Outcome = ChildProgram::Outcome;
    using Prices = std::map<QString, std::pair<qint32, qint32>>;

    static constexpr const char* kStamp = "20191001090000";

    RestoreFixture();

    QString backupDir(const QString& stamp = QString::fromLatin1(kStamp)) const;
    // The backup folder with GOODSMST.DB holding `goods`, and the record of a run that exchanged
    // every target of it (recordTargets).
    void writeBackup(const QList<Demo::Goods>& goods,
                     const QString& stamp = QString::fromLatin1(kStamp));
    // The same without a record: a backup of a version that kept none.
    void writeBackupWithoutRecord(const QList<Demo::Goods>& goods,
                                  const QString& stamp = QString::fromLatin1(kStamp));
    // The backup's record (made anew), of a run that exchanged every target of the backup's
    // GOODSMST.DB as it is now (a code the search visits, the new-rate price below the
    // previous-rate one) in one group, committed and logged.
    void recordTargets(const QString& stamp = QString::fromLatin1(kStamp));
    // The same for the backup folder at `folder`.
    static void recordTargetsIn(const QString& folder);
    // Removes the backup's record.
    void dropRecord(const QString& stamp = QString::fromLatin1(kStamp));

    // The command in this process, one second after the run before (each restore backs up
    // into a folder of its own second).
    Outcome run(const QStringList& arguments);
    // The real binary, with this process's environment.
    static Outcome runBinary(const QStringList& arguments);

    Prices prices() const;
    static Prices pricesOf(const QList<Demo::Goods>& goods);
    QStringList logMessages() const;

    PosFixture pos;
    // The command in this process reads its standard input from a terminal where someone
    // answers `answerToQuestion`.
    bool interactive = true;
    QString answerToQuestion = QStringLiteral("y\n");

private:
    QDateTime m_now = QDateTime(QDate(2019, 10, 1), QTime(9, 0));
};
