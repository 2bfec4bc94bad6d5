// Every test program stands for a machine of its own: before anything else it points the
// registry file at one that does not exist in a folder of its own, so that no test ever reads
// the registry file of the machine it runs on. Tests that need a registry write their own.
#pragma once

#include <QFile>
#include <QTemporaryDir>

class HermeticRegistry
{
public:
    HermeticRegistry()
    {
        qputenv("TRELVANIK_HKLM", QFile::encodeName(m_dir.filePath(QStringLiteral("none.reg"))));
    }

private:
    QTemporaryDir m_dir;
};
