// File names as the POS's Windows sees them: matched without regard to ASCII case.
#pragma once

#include <QString>
#include <QStringList>

namespace FileLookup {

// `path` itself if it exists; otherwise the entry of its folder whose name equals the last
// component ignoring ASCII case; otherwise `path` unchanged.
QString resolveCaseBlind(const QString& path);

// Windows wildcard match ("*", "?"), ignoring ASCII case; "*.*" also matches a name
// without a dot.
bool matchesWildcard(const QString& name, const QString& pattern);

// Names of the entries of `folder` (files, folders, anything but "." and "..") that match
// `pattern`, in the order the folder lists them. A missing folder gives no names; an empty
// folder is the root, as "" + "/GOODS*.*" would be.
QStringList listMatching(const QString& folder, const QString& pattern);

} // namespace FileLookup
