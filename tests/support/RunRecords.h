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
    const Result<QByteArray> identity =
        InstallationIdentity::ensure(QFileInfo(folder).absolutePath());
    ASSERT_TRUE(identity) << identity.error().text().toStdString();
    const Result<void> begun = RunRecord::create(folder, QFileInfo(folder).fileName(), *identity);
    ASSERT_TRUE(begun) << begun.error().text().toStdString();
}

} // namespace RunRecords
