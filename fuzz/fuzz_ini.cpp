// Fuzzes the ini reader: arbitrary file bytes, then every name the file itself offers asked for.
#include "FuzzFiles.h"
#include "platform/IniFile.h"

#include <QList>

namespace {

// The text before "=" of each line: the key names the file holds, a few of them.
QList<QByteArray> keyNamesIn(const QByteArray& content)
{
    QList<QByteArray> keys = {"FROM_DATE", "TO_DATE", "TAX_RATE", "k", ""};
    for (const QByteArray& line : content.split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals >= 0 && keys.size() < 32)
            keys.append(line.left(equals).trimmed());
    }
    return keys;
}

bool isAscii(const QByteArray& name)
{
    for (const char c : name) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray content = FuzzFiles::bytesOf(data, size);
    const IniFile ini = IniFile::fromContent(content);
    QList<QByteArray> sections = ini.sectionNames();
    FuzzFiles::check(sections.size() <= content.count('['), "a section per header");
    sections.append("no such section");
    const QList<QByteArray> keys = keyNamesIn(content);
    for (qsizetype s = 0; s < sections.size() && s < 16; ++s) {
        for (const QByteArray& key : keys) {
            const QByteArray value = ini.readString(sections[s], key, "<default>");
            FuzzFiles::check(value.size() <= 2047, "a value holds at most 2047 bytes");
            FuzzFiles::check(!value.contains('\0'), "a value ends at a NUL");
            FuzzFiles::check(value == "<default>" || content.contains(value),
                             "a value is bytes of the file");
            // ASCII names match without regard to case: other letters read the same value.
            if (isAscii(sections[s]) && isAscii(key)) {
                FuzzFiles::check(
                    ini.readString(sections[s].toUpper(), key.toLower(), "<default>") == value,
                    "names match without regard to case");
            }
            ini.readInteger(sections[s], key, -1);
            ini.readDateTime(sections[s], key, -1.0);
        }
    }
    return 0;
}
