// The registry file reader: both export formats, value types, missing pieces.
#include "platform/RegistryFile.h"
#include "Guards.h"
#include "NotRegularFiles.h"
#include "RegFixture.h"
#include "TestFiles.h"
#include "platform/AppError.h"
#include "platform/Cp932.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>

namespace {

// Writes small registry exports into a temporary folder and checks what RegistryFile::readString
// gives back for them. Tests put their lines through RegFixture::writeVersion5 or writeVersion4,
// or raw bytes through TestFiles::write, at path(), then call read(), which opens that path with
// the key and value names below. A test that writes twice relies on the second write replacing the
// first, so each expectation belongs to the write just before it. The default path test at the end
// writes no file and looks at the environment alone.
const QString kKey = QStringLiteral("SOFTWARE\\VELMORA\\VORDA");
const QString kValue = QStringLiteral("INSTALLDIR");
const QString kHeader = QStringLiteral("[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELMORA\\VORDA]");

using RegFixture::utf16le;

// A string value written in hex, as the editor writes one holding unusual characters: the
// expandable form's lines under the type hex(1).
QStringList hexStringValue(const QString& name, const QByteArray& bytes)
{
    // The name and the type stand on the first line and the continuation lines carry bytes, so
    // changing that one line turns the whole value into hex(1). The replacement depends on the
    // fixture spelling the type exactly as "=hex(2):".
    QStringList lines = RegFixture::expandableValue(name, bytes);
    lines.first().replace(QStringLiteral("=hex(2):"), QStringLiteral("=hex(1):"));
    return lines;
}

// GoogleTest builds a new fixture object for each test, so each one starts with an empty folder of
// its own, which QTemporaryDir removes when the object is destroyed.
class RegistryFileTest : public ::testing::Test
{
protected:
    QString path() const { return dir.filePath(QStringLiteral("hklm.reg")); }
    // Builds a new RegistryFile on each call, so a test that rewrites the file gets its new
    // content and nothing kept by an earlier reader.
    QString read() const { return RegistryFile(path()).readString(kKey, kValue); }

