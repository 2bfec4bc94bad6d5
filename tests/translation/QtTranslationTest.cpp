// Qt's own texts in the machine's language: the real message boxes' buttons and the
// command-line parser's words, through the translation the programs install at start.
#include "platform/QtTranslation.h"
#include "widgets/Dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>
#include <gtest/gtest.h>

#include <ostream>

namespace {

// A button's text as the user reads it: without the mnemonic marker.
QString shown(const QAbstractButton* button)
{
    return QString(button->text()).remove(QLatin1Char('&'));
}

// Installs the translation for a locale and removes it again at the end of the test.
class InstalledTranslation
{
public:
    explicit InstalledTranslation(const QLocale& locale)
        : m_translator(installQtTranslation(locale))
    {
    }
    ~InstalledTranslation() { delete m_translator.data(); }
    bool loaded() const { return !m_translator.isNull(); }

private:
    QPointer<QTranslator> m_translator;
};

// What the user sees on a message box: its buttons, and which one Enter presses.
struct OpenedBox
{
    QStringList buttons;
    QString defaultButton;
};

// Reads the buttons of the message box that opens next, then presses `press` on it.
void readNextBox(OpenedBox* seen, QMessageBox::StandardButton press, int triesLeft = 100)
{
    QTimer::singleShot(10, [seen, press, triesLeft] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            if (triesLeft > 0)
                readNextBox(seen, press, triesLeft - 1);
            return;
        }
        for (const QAbstractButton* button : box->buttons())
            seen->buttons.append(shown(button));
        if (box->defaultButton())
            seen->defaultButton = shown(box->defaultButton());
        box->button(press)->click();
    });
}

const QString kJapaneseFile = QStringLiteral("/qtbase_ja.qm");

} // namespace

TEST(QtTranslation, TheRealQuestionBoxAsksWithJapaneseButtons)
{
    ASSERT_TRUE(QFileInfo::exists(qtTranslationsFolder() + kJapaneseFile))
        << "Qt's Japanese translation is not installed (qt6-translations-l10n)";
    const InstalledTranslation japanese(QLocale(QLocale::Japanese, QLocale::Japan));
    ASSERT_TRUE(japanese.loaded());

    OpenedBox question;
    readNextBox(&question, QMessageBox::No);
    EXPECT_FALSE(Dialogs::question(nullptr, QStringLiteral("入れ替えずに終了しますか？"),
                                   QStringLiteral("確認")));
    // Qt's Japanese buttons carry their access key in brackets, as Japanese Windows' do.
    EXPECT_EQ(question.buttons,
              (QStringList{QStringLiteral("はい(Y)"), QStringLiteral("いいえ(N)")}));
    EXPECT_EQ(question.defaultButton, QStringLiteral("いいえ(N)"));

    OpenedBox notice;
    readNextBox(&notice, QMessageBox::Ok);
    Dialogs::information(nullptr, QStringLiteral("入れ替えが終了しました"), QStringLiteral("確認"));
    EXPECT_EQ(notice.buttons, QStringList{QStringLiteral("OK")});
}

namespace {

struct LocaleCase
{
    const char* what;
    QLocale locale;
    QString yes; // the Yes button as shown
};

void PrintTo(const LocaleCase& c, std::ostream* out)
{
    *out << c.what;
}

} // namespace

class QtTranslationForLocale : public ::testing::TestWithParam<LocaleCase>
{
};

// What the machine's language gives: its own translation, Japanese when it names none (C,
// POSIX), Qt's English for English.
TEST_P(QtTranslationForLocale, GivesTheButtonsOfThatLanguage)
{
    const LocaleCase& c = GetParam();
    const InstalledTranslation installed(c.locale);
    QMessageBox box(QMessageBox::Question, QStringLiteral("確認"), QStringLiteral("?"),
                    QMessageBox::Yes | QMessageBox::No);
    EXPECT_TRUE(shown(box.button(QMessageBox::Yes)).startsWith(c.yes))
        << shown(box.button(QMessageBox::Yes)).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QtTranslationForLocale,
    ::testing::Values(
        LocaleCase{"Japanese", QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("はい")},
        LocaleCase{"C locale", QLocale::c(), QStringLiteral("はい")},
        LocaleCase{"German", QLocale(QLocale::German, QLocale::Germany), QStringLiteral("Ja")},
        LocaleCase{"English", QLocale(QLocale::English, QLocale::UnitedStates),
                   QStringLiteral("Yes")}));

TEST(QtTranslation, TheCommandLineParserSpeaksJapanese)
{
    const InstalledTranslation japanese(QLocale(QLocale::Japanese, QLocale::Japan));
    ASSERT_TRUE(japanese.loaded());
    QCommandLineParser parser;
    parser.addOption(QCommandLineOption(QStringLiteral("dry-run")));
    EXPECT_FALSE(parser.parse({QStringLiteral("trelvanik-restore"), QStringLiteral("--dryrun")}));
    const QString error = parser.errorText();
    EXPECT_TRUE(error.contains(QStringLiteral("dryrun"))) << error.toStdString();
    EXPECT_FALSE(error.contains(QStringLiteral("Unknown option"))) << error.toStdString();
    EXPECT_FALSE(parser.helpText().contains(QStringLiteral("Usage:")))
        << parser.helpText().toStdString();
}
