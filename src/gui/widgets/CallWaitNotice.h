// What the window does while a call of the goods master keeps it waiting: after 2 s the waiting
// text, whole, on a label the user sees, with a busy cursor; past the call's bound the watch
// cancels the call; a call that goes on even so brings a box asking whether to end the program.
// Any window whose work runs the goods master's calls on another thread uses one of these
// around that work (LongWork does).
#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTimer>

#include <functional>

class CallWatch;
class LogOutPut;
class QLabel;
class QWidget;

class CallWaitNotice : public QObject
{
    Q_OBJECT
public:
    static inline const QString kWaitingText = QStringLiteral("商品マスタの応答を待っています");
    // Only on a label whose window is too narrow for the whole text.
    static inline const QString kShortWaitingText = QStringLiteral("応答待ち");
    static inline const QString kStuckQuestion =
        QStringLiteral("商品マスタが応答しません。終了しますか？");
    static inline const QString kStuckCaption = QStringLiteral("確認");
    // How often the window looks at the watch.
    static constexpr int kPollMs = 200;

    // `label`: where the waiting text goes (shown, and widened within its window, while a call
    // waits; as it was afterwards); `owner`: the box's owner; `endProgram`: what Yes does.
    CallWaitNotice(CallWatch& watch, QLabel* label, QWidget* owner,
                   std::function<void()> endProgram);
    // Gives the label and the cursor back.
    ~CallWaitNotice() override;

    // What Yes does in the programs: "終了" in the log, then the process ends at once (the next
    // start completes the log of a run it cut short, as after a kill).
    static std::function<void()> endingWith(LogOutPut* log);

    // Starts looking at the watch; stop() or the destructor ends it.
    void start();
    void stop();
    // Looks once (the timer does this every kPollMs).
    void poll();

    // The label's text and visibility as the work wants them: applied at once, or, while the
    // waiting text stands, once the call has returned.
    void setText(const QString& text);
    void setLabelShown(bool shown);
    bool isShowingWaiting() const { return m_showing; }

private:
    void showWaiting();
    void hideWaiting();

    CallWatch& m_watch;
    QPointer<QLabel> m_label;
    QPointer<QWidget> m_owner;
    std::function<void()> m_endProgram;
    QTimer m_timer;
    bool m_showing = false;
    bool m_asking = false;
    QString m_waitingText; // the whole text, or the short one where it does not fit
    // The label as the work left it, while the waiting text stands in its place.
    QString m_text;
    bool m_shown = false;
    QRect m_geometry;
    QSize m_minimumSize;
    QSize m_maximumSize;
};
