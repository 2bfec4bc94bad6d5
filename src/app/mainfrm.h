// The main window: start-up, the F10 correction search, and the end of the program.
#pragma once

#include "CorrectionSearch.h"

#include <QString>
#include <QWidget>

#include <memory>

class GoodsMaster;
class LogOutPut;
class QKeyEvent;
class QLabel;
class QPushButton;
class TaxRate;
class TfrmList;

class TDurmamain : public QWidget
{
    Q_OBJECT
public:
    static inline const QString kTitle = QStringLiteral("税込価格商品一覧　データ整合性チェック");

    TDurmamain();
    ~TDurmamain() override;

    // The start-up sequence: installation, title, settings, log, schedule, date gate, labels.
    // Raises AppError for what the entry point must show.
    void runStartup();
    // The date gate refused the start; the program ends without showing the window.
    bool startRefused() const { return m_startRefused; }

    // Components, as the window declares them.
    QPushButton* btnF10;
    std::unique_ptr<GoodsMaster> tblGmst; // the goods master; also answers the count query
    QLabel* Label3;
    QLabel* Label1;
    QLabel* Label2;
    QPushButton* btnF1;
    QLabel* Label4;

    // Set by the start-up sequence.
    QString installDir;
    QString dataDir;
    QString taxRateText;
    LogOutPut* log = nullptr;
    TaxRate* taxRate = nullptr;

    // Settled by the correction search, read by the price replacement.
    SearchState search;
    const QString& newPriceField() const { return search.newPriceField; }
    const QString& oldPriceField() const { return search.oldPriceField; }
    qint32 targetCount() const { return search.targetCount; }

    void btnF10Click();
    void btnF1Click();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool FormKeyDown(QKeyEvent* event);
    void buildWindow();
    void applyRateLabels(qint32 previousRate);
    void runCorrectionSearch();
    void finishSearch(qint32 visited);

    bool m_startRefused = false;
    bool m_searching = false;
};

// The one main window and the one result list window of the run.
extern TDurmamain* Durmamain;
extern TfrmList* frmList;

// Copies the goods data files of the main window's data folder into a new backup folder
// under its installation folder, with the busy cursor shown. False when a copy failed or
// there was nothing to copy.
bool BackupGoodsFiles(TDurmamain* mainWindow);
