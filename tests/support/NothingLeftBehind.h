// The cases of a unit suite run one after the other in one process: each must leave the
// process as it found it. Where CTest runs them so (it sets TRELVANIK_CASES_SHARE_PROCESS),
// this listener compares the environment (the registry file is named by one) before and after
// every case, and asks `leftOver` what else a case left (a window still shown); a case that
// left something is named on standard error and the binary fails. The tests of the other
// labels run a process per case and may leave what they like.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <functional>
#include <iostream>

class NothingLeftBehind : public ::testing::EmptyTestEventListener
{
public:
    explicit NothingLeftBehind(std::function<QStringList()> leftOver = {})
        : m_leftOver(std::move(leftOver))
    {
    }

    // Whether some case left something behind.
    bool failed() const { return m_failed; }

    void OnTestStart(const ::testing::TestInfo&) override
    {
        if (active())
            m_before = environment();
    }

    void OnTestEnd(const ::testing::TestInfo& test) override
    {
        if (!active())
            return;
        QStringList found;
        const QStringList after = environment();
        for (const QString& variable : m_before)
            if (!after.contains(variable))
                found.append(QStringLiteral("the environment's %1 changed or went").arg(variable));
        for (const QString& variable : after)
            if (!m_before.contains(variable))
                found.append(QStringLiteral("the environment gained %1").arg(variable));
        if (m_leftOver)
            found.append(m_leftOver());
        for (const QString& what : found)
            std::cerr << test.test_suite_name() << '.' << test.name()
                      << " left behind: " << what.toStdString() << '\n';
        m_failed = m_failed || !found.isEmpty();
    }

private:
    static bool active() { return qEnvironmentVariableIsSet("TRELVANIK_CASES_SHARE_PROCESS"); }

    static QStringList environment()
    {
        QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
        // The program's own, for the rest of its life: the bound of a server's connect,
        // set when the first goods master on a server is made (goodsMasterFor).
        variables.remove(QStringLiteral("PGCONNECT_TIMEOUT"));
        QStringList list = variables.toStringList();
        list.sort();
        return list;
    }

    std::function<QStringList()> m_leftOver;
    QStringList m_before;
    bool m_failed = false;
};
