// Where a goods lies in the goods master: its code as stored (text, text bytes that are no valid
// UTF-8, or a blob) and, as a hint, the record's rowid. The one value every room passes on to
// address a goods: the goods masters, the search's rows, the run's record, the restore.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstring>
#include <optional>

class GoodsKey
{
public:
    enum class Stored : quint8 {
        Text,    // valid text, stored as text: its text addresses it
        RawText, // bytes that are no valid UTF-8, stored as text: addressed by the bytes
        Blob,    // stored as a blob, which no text equals: addressed by the bytes
    };

    GoodsKey() = default;
    // A code given as text, stored as text (what a person or a settings file names).
    GoodsKey(const QString& code) : m_bytes(code.toUtf8()) {}
    GoodsKey(QByteArray bytes, Stored stored, std::optional<qint64> rowid = std::nullopt)
        : m_bytes(std::move(bytes)), m_rowid(rowid), m_stored(stored)
    {
    }

    // The code's bytes as stored: UTF-8 of a text, or the raw bytes.
    const QByteArray& bytes() const { return m_bytes; }
    Stored stored() const { return m_stored; }
    bool isBlob() const { return m_stored == Stored::Blob; }
    // The code as shown and as messages name it: bytes that are no valid UTF-8 show replacement
    // characters.
    QString shown() const { return QString::fromUtf8(m_bytes); }
    // Where the record lay when it was read (SQLite's rowid): a hint, never the goods' identity.
    std::optional<qint64> rowid() const { return m_rowid; }
    void setRowid(std::optional<qint64> rowid) { m_rowid = rowid; }
    // Becomes the key of `bytes` stored as `stored`, without a rowid: as a new key, but in the
    // bytes' own buffer when it is this key's alone (a walk reads a million codes with one).
    void assign(QByteArrayView bytes, Stored stored)
    {
        m_bytes.resize(bytes.size());
        if (!bytes.isEmpty())
            std::memcpy(m_bytes.data(), bytes.data(), size_t(bytes.size()));
        m_stored = stored;
        m_rowid.reset();
    }

    // The code in the goods master's primary-index order: texts before blobs, each byte by byte.
    QByteArray orderKey() const
    {
        QByteArray key;
        key.reserve(m_bytes.size() + 1);
        return key.append(isBlob() ? '\1' : '\0').append(m_bytes);
    }

    // The same goods: the same code stored the same way; the rowid hint does not count.
    bool operator==(const GoodsKey& other) const
    {
        return m_stored == other.m_stored && m_bytes == other.m_bytes;
    }

private:
    QByteArray m_bytes;
    std::optional<qint64> m_rowid;
    Stored m_stored = Stored::Text;
};
