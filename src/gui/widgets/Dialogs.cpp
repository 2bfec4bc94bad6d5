/*
 * Turns message requests into modal boxes and the user's button into an answer. The public calls
 * fill a DialogRequest and hand it to ask(), which either passes it to the installed handler or
 * builds a MessageBox and blocks until it closes. The handler is shared by the whole process, and
 * while one is set the owner plays no part.
 */
#include "Dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QScreen>

namespace {
Dialogs::Handler& handler()
{
    // Built on first use, so it is ready even for a call made during static initialisation.
    static Dialogs::Handler value;
    return value;
}

QMessageBox::Icon toMessageBoxIcon(DialogIcon icon)
{
    switch (icon) {
    case DialogIcon::Information:
        return QMessageBox::Information;
    case DialogIcon::Warning:
        return QMessageBox::Warning;
    case DialogIcon::Question:
        return QMessageBox::Question;
    case DialogIcon::Error:
        return QMessageBox::Critical;
    }
    return QMessageBox::NoIcon;
}

// A box with no window of the program on screen to stand over (none owns it, or its owner is
// not shown yet) stands in the middle of the screen instead.
class MessageBox : public QMessageBox
{
public:
    MessageBox(const DialogRequest& request, QWidget* owner)
        : QMessageBox(toMessageBoxIcon(request.icon), request.caption, request.text,
                      QMessageBox::NoButton, owner),
          m_centreOnScreen(!owner || !owner->window()->isVisible())
    {
        // Texts name codes, fields, paths and values read from files: shown as they are.
        setTextFormat(Qt::PlainText);
        setWindowFlag(Qt::WindowStaysOnTopHint);
    }

protected:
    void showEvent(QShowEvent* event) override
    {
        QMessageBox::showEvent(event); // settles the box's size
        const QScreen* shownOn = parentWidget() ? parentWidget()->screen() : screen();
        if (m_centreOnScreen && shownOn) {
            // The frame includes the title bar, and move() places the frame's corner. On an
            // available area of 1920 by 1040 at the origin, a 400 by 200 frame goes to 760, 420.
            QRect frame = frameGeometry();
            frame.moveCenter(shownOn->availableGeometry().center());
            move(frame.topLeft());
        }
    }

private:
    bool m_centreOnScreen;
};
} // namespace

void Dialogs::setHandler(Handler value)
{
    handler() = std::move(value);
}

DialogAnswer Dialogs::ask(QWidget* owner, const DialogRequest& request)
{
    // An empty handler tests false, so setting one brings the real boxes back.
    if (handler())
        return handler()(request);

    MessageBox box(request, owner);
    if (request.yesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::No);
        // Escape or closing the box therefore answers No.
        box.setEscapeButton(QMessageBox::No);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
    }
    const int result = box.exec();
    if (request.yesNo)
        return result == QMessageBox::Yes ? DialogAnswer::Yes : DialogAnswer::No;
    return DialogAnswer::Ok;
}

void Dialogs::information(QWidget* owner, const QString& text, const QString& caption)
{
    ask(owner, {DialogIcon::Information, text, caption, false});
}

void Dialogs::warning(QWidget* owner, const QString& text, const QString& caption)
{
    ask(owner, {DialogIcon::Warning, text, caption, false});
}

void Dialogs::error(QWidget* owner, const QString& text, const QString& caption)
{
    ask(owner, {DialogIcon::Error, text, caption, false});
}

bool Dialogs::question(QWidget* owner, const QString& text, const QString& caption)
{
    // A handler that answers Ok to a question is also taken as not Yes.
    return ask(owner, {DialogIcon::Question, text, caption, true}) == DialogAnswer::Yes;
}

// With no owner the box is centred on the screen.
void Dialogs::showUnhandledError(const QString& message)
{
    ask(nullptr, {DialogIcon::Error, message, QApplication::applicationName(), false});
}
