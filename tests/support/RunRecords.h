// A run's record begun in a backup folder as a backup begins it, for tests that write a run's
// groups or a backup of their own.
#pragma once

#include "job/InstallationIdentity.h"
#include "job/RunRecord.h"

#include <QFileInfo>
#include <QString>
#include <gtest/gtest.h>

namespace RunRecords {

// The record of `folder` (installDir + "/PendrikBAK/" + stamp), with the installation's identity
// (made when it has none yet) and the folder's stamp.
inline void begin(const QString& folder)
{
    QString why;
    const std::optional<QByteArray> identity =
        InstallationIdentity::ensure(QFileInfo(folder).absolutePath(), &why);
    ASSERT_TRUE(identity) << why.toStdString();
    ASSERT_TRUE(RunRecord::create(folder, QFileInfo(folder).fileName(), *identity, &why))
        << why.toStdString();
}

} // namespace RunRecords
