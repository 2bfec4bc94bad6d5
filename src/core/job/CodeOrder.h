// The goods codes of a walk in storage order, kept compactly, and the order that puts them in
// code order (the byte order of the stored code, as the goods master's primary index has it).
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <vector>

struct GoodsRecord;

class CodeOrder
{
public:
    // Appends the code of the next goods read (its stored bytes).
    void append(const GoodsRecord& goods);
    int size() const { return int(m_offsets.size()); }

    // Positions 0 .. size()-1 in code order. Empty when the codes came in code order already,
    // which costs one pass over them.
    std::vector<int> sortedPositions() const;
    // How many of the codes sort before `code` (stored bytes).
    int countBefore(const QByteArray& code) const;

    // The stored bytes of a goods code: the bytes of a code that is no valid text, otherwise
    // its UTF-8 text.
    static QByteArray storedBytes(const GoodsRecord& goods);

private:
    // The stored bytes of code `position`.
    QByteArrayView codeAt(int position) const;
    bool less(int a, int b) const;
    int compareWith(int position, const QByteArray& code) const;

    std::vector<char> m_bytes;      // every code's bytes, one after the other
    std::vector<quint32> m_offsets; // where code i starts; it ends where code i + 1 starts
};
