// What the window does while a goods master call keeps it waiting.
#include "CallWaitNotice.h"

#include "job/CallWatch.h"
#include "log/LogOutPut.h"
#include "widgets/Dialogs.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>

#include <algorithm>
#include <cstdlib>

CallWaitNotice::CallWaitNotice(CallWatch& watch, QLabel* label, QWidget* owner,
                               std::function<void()> endProgram)
    : m_watch(watch), m_label(label), m_owner(owner), m_endProgram(std::move(endProgram))
{
    m_timer.setInterval(kPollMs);
    connect(&m_timer, &QTimer::timeout, this, &CallWaitNotice::poll);
}

CallWaitNotice::~CallWaitNotice()
{
    hideWaiting();
}

// The returned function keeps the bare log pointer, so the log has to outlive it; a null log only
// skips the line.
std::function<void()> CallWaitNotice::endingWith(LogOutPut* log)
{
    return [log] {
        if (log)
            log->Write(QStringLiteral("終了"), 0);
        // Nothing may wait for the stuck call: no destructor, no thread joined.
        std::_Exit(1);
    };
}

void CallWaitNotice::start()
{
    m_timer.start();
}

void CallWaitNotice::stop()
{
    m_timer.stop();
    hideWaiting();
}

void CallWaitNotice::poll()
{
    if (m_asking)
        return; // the box is open; its own event loop runs this timer too
    const CallWatch::State state = m_watch.poll();
    switch (state) {
    case CallWatch::State::Idle:
    case CallWatch::State::Running:
        hideWaiting();
        return;
    case CallWatch::State::Waiting:
    case CallWatch::State::Overdue:
        showWaiting();
        return;
    case CallWatch::State::Stuck:
        break;
    }
    // The first poll to see trouble may already find the call stuck, so the waiting text is put up
    // here too, before the box opens.
    showWaiting();
    m_asking = true;
    const bool end = Dialogs::question(m_owner, kStuckQuestion, kStuckCaption);
    m_asking = false;
    // Without an end function Yes counts like No: the watch is told to wait longer.
    if (end && m_endProgram) {
        m_endProgram();
        return;
    }
    m_watch.waitLonger();
}

void CallWaitNotice::setText(const QString& text)
{
    if (m_showing)
        m_text = text;
    else if (m_label)
        m_label->setText(text);
}

void CallWaitNotice::setLabelShown(bool shown)
{
    if (m_showing)
        m_shown = shown;
    else if (m_label)
        m_label->setVisible(shown);
}

void CallWaitNotice::showWaiting()
{
    if (!m_label)
        return;
    // A repeated poll must not save the label's state again, or the widened geometry would replace
    // the real one.
    if (m_showing) {
        // Something set the label directly meanwhile: that is what comes back afterwards.
        if (m_label->text() != m_waitingText) {
            m_text = m_label->text();
            m_label->setText(m_waitingText);
        }
        return;
    }
    m_showing = true;
    m_text = m_label->text();
    // Asked relative to the parent, so a label that is not hidden itself still counts as shown
    // while its window is hidden.
    m_shown = m_label->isVisibleTo(m_label->parentWidget());
    m_geometry = m_label->geometry();
    m_minimumSize = m_label->minimumSize();
    m_maximumSize = m_label->maximumSize();
    // Override cursors stack up across the application; m_showing keeps this to one push for each
    // restore in hideWaiting().
    QApplication::setOverrideCursor(Qt::BusyCursor);

    // The label grows about its centre to the whole text, kept inside its window.
    const QFontMetrics metrics(m_label->font());
    const int room = m_label->parentWidget() ? m_label->parentWidget()->width() - 8 : 1 << 20;
    QString text = kWaitingText;
    int width = metrics.horizontalAdvance(text) + 8;
    if (width > room) {
        text = kShortWaitingText;
        width = metrics.horizontalAdvance(text) + 8;
    }
    width = std::max(width, m_geometry.width());
    QRect grown(0, m_geometry.top(), width, std::max(m_geometry.height(), metrics.height()));
    // For example, a label at x 10, 100 wide, has its centre at 59; a text needing 240 then spans
    // -60 to 179, and the left check moves it to 4 to 243. The left check comes last, so the start
    // of the text stays visible if both edges are exceeded.
    grown.moveCenter(QPoint(m_geometry.center().x(), grown.center().y()));
    if (m_label->parentWidget()) {
        const int parentWidth = m_label->parentWidget()->width();
        if (grown.right() > parentWidth - 4)
            grown.moveRight(parentWidth - 4);
        if (grown.left() < 4)
            grown.moveLeft(4);
    }
    // The label's own size limits would clamp setGeometry(), so they are lifted first.
    m_label->setMinimumSize(0, 0);
    m_label->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    m_label->setGeometry(grown);
    m_waitingText = text;
    m_label->setText(text);
    m_label->show();
    m_label->raise();
}

void CallWaitNotice::hideWaiting()
{
    if (!m_showing)
        return;
    m_showing = false;
    // Restored before the label is checked: the label may have been deleted meanwhile, but the
    // cursor still has to come back.
    QApplication::restoreOverrideCursor();
    if (!m_label)
        return;
    m_label->setText(m_text);
    // Limits first, geometry last, since setting a limit can itself resize the label.
    m_label->setMinimumSize(m_minimumSize);
    m_label->setMaximumSize(m_maximumSize);
    m_label->setGeometry(m_geometry);
    m_label->setVisible(m_shown);
}
