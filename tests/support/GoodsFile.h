// A goods master file made for one test: any schema, any stored values, written through a
// connection of its own.
#pragma once

#include "DemoInstallation.h"
#include "goods/SqliteClient.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

class GoodsFile
{
public:
    // The demo's goods master table, the one the POS keeps.
    static inline const QString& kStandardTable = Demo::kGoodsTableSchema;

    // Creates (or opens) the SQLite file at `path`.
    explicit GoodsFile(const QString& path);

    // Runs one statement with `values` bound in order; fails the test when it fails.
    void exec(const QString& sql, const QVariantList& values = {});
    // The rows a query answers, each value as the engine stores it (integer as qlonglong, real
    // as double, text as QString, blob as QByteArray, NULL as a null QVariant); fails the test
    // when it fails.
    QList<QVariantList> rows(const QString& sql, const QVariantList& values = {});
    // Adds a goods record to the standard table; a QVariant() price stores NULL.
    void add(const QString& code, const QVariant& name, const QVariant& price10,
             const QVariant& price9);
    // The stored prices of `code`, as SQLite holds them.
    QVariantList prices(const QString& code);
    // Codes in the order SQLite stored the rows (rowid order).
    QStringList codesInStorageOrder();

private:
    QString m_path;
    Sqlite::Connection m_db;
};
