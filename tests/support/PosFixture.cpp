/*
 * Builds a shop's installation in a temporary folder, so that code under test finds it through the
 * registry file as it would a real one. The constructor makes the registry file and the data
 * folder; settings, tax rates and goods exist once a test has written them. The text files go out
 * as CP932 with CR LF line ends, and writing one again replaces it whole.
 */
#include "PosFixture.h"

#include "GoodsFile.h"
#include "TestFiles.h"
#include "goods/GoodsAlias.h"
#include "goods/GoodsMaster.h"
#include "platform/Cp932.h"
#include "settings/Installation.h"

#include <QDir>
#include <QFileInfo>

// m_dir is declared before the guards, so its path exists when the registry guard is built from
// it, and the folder outlives both guards.
PosFixture::PosFixture(const QDateTime& now, const QString& installName)
    : m_installName(installName),
      m_registry("TRELVANIK_HKLM", (m_dir.path() + QStringLiteral("/hklm.reg")).toLocal8Bit()),
      m_clock(now)
{
    // DATA lies inside the installation folder, so this one call makes both.
    QDir().mkpath(dataDir());
    Demo::writeRegistryFile(m_dir.path() + QStringLiteral("/hklm.reg"), installDir());
}

PosFixture::~PosFixture() = default;

std::unique_ptr<GoodsMaster> PosFixture::goodsMaster() const
{
    Installation installation;
    installation.dataDir = dataDir();
    return goodsMasterFor(installation);
}

void PosFixture::writeSettings(const QString& taxRate, const QString& sougakuUse,
                               const QString& useUnitPrice)
{
    // The four values go in by a single arg call, so a percent sign in the folder's path is not
    // taken for a later placeholder.
    const QString text = QStringLiteral("[SYSTEM]\r\nDATADIR=%1\r\n[Kihon]\r\nTaxRate=%2\r\n"
                                        "[Sougaku]\r\nSougakuUse=%3\r\nUseUnitPrice=%4\r\n")
                             .arg(dataDir(), taxRate, sougakuUse, useUnitPrice);
    TestFiles::write(installDir() + QStringLiteral("/VORDA.INI"), Cp932::encode(text));
}

void PosFixture::writeTaxRates(const QString& text)
{
    QString crlf = text;
    // Existing CR LF pairs become LF first; without this step they would end up as CR CR LF.
    crlf.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    crlf.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    TestFiles::write(installDir() + QStringLiteral("/TaxRate.ini"), Cp932::encode(crlf));
}

void PosFixture::writeStandardTaxRates()
{
    TestFiles::write(installDir() + QStringLiteral("/TaxRate.ini"), Demo::standardTaxRateFile());
}

void PosFixture::writeGoods(const QList<Demo::Goods>& goods)
{
    Demo::writeGoodsMaster(goodsPath(), goods);
}

QList<Demo::Goods> PosFixture::readGoods(const QString& dbPath)
{
    QList<Demo::Goods> result;
    // A missing database gives an empty list, the same as one without goods.
    if (!QFileInfo(dbPath).isFile())
        return result;
    GoodsFile file(dbPath);
    for (const QVariantList& row :
         file.rows(QStringLiteral("SELECT \"商品コード\", \"商品名\", \"金額１０\", \"金額９\" "
                                  "FROM GOODSMST ORDER BY \"商品コード\"")))
        result.append({row[0].toString(), row[1].toString(), row[2].toInt(), row[3].toInt()});
    return result;
}
