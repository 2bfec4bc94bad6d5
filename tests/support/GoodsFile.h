// A goods master file made for one test: any schema, any stored values, written through a
// connection of its own.
#pragma once

#include "DemoInstallation.h"

#include <QSqlDatabase>
#include <QString>
#include <QVariantList>

class GoodsFile
{
public:
    // The demo's goods master table, the one the POS keeps.
    static inline const QString& kStandardTable = Demo::kGoodsTableSchema;

    // Creates (or opens) the SQLite file at `path`.
    explicit GoodsFile(const QString& path);
    ~GoodsFile();

    // Runs one statement with `values` bound in order; fails the test when it fails.
    void exec(const QString& sql, const QVariantList& values = {});
    // Adds a goods record to the standard table; a QVariant() price stores NULL.
    void add(const QString& code, const QVariant& name, const QVariant& price10,
             const QVariant& price9);
    // The stored prices of `code`, as SQLite holds them.
    QVariantList prices(const QString& code);
    // Codes in the order SQLite stored the rows (rowid order).
    QStringList codesInStorageOrder();
    QSqlDatabase database() const;

private:
    QString m_name;
};