    QTemporaryDir dir;
};

TEST_F(RegistryFileTest, Version5StringWithEscapes)
{
    // The section under the other root comes first with the same key path and value name, so a
    // reader that ignored the root would return "wrong root". Under the right root, the dword must
    // be passed over to reach the wanted value.
    RegFixture::writeVersion5(path(),
                              {QStringLiteral("[HKEY_CURRENT_USER\\SOFTWARE\\VELMORA\\VORDA]"),
                               QStringLiteral("\"INSTALLDIR\"=\"wrong root\""), QString(), kHeader,
                               QStringLiteral("\"Other\"=dword:00000001"),
                               QStringLiteral("\"INSTALLDIR\"=\"C:\\\\POS \\\"新\\\"\"")});
    // On disk the data is "C:\\POS \"新\"": each doubled backslash gives one, each escaped quote
    // gives a quote, and the last quote, which has no backslash before it, ends the string.
    EXPECT_EQ(read(), QStringLiteral("C:\\POS \"新\""));
}

TEST_F(RegistryFileTest, KeyAndValueNamesMatchWithoutCaseAndShortRoot)
{
    // hklm must be taken as HKEY_LOCAL_MACHINE. The key asked for carries no root of its own, so
    // the reader supplies it.
    RegFixture::writeVersion5(path(), {QStringLiteral("[hklm\\software\\Velmora\\vorda]"),
                                       QStringLiteral("\"InstallDir\"=\"/opt/pos\"")});
    EXPECT_EQ(read(), QStringLiteral("/opt/pos"));
}

TEST_F(RegistryFileTest, DefaultValueIsTheAtSign)
{
    RegFixture::writeVersion5(path(), {kHeader, QStringLiteral("@=\"default text\""),
                                       QStringLiteral("\"INSTALLDIR\"=\"/pos\"")});
    // A null name asks for the key's default value, which the export writes as @ without quotes.
    EXPECT_EQ(RegistryFile(path()).readString(kKey, QString()), QStringLiteral("default text"));
    EXPECT_EQ(read(), QStringLiteral("/pos"));
}

TEST_F(RegistryFileTest, ExpandableStringContinuedOverLinesIsNotExpanded)
{
    const QString text = QStringLiteral("%SystemDrive%\\VORDA\\店舗");
    QStringList lines = {kHeader};
    // The text is 22 UTF-16 units, so 44 bytes, and the two zero bytes of the terminator make 46,
    // enough to be split over several lines that the reader has to join again.
    lines += RegFixture::expandableValue(kValue, utf16le(text) + QByteArray(2, '\0'), 6);
    ASSERT_GT(lines.size(), 3); // really continued over several lines
    RegFixture::writeVersion5(path(), lines);
    EXPECT_EQ(read(), text);
}

TEST_F(RegistryFileTest, ExpandableStringEndsAtItsTerminator)
{
    QStringList lines = {kHeader};
    // The zero unit stands in the middle of the data here. The bytes of "junk" after it are valid
    // text, so they would show in the result if the reader took the whole length.
    lines +=
        RegFixture::expandableValue(kValue, utf16le(QStringLiteral("C:\\A")) + QByteArray(2, '\0') +
                                                utf16le(QStringLiteral("junk")));
    RegFixture::writeVersion5(path(), lines);
    EXPECT_EQ(read(), QStringLiteral("C:\\A"));
}

struct TextForm
{
    const char* form;
    // Chooses the writer, and has to agree with the bytes in lines: hex data is CP932 in a
    // REGEDIT4 file and UTF-16LE in a version 5 file.
    bool version4;
    QStringList lines; // below the key's header
    QString expected;
};

TEST_F(RegistryFileTest, StringAndExpandableStringFormsReadAsText)
{
    // U+1F600 is stored as 3d,d8,00,de, and each ASCII letter also has a zero byte, so a single
    // zero byte must not end the text; a whole zero unit does.
    const QString odd = QStringLiteral("C:\\POS\t店\U0001F600"); // a tab and a surrogate pair
    const QByteArray nul2(2, '\0');
    // The row in capitals spells its bytes out: 2f,00 is "/", 62,00 is "b" and 00,00 ends the
    // text, which gives "/b". The REGEDIT4 row ends in one zero byte, not two, because its
    // characters are not UTF-16 units.
    const TextForm forms[] = {
        {"quoted",
         false,
         {QStringLiteral("\"INSTALLDIR\"=\"/srv/pos\"")},
         QStringLiteral("/srv/pos")},
        {"hex(2)", false, RegFixture::expandableValue(kValue, utf16le(odd) + nul2), odd},
        {"hex(1)", false, hexStringValue(kValue, utf16le(odd) + nul2), odd},
        {"hex(1) without its terminator", false, hexStringValue(kValue, utf16le(odd)), odd},
        {"hex(1) ends at its terminator", false,
         hexStringValue(kValue, utf16le(QStringLiteral("/a")) + nul2 + utf16le(odd)),
         QStringLiteral("/a")},
        {"HEX(1) in capitals",
         false,
         {QStringLiteral("\"INSTALLDIR\"=HEX(1):2f,00,62,00,00,00")},
         QStringLiteral("/b")},
        {"hex(1), REGEDIT4", true,
         hexStringValue(kValue, Cp932::encode(QStringLiteral("D:\\店舗")) + '\0'),
         QStringLiteral("D:\\店舗")},
    };
    for (const TextForm& f : forms) {
        const QStringList lines = QStringList{kHeader} + f.lines;
        if (f.version4)
            RegFixture::writeVersion4(path(), lines);
        else
            RegFixture::writeVersion5(path(), lines);
        EXPECT_EQ(read(), f.expected) << f.form;
    }
}

TEST_F(RegistryFileTest, OtherTypesRaiseWithTheValueName)
{
    // The hex and hex(7) rows begin with 43,00, which would read as "C" in UTF-16LE, so it is the
    // type that must cause the refusal and not unreadable bytes. The last row is a path without
    // quotes, which is no string either.
    const QString types[] = {QStringLiteral("dword:00000001"), QStringLiteral("hex:43,00"),
                             QStringLiteral("hex(7):43,00,00,00,00,00"),
                             QStringLiteral("hex(b):01,00,00,00,00,00,00,00"),
                             QStringLiteral("C:\\POS")};
    for (const QString& data : types) {
        RegFixture::writeVersion5(path(), {kHeader, QStringLiteral("\"INSTALLDIR\"=") + data});
        try {
            read();
            // ADD_FAILURE records the failure and goes on, so one accepted type does not keep the
            // remaining ones from being tried.
            ADD_FAILURE() << "no error for " << data.toStdString();
        } catch (const AppError& error) {
            EXPECT_EQ(error.message(),
                      QStringLiteral("レジストリの値 INSTALLDIR "
                                     "のデータ型が正しくありません（文字列ではありません）"));
        }
    }
    // A second value name shows that the message takes the name that was asked for.
    RegFixture::writeVersion5(path(), {kHeader, QStringLiteral("\"Mode\"=dword:00000002")});
    try {
        RegistryFile(path()).readString(kKey, QStringLiteral("Mode"));
        ADD_FAILURE() << "no error for a dword";
    } catch (const AppError& error) {
        EXPECT_EQ(error.message(),
                  QStringLiteral(
                      "レジストリの値 Mode のデータ型が正しくありません（文字列ではありません）"));
    }
}

TEST_F(RegistryFileTest, MissingFileKeyOrValueReadsEmpty)
{
    // Nothing has been written to the folder yet. A null and an empty QString compare equal, so
    // these checks accept either one.
    EXPECT_EQ(read(), QString()); // no file
    // The value exists in the parent key and in a subkey, so matching a key by its beginning, or
    // falling back to its parent, would return one of these texts.
    RegFixture::writeVersion5(
        path(), {QStringLiteral("[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELMORA]"),
                 QStringLiteral("\"INSTALLDIR\"=\"parent key\""),
                 QStringLiteral("[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELMORA\\VORDA\\SUB]"),
                 QStringLiteral("\"INSTALLDIR\"=\"child key\"")});
    EXPECT_EQ(read(), QString()); // no key
    // INSTALLDIRX begins with the wanted name, so the whole name has to match.
    RegFixture::writeVersion5(path(), {kHeader, QStringLiteral("\"INSTALLDIRX\"=\"other\"")});
    EXPECT_EQ(read(), QString()); // no value
}

// A registry file that is a FIFO, a folder or a device reads as no file, at once.
TEST_F(RegistryFileTest, EntryThatIsNoRegularFileReadsAsNoFile)
{
    for (const NotRegularFiles::Kind& kind : NotRegularFiles::kinds()) {
        SCOPED_TRACE(kind.what);
        // The previous kind may have left a folder or another sort of entry at this path.
        // QFile::remove does not delete a folder, so both removals are needed before the next kind
        // can be made.
        QFile::remove(path());
        QDir(path()).removeRecursively();
        // Making some kinds can need rights that the machine does not grant, so a refusal is
        // printed and skipped, not counted as a failure.
        if (!kind.make(path())) {
            std::printf("skipped \"%s\": this machine refused to make it\n", kind.what);
            continue;
        }
        // Starts as a text that is not empty, so the final check passes only if the read really
        // ran and assigned its result.
        QString value = QStringLiteral("unread");
        ASSERT_TRUE(NotRegularFiles::endsWithoutWaiting(path(), [&] { value = read(); }))
            << "the reader waited on it";
        EXPECT_EQ(value, QString());
    }
}

TEST_F(RegistryFileTest, DeletedKeysAndValuesAreNotThere)
{
    // The minus inside the brackets deletes the key, so the value line below it must not be filed
    // under that key.
    RegFixture::writeVersion5(path(),
                              {QStringLiteral("[-HKEY_LOCAL_MACHINE\\SOFTWARE\\VELMORA\\VORDA]"),
                               QStringLiteral("\"INSTALLDIR\"=\"under a deleted key\"")});
    EXPECT_EQ(read(), QString());
    // The same value is set and then deleted with "=-". Lines take effect in file order, so the
    // later deletion wins over "/pos".
    RegFixture::writeVersion5(path(), {kHeader, QStringLiteral("\"INSTALLDIR\"=\"/pos\""),
                                       QStringLiteral("\"INSTALLDIR\"=-")});
    EXPECT_EQ(read(), QString());
}

TEST_F(RegistryFileTest, Version5WithoutByteOrderMark)
{
    // Plain UTF-8 bytes with no mark at the start: the reader has to recognise the header line
    // without one and still decode 店 correctly.
    TestFiles::write(path(), QStringLiteral("Windows Registry Editor Version 5.00\n\n"
                                            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELMORA\\VORDA]\n"
                                            "\"INSTALLDIR\"=\"/srv/店\"\n")
                                 .toUtf8());
    EXPECT_EQ(read(), QStringLiteral("/srv/店"));
}

