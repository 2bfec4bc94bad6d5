// The read-only check for the shop's support staff: runs the correction search on the
// installation and lists the goods whose prices must be exchanged, as the list window lists
// them, without changing or writing anything (no log entry, no lock, no backup).
#pragma once

#include <QString>
#include <QStringList>

class Installation;
class SearchResults;

class QTextStream;

class CheckCommand
{
public:
    static inline const QString kProgramName = QStringLiteral("trelvanik-check");

    // Exit codes.
    static constexpr int kNoTarget = 0; // no goods needs its prices exchanged
    static constexpr int kTargets = 1;  // some goods do: they are listed
    static constexpr int kError = 2;    // no installation, engine error, bad options, ...

    // The list goes to `out`, errors to `err`.
    CheckCommand(QTextStream& out, QTextStream& err);

    // `arguments` as the program got them, the program's name first.
    int run(const QStringList& arguments);

private:
    // The four column headers: "商品コード", "商品名", then the two price columns' as the
    // search writes them into the list.
    static QStringList headers(const Installation& installation);
    void printText(const QStringList& headers, const SearchResults& results);
    void printCsv(const QStringList& headers, const SearchResults& results);

    QTextStream& m_out;
    QTextStream& m_err;
};
