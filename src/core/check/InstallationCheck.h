// The check of one POS installation, named by its registry file: what was found and how it
// ended, as a value the outputs (text, CSV, JSON) and the exit code are made from.
#pragma once

#include <QList>
#include <QString>

#include <optional>

// How the check of an installation ended; the numbers are the program's exit codes.
enum class CheckOutcome {
    NoTarget = 0,       // searched: no goods needs its prices exchanged
    Targets = 1,        // searched: some goods do
    Configuration = 2,  // the installation cannot be checked as it is set up (or a bad option)
    Unreachable = 3,    // the goods master cannot be reached now (or answered not in time)
    BeforeRevision = 4, // before the tax revision date: not searched, as trelvanik would not
};

// The run's exit code over many installations: 2 if any gave 2, else 3 if any gave 3, else 4,
// else 1, else 0. So a scheduler retries a run that gave 3 and calls someone for one that
// gave 2. No installation at all gives 0.
CheckOutcome combinedOutcome(const QList<CheckOutcome>& outcomes);

// A goods whose prices must be exchanged, as the list window marks it.
struct CheckTarget
{
    QString code; // replacement characters where its stored bytes are no valid text
    QString name;
    qint32 newPrice; // the price held as the current rate's
    qint32 oldPrice; // the price held as the previous rate's
};

struct InstallationCheck
{
    QString registryPath; // the registry file, as given
    QString name;         // its file name: the installation's name in every output
    QString installDir;   // INSTALLDIR; empty when it could not be read
    CheckOutcome outcome = CheckOutcome::Configuration;
    QString cause; // why it was not searched (outcomes 2, 3, 4); empty otherwise

    // Known once the settings were read; the new rate is [Kihon] TaxRate as written.
    std::optional<QString> newRate;
    std::optional<qint32> oldRate;
    // Known once searched (outcomes 0 and 1).
    std::optional<qint32> searched;
    QList<CheckTarget> targets;

    bool wasSearched() const { return searched.has_value(); }

    // Reads the installation the registry file names and runs the correction search on its
    // goods master, writing nothing. Never raises: every failure is an outcome with its cause.
    static InstallationCheck run(const QString& registryPath);

    // The installation whose check did not end within `seconds`: unreachable now.
    static InstallationCheck timedOut(const QString& registryPath, int seconds);
};
