// The read-only check for the shop's support staff and a chain's head office: runs the
// correction search on one installation or many and lists the goods whose prices must be
// exchanged, as the list window lists them, without changing or writing anything (no log
// entry, no lock, no backup).
#pragma once

#include "check/InstallationCheck.h"

#include <QString>
#include <QStringList>

#include <optional>

class QTextStream;

class CheckCommand
{
public:
    static inline const QString kProgramName = QStringLiteral("trelvanik-check");
    // The longest bound --timeout takes: a day.
    static constexpr int kMaxTimeoutSeconds = 86400;

    // The list goes to `out`, errors to `err`.
    CheckCommand(QTextStream& out, QTextStream& err);

    // `arguments` as the program got them, the program's name first. Returns the exit code:
    // a CheckOutcome, combined over the installations (combinedOutcome); 2 for a bad command
    // line.
    int run(const QStringList& arguments);

private:
    // The registry files named (a folder stands for its ".reg" files, by name), or the
    // machine's one; nothing, said on `err`, when a folder holds none.
    std::optional<QStringList> registryFiles(const QStringList& named);

    QTextStream& m_out;
    QTextStream& m_err;
};
