// Answers the message boxes a test expects, in order; an unexpected box, or an expected one
// never asked, fails the test.
#pragma once

#include "widgets/Dialogs.h"

#include <QList>
#include <QString>

class ScriptedDialogs
{
public:
    ScriptedDialogs();
    ~ScriptedDialogs(); // fails the test if an expected box was never asked

    // The next box must have this text (and caption, when given); it is answered `answer`.
    ScriptedDialogs& expect(const QString& text, DialogAnswer answer = DialogAnswer::Ok,
                            const QString& caption = QString());

    // The next box's text must contain `fragment` (for engine messages whose wording is
    // the engine's).
    ScriptedDialogs& expectContaining(const QString& fragment,
                                      DialogAnswer answer = DialogAnswer::Ok);

    // Every box asked so far, answered or not.
    const QList<DialogRequest>& asked() const { return m_asked; }

private:
    struct Expected
    {
        QString text;
        QString caption;
        DialogAnswer answer;
        bool containing = false;
    };
    QList<Expected> m_expected;
    QList<DialogRequest> m_asked;
};