TEST_F(RegistryFileTest, Regedit4IsCp932)
{
    // 表 is 0x95 0x5C in CP932: its trail byte is a backslash and must not start an escape.
    RegFixture::writeVersion4(path(),
                              {kHeader, QStringLiteral("\"INSTALLDIR\"=\"C:\\\\表示\\\\POS\"")});
    EXPECT_EQ(read(), QStringLiteral("C:\\表示\\POS"));

    // Here the hex bytes are CP932: "D:\" takes three, the two kanji take two each and the
    // terminator one, eight in all.
    QStringList lines = {kHeader};
    lines += RegFixture::expandableValue(
        kValue, Cp932::encode(QStringLiteral("D:\\店舗")) + QByteArray(1, '\0'), 4);
    RegFixture::writeVersion4(path(), lines);
    EXPECT_EQ(read(), QStringLiteral("D:\\店舗"));
}

TEST_F(RegistryFileTest, FileWithoutHeaderHoldsNothing)
{
    // The key and the value are well formed, but no first line names the export format, so the
    // read gives empty text and raises nothing.
    TestFiles::write(path(), "[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELMORA\\VORDA]\n"
                             "\"INSTALLDIR\"=\"/pos\"\n");
    EXPECT_EQ(read(), QString());
}

TEST(RegistryFileDefaultPath, EnvironmentOverridesTheFixedPath)
{
    EnvironmentGuard hklm("TRELVANIK_HKLM", QByteArray("/tmp/some.reg"));
    EXPECT_EQ(RegistryFile::defaultPath(), QStringLiteral("/tmp/some.reg"));
    // A variable that is set but empty counts the same as one that is not set. The three results
    // differ within one process, so defaultPath() looks at the environment on each call.
    hklm.set(QByteArray(""));
    EXPECT_EQ(RegistryFile::defaultPath(), QStringLiteral("/etc/trelvanik/hklm.reg"));
    hklm.set(std::nullopt);
    EXPECT_EQ(RegistryFile::defaultPath(), QStringLiteral("/etc/trelvanik/hklm.reg"));
}

} // namespace
