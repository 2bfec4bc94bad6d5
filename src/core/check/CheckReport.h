// What trelvanik-check prints of the installations it checked: aligned text for a person, CSV
// for a spreadsheet, JSON for a program.
#pragma once

#include "check/InstallationCheck.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class QTextStream;

namespace CheckReport {

// The JSON document's format; raised when a field changes its meaning or goes.
constexpr int kJsonVersion = 1;

// The columns of the text and the CSV, named by role, not by rate.
QStringList headers();

// The targets of every searched installation in one table, columns aligned for a terminal,
// then one line per searched installation with its counts.
void printText(QTextStream& out, const QList<InstallationCheck>& checks);
// One row per target of every installation, under the header row; RFC 4180, CRLF. Nothing
// when no installation was searched.
void printCsv(QTextStream& out, const QList<InstallationCheck>& checks);
// One document: the format's version, the run's exit code, one object per installation.
QByteArray json(const QList<InstallationCheck>& checks);

// A text cell of the CSV: one a spreadsheet would read as a formula (beginning with "=", "+",
// "-", "@", a tab or a carriage return) gets a leading apostrophe, then the RFC 4180 quoting.
QString csvText(const QString& text);

} // namespace CheckReport
