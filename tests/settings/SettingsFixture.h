// A POS installation in a temporary folder, reached through a registry file of its own.
#pragma once

#include "Guards.h"
#include "RegFixture.h"
#include "TestFiles.h"
#include "platform/Cp932.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

class SettingsFixture : public ::testing::Test
{
protected:
    void SetUp() override { RegFixture::writeInstallDir(registryPath(), installDir); }

    QString registryPath() const { return root.filePath(QStringLiteral("hklm.reg")); }

    // Writes a file of the installation folder as CP932 text.
    void writeInstallFile(const QString& name, const QString& text) const
    {
        TestFiles::write(installDir + QLatin1Char('/') + name, Cp932::encode(text));
    }

    QTemporaryDir root;
    QString installDir = root.filePath(QStringLiteral("POS"));
    EnvironmentGuard registry{"TRELVANIK_HKLM", registryPath().toLocal8Bit()};
};
