// A goods master file made for one test.
#include "GoodsFile.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>
#include <gtest/gtest.h>

GoodsFile::GoodsFile(const QString& path) : m_name(QUuid::createUuid().toString())
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
    db.setDatabaseName(path);
    EXPECT_TRUE(db.open()) << db.lastError().text().toStdString();
}

GoodsFile::~GoodsFile()
{
    database().close();
    QSqlDatabase::removeDatabase(m_name);
}

QSqlDatabase GoodsFile::database() const
{
    return QSqlDatabase::database(m_name, false);
}

void GoodsFile::exec(const QString& sql, const QVariantList& values)
{
    QSqlQuery query(database());
    ASSERT_TRUE(query.prepare(sql)) << query.lastError().text().toStdString();
    for (const QVariant& value : values)
        query.addBindValue(value);
    ASSERT_TRUE(query.exec()) << sql.toStdString() << ": "
                              << query.lastError().text().toStdString();
}

void GoodsFile::add(const QString& code, const QVariant& name, const QVariant& price10,
                    const QVariant& price9)
{
    exec(QStringLiteral("INSERT INTO \"GOODSMST\" VALUES (?, ?, ?, ?, 1)"),
         {code, name, price10, price9});
}

QVariantList GoodsFile::prices(const QString& code)
{
    QSqlQuery query(database());
    query.prepare(QStringLiteral(
        "SELECT \"金額１０\", \"金額９\" FROM \"GOODSMST\" WHERE \"商品コード\" = ?"));
    query.addBindValue(code);
    if (!query.exec() || !query.next())
        return {};
    return {query.value(0), query.value(1)};
}

QStringList GoodsFile::codesInStorageOrder()
{
    QStringList codes;
    QSqlQuery query(database());
    query.exec(QStringLiteral("SELECT \"商品コード\" FROM \"GOODSMST\" ORDER BY rowid"));
    while (query.next())
        codes.append(query.value(0).toString());
    return codes;
}
