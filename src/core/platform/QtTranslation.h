// Qt's own texts (message-box buttons, the command-line parser's words) in the machine's language.
#pragma once

#include <QLocale>
#include <QString>

class QTranslator;

// Installs Qt's translation for `locale` on the running application (a QCoreApplication or
// QApplication must exist). A locale that names no language (C, POSIX) takes Japanese, the
// language of every text of the program. Returns the installed translator, owned by the
// application (deleting it uninstalls it), or nothing when Qt has no translation for the
// language: Qt's texts then stay in English.
QTranslator* installQtTranslation(const QLocale& locale = QLocale::system());

// Where Qt's translations are installed (Debian: qt6-translations-l10n).
QString qtTranslationsFolder();
