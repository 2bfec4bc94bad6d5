// Small helpers for fixtures on disk.
#pragma once

#include <QByteArray>
#include <QString>

namespace TestFiles {

void write(const QString& path, const QByteArray& bytes);
QByteArray read(const QString& path);

} // namespace TestFiles
