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
    // The backup folder with GOODSMST.DB holding `goods`.
    void writeBackup(const QList<Demo::Goods>& goods,
                     const QString& stamp = QString::fromLatin1(kStamp));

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
