/*
 * Stands in for the message boxes by a handler that takes one expectation from the front of a
 * queue per box. Tests fill the queue before the code under test runs, and the destructor reports
 * what is left in it.
 */
#include "ScriptedDialogs.h"

#include <gtest/gtest.h>

ScriptedDialogs::ScriptedDialogs()
{
    Dialogs::setHandler([this](const DialogRequest& request) {
        m_asked.append(request);
        if (m_expected.isEmpty()) {
            ADD_FAILURE() << "unexpected message box: " << request.text.toStdString();
            // The code under test still needs an answer; No keeps it from going on with something
            // the test did not foresee.
            return request.yesNo ? DialogAnswer::No : DialogAnswer::Ok;
        }
        const Expected next = m_expected.takeFirst();
        if (next.containing) {
            EXPECT_TRUE(request.text.contains(next.text))
                << request.text.toStdString() << " lacks " << next.text.toStdString();
        } else {
            EXPECT_EQ(request.text.toStdString(), next.text.toStdString());
        }
        // A null caption means that the test does not care; an empty but non-null one is compared.
        if (!next.caption.isNull()) {
            EXPECT_EQ(request.caption.toStdString(), next.caption.toStdString());
        }
        return next.answer;
    });
}

ScriptedDialogs::~ScriptedDialogs()
{
    // The handler holds this object's address, so it must go before the object does.
    Dialogs::setHandler({});
    for (const Expected& e : m_expected)
        ADD_FAILURE() << "message box never asked: " << e.text.toStdString();
}

ScriptedDialogs& ScriptedDialogs::expect(const QString& text, DialogAnswer answer,
                                         const QString& caption)
{
    m_expected.append({text, caption, answer});
    return *this;
}

ScriptedDialogs& ScriptedDialogs::expectContaining(const QString& fragment, DialogAnswer answer)
{
    m_expected.append({fragment, QString(), answer, true});
    return *this;
}
