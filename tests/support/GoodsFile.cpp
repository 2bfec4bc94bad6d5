// A goods master file made for one test.
#include "GoodsFile.h"

#include <QVariant>
#include <gtest/gtest.h>

namespace {

// NULL as the drivers bind it: no value, or a null text or byte array.
void bind(Sqlite::Statement& statement, int index, const QVariant& value)
{
    if (value.isNull() || (value.typeId() == QMetaType::QString && value.toString().isNull()) ||
        (value.typeId() == QMetaType::QByteArray && value.toByteArray().isNull())) {
        statement.bindNull(index);
        return;
    }
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::Bool:
        statement.bindInteger(index, value.toLongLong());
        break;
    case QMetaType::Double:
        statement.bindReal(index, value.toDouble());
        break;
    case QMetaType::QByteArray:
        statement.bindBlob(index, value.toByteArray());
        break;
    default:
        statement.bindString(index, value.toString());
    }
}

QVariant valueOf(const Sqlite::Statement& statement, int column)
{
    switch (statement.storageClass(column)) {
    case Sqlite::StorageClass::Integer:
        return QVariant(qlonglong(statement.integer(column)));
    case Sqlite::StorageClass::Real:
        return QVariant(statement.real(column));
    case Sqlite::StorageClass::Blob:
        return QVariant(statement.blob(column).toByteArray());
    case Sqlite::StorageClass::Null:
        return QVariant();
    case Sqlite::StorageClass::Text:
        break;
    }
    return QVariant(statement.string(column));
}

} // namespace

GoodsFile::GoodsFile(const QString& path) : m_path(path)
{
    const Sqlite::Error error = m_db.open(path, Sqlite::Connection::Mode::Create, 5000);
    EXPECT_FALSE(error.isError()) << path.toStdString() << ": " << error.message.toStdString();
    // The test's own writes need not reach the disk before it goes on: every connection sees
    // them through the system's cache at once, and nothing here outlives a power cut. Waiting
    // for the disk at each statement was most of the time of the tests that make their files
    // row by row. Only this connection syncs less; the program's own keep their setting.
    if (!error.isError())
        exec(QStringLiteral("PRAGMA synchronous = OFF"));
}

QList<QVariantList> GoodsFile::rows(const QString& sql, const QVariantList& values)
{
    Sqlite::Statement statement;
    const Sqlite::Error prepared = statement.prepare(m_db, sql.toUtf8());
    EXPECT_FALSE(prepared.isError()) << sql.toStdString() << ": " << prepared.message.toStdString();
    if (prepared.isError())
        return {};
    for (int i = 0; i < values.size(); ++i)
        bind(statement, i + 1, values[i]);
    QList<QVariantList> rows;
    Sqlite::Statement::Step step;
    while ((step = statement.step()) == Sqlite::Statement::Step::Row) {
        QVariantList row;
        for (int column = 0; column < statement.columnCount(); ++column)
            row.append(valueOf(statement, column));
        rows.append(row);
    }
    EXPECT_EQ(step, Sqlite::Statement::Step::Done)
        << sql.toStdString() << ": " << statement.error().message.toStdString();
    return rows;
}

void GoodsFile::exec(const QString& sql, const QVariantList& values)
{
    rows(sql, values);
}

void GoodsFile::add(const QString& code, const QVariant& name, const QVariant& price10,
                    const QVariant& price9)
{
    exec(QStringLiteral("INSERT INTO \"GOODSMST\" VALUES (?, ?, ?, ?, 1)"),
         {code, name, price10, price9});
}

QVariantList GoodsFile::prices(const QString& code)
{
    const QList<QVariantList> found =
        rows(QStringLiteral(
                 "SELECT \"金額１０\", \"金額９\" FROM \"GOODSMST\" WHERE \"商品コード\" = ?"),
             {code});
    return found.isEmpty() ? QVariantList() : found.first();
}

QStringList GoodsFile::codesInStorageOrder()
{
    QStringList codes;
    for (const QVariantList& row :
         rows(QStringLiteral("SELECT \"商品コード\" FROM \"GOODSMST\" ORDER BY rowid")))
        codes.append(row.value(0).toString());
    return codes;
}
