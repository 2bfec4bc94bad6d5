// Shared by the fuzz harnesses: a scratch folder of the process, files in it, and checks.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace FuzzFiles {

// One folder per process, made on first use and removed at exit.
inline const QString& scratchFolder()
{
    static const QString folder = [] {
        char pattern[] = "/tmp/trelvanik-fuzz-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        static std::string removal = std::string("rm -rf '") + pattern + "'";
        std::atexit([] { std::system(removal.c_str()); });
        return QString::fromLocal8Bit(pattern);
    }();
    return folder;
}

inline QString pathOf(const char* name)
{
    return scratchFolder() + QLatin1Char('/') + QLatin1String(name);
}

inline void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::abort();
    }
}

inline QByteArray read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A broken promise of a reader is a finding like a crash: report it and stop.
inline void check(bool condition, const char* promise)
{
    if (condition)
        return;
    std::fprintf(stderr, "broken: %s\n", promise);
    std::abort();
}

inline QByteArray bytesOf(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

} // namespace FuzzFiles
