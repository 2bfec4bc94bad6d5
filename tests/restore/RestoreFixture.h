// A POS installation with a backup folder, and runs of the restore in this process or as the
// real trelvanik-restore binary.
#pragma once

#include "DemoInstallation.h"
#include "PosFixture.h"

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
    struct Outcome
    {
        int exitCode = -1;
        QString out;
        QString err;
    };
    using Prices = std::map<QString, std::pair<qint32, qint32>>;

    static constexpr const char* kStamp = "20191001090000";

    RestoreFixture();

    QString backupDir(const QString& stamp = QString::fromLatin1(kStamp)) const;
    // The backup folder with GOODSMST.DB holding `goods`.
    void writeBackup(const QList<Demo::Goods>& goods,
                     const QString& stamp = QString::fromLatin1(kStamp));

    // The command in this process.
    Outcome run(const QStringList& arguments);
    // The real binary, with this process's environment.
    static Outcome runBinary(const QStringList& arguments);

    Prices prices() const;
    static Prices pricesOf(const QList<Demo::Goods>& goods);
    QStringList logMessages() const;

    PosFixture pos;
};
