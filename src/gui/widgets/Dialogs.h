// The few message boxes the system shows, behind one seam so that tests can answer them.
#pragma once

#include <QString>

#include <functional>

class QWidget;

enum class DialogIcon { Information, Warning, Question, Error };
enum class DialogAnswer { Ok, Yes, No };

struct DialogRequest
{
    DialogIcon icon;
    QString text;
    QString caption;
    bool yesNo; // Yes and No with No the default; otherwise a single OK
};

class Dialogs
{
public:
    // Every box is modal, kept above all other windows, and waits for the user.
    static void information(QWidget* owner, const QString& text, const QString& caption);
    static void warning(QWidget* owner, const QString& text, const QString& caption);
    static void error(QWidget* owner, const QString& text, const QString& caption);
    // True only for Yes; No is the default button.
    static bool question(QWidget* owner, const QString& text, const QString& caption);

    // The box shown for an error that escapes a handler or the start-up: the error's
    // text, the application's title as caption, an error icon.
    static void showUnhandledError(const QString& message);

    // Test seam: while set, boxes are not shown; the handler answers them instead.
    using Handler = std::function<DialogAnswer(const DialogRequest&)>;
    static void setHandler(Handler handler);

private:
    static DialogAnswer ask(QWidget* owner, const DialogRequest& request);
};
