// The start both window programs share: the platform reached (or, without one, the Japanese
// message on standard error and exit code 2), Qt kept away from the command line, the menu
// entry's icon and Qt's own texts in the machine's language.
#pragma once

#include <QApplication>
#include <QString>

#include <memory>

class ProgramStart
{
public:
    // `program` names the process to Qt and is the desktop entry's name; `title` is the
    // application name Qt reports.
    ProgramStart(int argc, char** argv, const char* program, const QString& title);
    ~ProgramStart();
    ProgramStart(const ProgramStart&) = delete;
    ProgramStart& operator=(const ProgramStart&) = delete;

private:
    // Qt keeps a reference to the count: it lives as long as the application.
    int m_argc = 1;
    char* m_argv[2] = {nullptr, nullptr};
    std::unique_ptr<QApplication> m_app;
};
