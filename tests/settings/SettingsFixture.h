// A POS installation in a temporary folder, reached through a registry file of its own.
#pragma once

#include "RegFixture.h"
#include "TestFiles.h"
#include "platform/Cp932.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

class SettingsFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_savedHklm = qgetenv("TRELVANIK_HKLM");
        m_hadHklm = qEnvironmentVariableIsSet("TRELVANIK_HKLM");
        qputenv("TRELVANIK_HKLM", registryPath().toLocal8Bit());
        installDir = root.filePath(QStringLiteral("POS"));
        RegFixture::writeInstallDir(registryPath(), installDir);
    }

    void TearDown() override
    {
        if (m_hadHklm)
            qputenv("TRELVANIK_HKLM", m_savedHklm);
        else
            qunsetenv("TRELVANIK_HKLM");
    }

    QString registryPath() const { return root.filePath(QStringLiteral("hklm.reg")); }

    // Writes a file of the installation folder as CP932 text.
    void writeInstallFile(const QString& name, const QString& text) const
    {
        TestFiles::write(installDir + QLatin1Char('/') + name, Cp932::encode(text));
    }

    QTemporaryDir root;
    QString installDir;

private:
    QByteArray m_savedHklm;
    bool m_hadHklm = false;
};
