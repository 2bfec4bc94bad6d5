// The main window: start-up, the F10 correction search, and the end of the program.
#pragma once

#include "job/RunState.h"

#include <QString>
#include <QWidget>

#include <memory>

class QKeyEvent;
class QLabel;
class QPushButton;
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
    QLabel* Label3;
    QLabel* Label1;
    QLabel* Label2;
    QPushButton* btnF1;
    QLabel* Label4;

    // The run's state: what the start-up reads, the log, the schedule, the goods master and what
    // the search settles for the replacement. Lives as long as the window.
    RunState& run() { return *m_run; }
    const QString& newPriceField() const { return m_run->search().newPriceField; }
    const QString& oldPriceField() const { return m_run->search().oldPriceField; }
    qint32 targetCount() const { return m_run->search().targetCount; }

    void btnF10Click();
    void btnF1Click();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool FormKeyDown(QKeyEvent* event);
    void buildWindow();
    // The warning box that names what of the POS installation could not be found.
    void warnOfMissingInstallation();
    void applyRateLabels(qint32 previousRate);
    void finishSearch(qint32 visited);

    std::unique_ptr<RunState> m_run;
    bool m_startRefused = false;
    bool m_searching = false;
};

// The one main window and the one result list window of the run.
extern TDurmamain* Durmamain;
extern TfrmList* frmList;
