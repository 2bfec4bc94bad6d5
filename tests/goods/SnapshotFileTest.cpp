// A file filled row by row from another engine: every row and every value as given, in the
// order given, however the rows fall into the statements that store them; nothing under the
// name until it is finished.
#include "goods/SnapshotFile.h"

#include "GoodsFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const QList<SnapshotFile::Column> kColumns = {{"code", "TEXT"},
                                              {"price", "INTEGER"},
                                              {"weight", "REAL"},
                                              {"image", "BLOB"},
                                              {"note", "TEXT"}};

// Row `i`'s values, each column's kind changing from row to row so that no row repeats the
// one stored before it.
void setRow(SnapshotFile& file, int i)
{
    file.setText(0, QByteArray::number(100000000000 + i));
    file.setInteger(1, i % 3 == 0 ? -i : i * 1000);
    if (i % 4 == 0)
        file.setNull(2);
    else
        file.setReal(2, i + 0.25);
    file.setBlob(3, QByteArray(i % 5, char(i)));
    if (i % 2 == 0)
        file.setText(4, QByteArray("商品 ") + QByteArray::number(i));
    // column 4 stays NULL in odd rows
}

QVariantList expectedRow(int i)
{
    return {QString::number(100000000000 + i), i % 3 == 0 ? qlonglong(-i) : qlonglong(i * 1000),
            i % 4 == 0 ? QVariant() : QVariant(i + 0.25), QByteArray(i % 5, char(i)),
            i % 2 == 0 ? QVariant(QStringLiteral("商品 %1").arg(i)) : QVariant()};
}

} // namespace

TEST(SnapshotFile, HoldsEveryRowAndValueInTheOrderGivenWhateverTheRowCount)
{
    // Rows go to the file 64 at a time with these five columns: none, fewer, exactly that many,
    // and full statements with some left over.
    for (const int count : {0, 1, 63, 64, 65, 130, 1000}) {
        SCOPED_TRACE(count);
        QTemporaryDir dir;
        const QString path = dir.filePath("copy.sqlite");
        {
            SnapshotFile file(path, "GOODSMST", kColumns);
            for (int i = 0; i < count; ++i) {
                setRow(file, i);
                file.storeRow();
            }
            EXPECT_FALSE(QFile::exists(path));
            file.finish();
        }
        EXPECT_FALSE(QFile::exists(path + ".partial"));
        GoodsFile copy(path);
        const QList<QVariantList> rows =
            copy.rows("SELECT code, price, weight, image, note FROM GOODSMST ORDER BY rowid");
        ASSERT_EQ(rows.size(), count);
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(rows[i], expectedRow(i)) << "row " << i;
        // Empty blobs stay blobs, NULLs stay NULL.
        if (count > 5) {
            EXPECT_EQ(copy.rows("SELECT typeof(image), typeof(note) FROM GOODSMST WHERE rowid = 6"),
                      QList<QVariantList>({{"blob", "null"}}));
        }
    }
}

TEST(SnapshotFile, LeavesNothingUnderItsNameWithoutAFinish)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("copy.sqlite");
    {
        SnapshotFile file(path, "GOODSMST", kColumns);
        for (int i = 0; i < 100; ++i) {
            setRow(file, i);
            file.storeRow();
        }
    }
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(QFile::exists(path + ".partial"));
}
