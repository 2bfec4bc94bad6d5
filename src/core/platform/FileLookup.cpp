// File names as the POS's Windows sees them: matched without regard to ASCII case.
#include "FileLookup.h"

#include <QDir>
#include <QFileInfo>

namespace {

char16_t foldAscii(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') ? static_cast<char16_t>(u - u'a' + u'A') : u;
}

bool equalsIgnoringAsciiCase(QStringView a, QStringView b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (foldAscii(a.at(i)) != foldAscii(b.at(i)))
            return false;
    }
    return true;
}

// "*" takes any run of characters, "?" exactly one; a "*" is retried one character further
// each time the rest fails, which keeps the match linear in practice.
bool globMatch(QStringView name, QStringView pattern)
{
    qsizetype n = 0;
    qsizetype p = 0;
    qsizetype starPattern = -1;
    qsizetype starName = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern.at(p) == u'*') {
            starPattern = p++;
            starName = n;
        } else if (p < pattern.size() &&
                   (pattern.at(p) == u'?' || foldAscii(pattern.at(p)) == foldAscii(name.at(n)))) {
            ++p;
            ++n;
        } else if (starPattern >= 0) {
            p = starPattern + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern.at(p) == u'*')
        ++p;
    return p == pattern.size();
}

// An empty folder stands for the root, as a name appended with "/" to it would.
QString folderOrRoot(const QString& folder)
{
    return folder.isEmpty() ? QStringLiteral("/") : folder;
}

QStringList entryNames(const QString& folder)
{
    return QDir(folderOrRoot(folder))
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                   QDir::Unsorted);
}

} // namespace

namespace FileLookup {

QString resolveCaseBlind(const QString& path)
{
    if (QFileInfo::exists(path))
        return path;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash < 0 ? QStringLiteral(".") : path.left(slash);
    const QString prefix = slash < 0 ? QString() : path.left(slash + 1);
    const QStringView wanted = QStringView(path).mid(slash + 1);
    // Windows cannot hold two names that differ only in case; here the smallest wins, so the
    // choice does not depend on the folder's order.
    QString found;
    for (const QString& entry : entryNames(folder)) {
        if (equalsIgnoringAsciiCase(entry, wanted) && (found.isEmpty() || entry < found))
            found = entry;
    }
    return found.isEmpty() ? path : prefix + found;
}

bool matchesWildcard(const QString& name, const QString& pattern)
{
    if (globMatch(name, pattern))
        return true;
    // A trailing ".*" also matches a name without any extension: "*.*" matches "README",
    // "GOODS*.*" matches "GOODS".
    if (pattern.endsWith(QLatin1String(".*")) && !name.contains(QLatin1Char('.')))
        return globMatch(name, QStringView(pattern).chopped(2));
    return false;
}

QStringList listMatching(const QString& folder, const QString& pattern)
{
    QStringList names;
    for (const QString& entry : entryNames(folder)) {
        if (matchesWildcard(entry, pattern))
            names.append(entry);
    }
    return names;
}

} // namespace FileLookup
