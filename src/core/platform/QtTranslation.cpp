// Qt's own texts (message-box buttons, the command-line parser's words) in the machine's language.
#include "QtTranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

QString qtTranslationsFolder()
{
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

QTranslator* installQtTranslation(const QLocale& locale)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return nullptr;
    const QLocale language =
        locale.language() == QLocale::C ? QLocale(QLocale::Japanese, QLocale::Japan) : locale;
    // qtbase holds the texts the program shows: the standard buttons, the command-line parser.
    auto* translator = new QTranslator(app);
    if (!translator->load(language, QStringLiteral("qtbase"), QStringLiteral("_"),
                          qtTranslationsFolder())) {
        delete translator;
        return nullptr;
    }
    QCoreApplication::installTranslator(translator);
    return translator;
}
