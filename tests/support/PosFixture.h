// A POS installation in a temporary folder: registry file, settings files, goods master.
#pragma once

#include "DemoInstallation.h"
#include "Guards.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class GoodsMaster;

#include <ostream>

namespace Demo {
// A goods record as a failed assertion shows it: code, name, 金額１０/金額９.
inline void PrintTo(const Goods& goods, std::ostream* out)
{
    *out << '{' << goods.code.toStdString() << ", " << goods.name.toStdString() << ", "
         << goods.price10 << '/' << goods.price9 << '}';
}
} // namespace Demo

class PosFixture
{
public:
    // Points the registry at the new folder and sets the clock to `now`. Nothing else exists
    // in the folder yet.
    // The installation folder is `installName` in the temporary folder.
    explicit PosFixture(const QDateTime& now = QDateTime(QDate(2019, 10, 1), QTime(9, 0)),
                        const QString& installName = QStringLiteral("POS"));
    ~PosFixture();

    QString installDir() const { return m_dir.path() + QLatin1Char('/') + m_installName; }
    QString dataDir() const { return installDir() + QStringLiteral("/DATA"); }
    QString logPath() const { return installDir() + QStringLiteral("/Trelvanik.LOG"); }
    QString goodsPath() const { return dataDir() + QStringLiteral("/GOODSMST.DB"); }

    // VORDA.INI with DATADIR = dataDir(), [Kihon] TaxRate, [Sougaku] SougakuUse and UseUnitPrice.
    void writeSettings(const QString& taxRate = QStringLiteral("10"),
                       const QString& sougakuUse = QStringLiteral("YES"),
                       const QString& useUnitPrice = QStringLiteral("0"));
    // TaxRate.ini from raw text (CRLF added, CP932).
    void writeTaxRates(const QString& text);
    // The four periods of a shop that moved to 10% on 2019/10/01.
    void writeStandardTaxRates();
    void writeGoods(const QList<Demo::Goods>& goods);
    // The embedded goods master of dataDir(), not yet open, as the alias gives it.
    std::unique_ptr<GoodsMaster> goodsMaster() const;

    // The goods master read back, in code order.
    QList<Demo::Goods> readGoods() const { return readGoods(goodsPath()); }
    static QList<Demo::Goods> readGoods(const QString& dbPath);

private:
    QTemporaryDir m_dir;
    QString m_installName;
    EnvironmentGuard m_registry;
    FixedClock m_clock;
};
