// Makes a file or folder read-only for a test, also for root (which ignores permission bits).
#pragma once

#include <QString>

class ReadOnlyPath
{
public:
    // Takes the write permission away and, where the process may and the file system knows
    // it, sets the immutable flag too. The destructor gives both back.
    explicit ReadOnlyPath(const QString& path);
    ~ReadOnlyPath();
    ReadOnlyPath(const ReadOnlyPath&) = delete;
    ReadOnlyPath& operator=(const ReadOnlyPath&) = delete;

    // True when writing there is refused now, found by trying: a folder takes no new file, a
    // file does not open for writing.
    bool holds() const;

    // True when the immutable flag was set: writes through a descriptor opened before are
    // refused as well.
    bool immutable() const { return m_immutable; }

    // Whether this machine lets a test make a folder read-only (tried on a scratch folder).
    static bool possible();

private:
    QString m_path;
    bool m_folder = false;
    bool m_immutable = false;
    unsigned m_mode = 0;
};
