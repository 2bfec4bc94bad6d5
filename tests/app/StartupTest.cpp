// Start-up of the main window: date gate, title, labels, log lines, keys and the end; the real
// program and the run command on a virtual display.
#include "LogLines.h"
#include "PosFixture.h"
#include "RegFixture.h"
#include "ScriptedDialogs.h"
#include "TaxRateTexts.h"
#include "TestFiles.h"
#include "app/mainfrm.h"
#include "platform/AppError.h"
#include "widgets/HandlerGuard.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace {

// The tests using this schedule rely on a period that begins on 2014/04/01: a clock at 2014/03/31
// 23:59:59 is refused, midnight one second later starts, and with TaxRate 8 the labels compare 8%
// with the 5% taken from here.
const QString kExampleRates = QString::fromLatin1(TaxRateTexts::kThreePeriods);

// The name must be the objectName of a QLabel somewhere below the window: the search goes through
// all levels of children, and its result is used directly.
QString labelText(TDurmamain& window, const char* name)
{
    return window.findChild<QLabel*>(QLatin1String(name))->text();
}

// What a label shows is its text as written when it needs the room of every character of it.
void expectShownAsWritten(const QLabel* label)
{
    SCOPED_TRACE(label->objectName().toStdString());
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    // Text taken as rich text would be laid out without its tags, so "<b>8</b>" would ask for the
    // width of a single bold digit. A size hint at least as wide as the raw string shows that the
    // tags are drawn as characters.
    EXPECT_GE(label->sizeHint().width(), label->fontMetrics().horizontalAdvance(label->text()));
}

// Runs `action`, which must show one real message box; `inspect` sees the box on screen, then
// the box is answered with its OK button.
void withRealBox(const std::function<void()>& action,
                 const std::function<void(QMessageBox&)>& inspect)
{
    bool seen = false;
    QTimer poll;
    poll.setInterval(10);
    // A modal box keeps `action` from returning, so the box can only be reached from inside the
    // event loop it runs. The timer is started before `action` and fires in that loop every 10 ms
    // until a visible box is the active modal widget. If none comes, `seen` stays false and the
    // check at the end fails.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        // Stopped before `inspect` runs, so that events handled during the inspection cannot enter
        // this handler a second time for the same box.
        poll.stop();
        seen = true;
        inspect(*box);
        // The click ends the modal loop and lets `action` return. A failed ASSERT inside `inspect`
        // leaves only that callback, so the box is still answered.
        box->button(QMessageBox::Ok)->click();
    });
    poll.start();
    action();
    EXPECT_TRUE(seen) << "no message box was shown";
}

} // namespace

TEST(Startup, RefusedOneSecondBeforeTheRevisionDate)
{
    // The fixture's clock stands still at this second. Both the date gate and the time written in
    // the log lines follow it, which is why the three entries below carry the same timestamp.
    PosFixture pos(QDateTime(QDate(2014, 3, 31), QTime(23, 59, 59)));
    pos.writeSettings(QStringLiteral("8"));
    pos.writeTaxRates(kExampleRates);
    {
        ScriptedDialogs dialogs;
        dialogs.expect(QStringLiteral("税改正日を過ぎないと起動できません"), DialogAnswer::Ok,
                       QStringLiteral("警告"));
        // Window and dialogs live in an inner scope, so both are gone before the log is read and
        // the closing line is certain to be in it.
        TDurmamain window;
        window.runStartup();
        EXPECT_TRUE(window.startRefused());
        EXPECT_FALSE(window.isVisible());
        // An ASSERT rather than an EXPECT, because the next line indexes the list and must not run
        // on an empty one.
        ASSERT_EQ(dialogs.asked().size(), 1);
        EXPECT_EQ(dialogs.asked()[0].icon, DialogIcon::Warning);
    }
    const QList<LogLines::Entry> entries = LogLines::read(pos.logPath());
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0].message, QStringLiteral("起動"));
    EXPECT_EQ(entries[1].message, QStringLiteral("改正日前に起動"));
    EXPECT_EQ(entries[2].message, QStringLiteral("終了"));
    for (const LogLines::Entry& entry : entries) {
        EXPECT_EQ(entry.tag, QString());
        EXPECT_EQ(entry.dateTime, QStringLiteral("2014/03/31 23:59:59"));
    }
}

TEST(Startup, StartsAtMidnightOfTheRevisionDateWithTheRatesInItsLabels)
{
    // The first second of the revision date already counts as past the gate; together with the
    // refusal at 23:59:59 this pins the boundary to exactly midnight.
    PosFixture pos(QDateTime(QDate(2014, 4, 1), QTime(0, 0, 0)));
    // With these values the title begins with ■ and Label1 speaks of tax-included operation. The
    // test without settings files gets ● and the tax-excluded text instead.
    pos.writeSettings(QStringLiteral("8"), QStringLiteral("yes"), QStringLiteral("1"));
    pos.writeTaxRates(kExampleRates);
    ScriptedDialogs noBoxes;
    TDurmamain window;
    window.runStartup();
    EXPECT_FALSE(window.startRefused());
    EXPECT_EQ(window.windowTitle(), QStringLiteral("■税込価格商品一覧　データ整合性チェック"));
    EXPECT_EQ(labelText(window, "Label1"), QStringLiteral("お客様は総額(内税)で運用されています"));
    // The first rate is the TaxRate text from the settings, the second is looked up in the
    // schedule. Label4 must show the same pair.
    EXPECT_EQ(labelText(window, "Label2"),
              QStringLiteral("商品マスターの税込(8%)と税込(5%)の整合性をチェックします"));
    EXPECT_EQ(
        labelText(window, "Label4"),
        QStringLiteral("税込(8%)＜税込(5%)の商品は金額欄が色付表示されますのでご確認ください"));
    EXPECT_EQ(window.run().installDir(), pos.installDir());
    EXPECT_EQ(window.run().dataDir(), pos.dataDir());
    // The window is still alive here, so the log holds the start line alone; the end line belongs
    // to a later moment.
    EXPECT_EQ(LogLines::messages(pos.logPath()), QStringList{QStringLiteral("起動")});
}

TEST(Startup, AnInstallationWithoutSettingsFilesStartsWithTheDefaults)
{
    PosFixture pos;
    // The default data folder is not there: the user is told before the window appears.
    ScriptedDialogs dialogs;
    dialogs.expectContaining(
        QStringLiteral("データフォルダ C:\\VORDA\\DATA がありません（既定値）"));
    TDurmamain window;
    window.runStartup();
    // value(0) gives an empty request when no box was asked for, so a missing warning fails this
    // comparison instead of reading past the end of the list.
    EXPECT_EQ(dialogs.asked().value(0).caption, QStringLiteral("警告"));
    EXPECT_FALSE(window.startRefused());
    EXPECT_TRUE(window.windowTitle().startsWith(QStringLiteral("●")));
    EXPECT_EQ(window.run().dataDir(), QStringLiteral("C:\\VORDA\\DATA"));
    // With neither a TAXRATE nor a schedule the rate text is "0" and the base rate is -1, which is
    // where the 0% and -1% in Label2 come from.
    EXPECT_EQ(window.run().taxRateText(), QStringLiteral("0"));
    EXPECT_EQ(labelText(window, "Label1"), QStringLiteral("外税運用のため補正は必要ありません"));
    EXPECT_EQ(labelText(window, "Label2"),
              QStringLiteral("商品マスターの税込(0%)と税込(-1%)の整合性をチェックします"));
}

TEST(Startup, WhatCannotBeFoundOfTheInstallationIsToldBeforeTheWindowAndNoLogIsMadeOutsideIt)
{
    struct Case
    {
        const char* what;
        // Changes a fresh installation into the state under test. It runs after the fixture is
        // built and before the window exists, so start-up meets the finished state.
        std::function<void(PosFixture&, const QString& registry)> prepare;
        QString said; // a line of the warning; empty: no warning
        // True where INSTALLDIR leads to an existing folder. A missing data folder alone does not
        // prevent the log, as the last case shows.
        bool logMade;
    };
    const auto writeRegistry = [](const QString& path, const QStringList& lines) {
        RegFixture::writeVersion5(path, lines);
    };
    // The cases follow the chain of lookups: the registry file, its INSTALLDIR value, the folder
    // that value names, then the DATADIR of the settings in that folder. Each one breaks a single
    // link and leaves those before it intact.
    const Case cases[] = {
        {"everything found",
         [](PosFixture& pos, const QString&) { pos.writeSettings(); },
         {},
         true},
        {"no registry file", [](PosFixture&, const QString& registry) { QFile::remove(registry); },
         QStringLiteral("がありません"), false},
        {"no INSTALLDIR",
         [&](PosFixture&, const QString& registry) {
             writeRegistry(registry, {QStringLiteral("[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELMORA]")});
         },
         QStringLiteral("の INSTALLDIR がありません"), false},
        {"INSTALLDIR names no folder",
         [&](PosFixture& pos, const QString& registry) {
             writeRegistry(registry,
                           {QStringLiteral("[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELMORA\\VORDA]"),
                            QStringLiteral("\"INSTALLDIR\"=") +
                                RegFixture::quoted(pos.installDir() + QStringLiteral("/gone"))});
         },
         QStringLiteral("/gone がありません"), false},
        {"DATADIR names no folder",
         [](PosFixture& pos, const QString&) {
             // The settings are written first so that they name the data folder, which is then
             // removed. The warning therefore has to give VORDA.INI as the source of the path, not
             // the built-in default as in the test without settings files.
             pos.writeSettings();
             QDir(pos.dataDir()).removeRecursively();
         },
         QStringLiteral("がありません（VORDA.INI の DATADIR）"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, because `prepare` deletes or overwrites parts of the
        // installation and a log left by one case would spoil the logMade check of the next.
        PosFixture pos;
        // Read only after the fixture exists, since the variable then names that fixture's own
        // registry file.
        const QString registry = QString::fromLocal8Bit(qgetenv("TRELVANIK_HKLM"));
        c.prepare(pos, registry);
        ScriptedDialogs dialogs;
        if (!c.said.isEmpty())
            dialogs.expectContaining(c.said);
        TDurmamain window;
        window.runStartup();
        EXPECT_FALSE(window.startRefused());
        if (!c.said.isEmpty()) {
            const DialogRequest& box = dialogs.asked().value(0);
            EXPECT_EQ(box.caption, QStringLiteral("警告"));
            EXPECT_EQ(box.icon, DialogIcon::Warning);
            // The user has to be told which path to look at. Either one satisfies the check,
            // because the registry cases and the DATADIR case point to different places.
            EXPECT_TRUE(box.text.contains(registry) || box.text.contains(pos.dataDir()))
                << box.text.toStdString();
            EXPECT_TRUE(box.text.contains(QStringLiteral("/usr/share/doc/trelvanik/examples/")));
        }
        EXPECT_EQ(QFile::exists(pos.logPath()), c.logMade);
        // The path kept by the run and the file on disk must agree: where no log may be made the
        // path is empty, so later messages have nowhere outside the installation to go.
        EXPECT_EQ(window.run().installation().logPath().isEmpty(), !c.logMade);
    }
}

TEST(Startup, RateTextIsShownAsWrittenAndAnEmptyScheduleFallsBackToTheBaseRate)
{
    PosFixture pos;
    // No schedule is written, and the settings file is written by hand to get values the other
    // tests do not use: a rate with a decimal point and a DATADIR key that is present but empty.
    TestFiles::write(pos.installDir() + QStringLiteral("/vorda.ini"),
                     "[Kihon]\r\nTaxRate=8.0\r\n[SYSTEM]\r\nDATADIR=\r\n");
    ScriptedDialogs noBoxes;
    TDurmamain window;
    window.runStartup();
    // An empty DATADIR counts as given: it stays empty rather than turning into C:\VORDA\DATA, and
    // no warning is scripted for it. Only an absent key leads to the default folder.
    EXPECT_EQ(window.run().dataDir(), QString());
    // TAXRATE read as an integer: "8.0" is not one, so the base rate is -1.
    EXPECT_EQ(
        labelText(window, "Label4"),
        QStringLiteral("税込(8.0%)＜税込(-1%)の商品は金額欄が色付表示されますのでご確認ください"));
}

TEST(Startup, ARegistryValueOfAnotherTypeStopsTheStartBeforeTheLogExists)
{
    PosFixture pos;
    const QString regPath = pos.installDir() + QStringLiteral("/bad.reg");
    TestFiles::write(regPath, "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELMORA\\VORDA]\r\n"
                              "\"INSTALLDIR\"=dword:00000001\r\n");
    // Must come after the fixture, whose own registry file the variable would otherwise name. The
    // file is well formed, but INSTALLDIR is a number here where a path string is needed.
    qputenv("TRELVANIK_HKLM", regPath.toLocal8Bit());
    ScriptedDialogs noBoxes;
    {
        TDurmamain window;
        // runStartup is called without runGuarded around it, so the AppError reaches the test
        // itself and no error box appears.
        EXPECT_THROW(window.runStartup(), AppError);
    }
    EXPECT_FALSE(QFile::exists(pos.logPath()));
}

TEST(Startup, F1WithAnyModifiersEndsTheProgramAndTheLogSaysSo)
{
    const Qt::KeyboardModifiers cases[] = {Qt::NoModifier, Qt::ShiftModifier, Qt::ControlModifier,
                                           Qt::AltModifier | Qt::ControlModifier};
    for (const Qt::KeyboardModifiers modifiers : cases) {
        // Each key combination gets its own installation, so the log can be compared with exactly
        // one start line and one end line.
        PosFixture pos;
        pos.writeSettings();
        pos.writeStandardTaxRates();
        ScriptedDialogs noBoxes;
        {
            TDurmamain window;
            window.runStartup();
            window.show();
            // The window has to be on screen before the key is sent; otherwise the check for
            // invisibility afterwards would hold even if F1 did nothing.
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
            QTest::keyClick(&window, Qt::Key_F1, modifiers);
            EXPECT_FALSE(window.isVisible()) << int(modifiers);
        }
        EXPECT_EQ(LogLines::messages(pos.logPath()),
                  (QStringList{QStringLiteral("起動"), QStringLiteral("終了")}));
    }
}

TEST(Startup, TheWindowHasItsFixedLayout)
{
    PosFixture pos;
    pos.writeSettings();
    pos.writeStandardTaxRates();
    ScriptedDialogs noBoxes;
    TDurmamain window;
    window.runStartup();
    EXPECT_EQ(window.size(), QSize(566, 180));
    // Equal minimum and maximum sizes are what keeps the window from being resized; checking the
    // current size alone would not show that.
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    EXPECT_FALSE(window.windowFlags() & Qt::WindowMaximizeButtonHint);
    auto* f1 = window.findChild<QPushButton*>(QStringLiteral("btnF1"));
    auto* f10 = window.findChild<QPushButton*>(QStringLiteral("btnF10"));
    EXPECT_EQ(f1->text(), QStringLiteral("F1 終 了"));
    EXPECT_EQ(f10->text(), QStringLiteral("F10 補正対象検索"));
    EXPECT_EQ(f1->geometry(), QRect(8, 128, 140, 38));
    // The two buttons mirror each other: F1 starts 8 pixels from the left edge, and F10 ends at
    // 418 + 140 = 558, which is 8 pixels from the right edge of the 566 wide window.
    EXPECT_EQ(f10->geometry(), QRect(418, 128, 140, 38));
    EXPECT_EQ(f1->focusPolicy(), Qt::NoFocus);
    auto* progress = window.findChild<QLabel*>(QStringLiteral("Label3"));
    // isHidden is asked because the window itself is not shown here: isVisible would be false for
    // every child, whether it was hidden on purpose or not.
    EXPECT_TRUE(progress->isHidden());
    EXPECT_EQ(progress->text(), QStringLiteral("進捗状況0%"));
}

TEST(Startup, RateTextWithMarkupIsShownAsWritten)
{
    PosFixture pos;
    // The markup sits only in the TaxRate text. The second rate still comes out as 8% because it
    // is taken from the schedule and does not depend on parsing this value.
    pos.writeSettings(QStringLiteral("<b>8</b>"));
    pos.writeStandardTaxRates();
    ScriptedDialogs noBoxes;
    TDurmamain window;
    window.runStartup();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(labelText(window, "Label2"),
              QStringLiteral("商品マスターの税込(<b>8</b>%)と税込(8%)の整合性をチェックします"));
    EXPECT_EQ(labelText(window, "Label4"),
              QStringLiteral(
                  "税込(<b>8</b>%)＜税込(8%)の商品は金額欄が色付表示されますのでご確認ください"));
    // Label3 is included although it is hidden, since its text format and size hint can be read
    // without it being on screen.
    for (const char* name : {"Label1", "Label2", "Label3", "Label4"})
        expectShownAsWritten(window.findChild<QLabel*>(QLatin1String(name)));
}

TEST(Startup, TheDateGateBoxStandsInTheMiddleOfTheScreen)
{
    PosFixture pos(QDateTime(QDate(2014, 3, 31), QTime(23, 59, 59)));
    pos.writeSettings(QStringLiteral("8"));
    pos.writeTaxRates(kExampleRates);
    // No ScriptedDialogs object is created in this test, so the refusal appears as a real
    // QMessageBox that withRealBox can measure and answer.
    TDurmamain window;
    const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
    withRealBox([&window] { window.runStartup(); },
                [&](QMessageBox& box) {
                    EXPECT_FALSE(window.isVisible());
                    EXPECT_EQ(box.text(), QStringLiteral("税改正日を過ぎないと起動できません"));
                    EXPECT_EQ(box.windowTitle(), QStringLiteral("警告"));
                    EXPECT_EQ(box.icon(), QMessageBox::Warning);
                    const QPoint offset = box.frameGeometry().center() - screenCentre;
                    // The allowance absorbs integer rounding: the centre of a rectangle with an
                    // even side falls between two pixels. The Manhattan length adds both axes, so
                    // one pixel off in each direction still passes.
                    EXPECT_LE(offset.manhattanLength(), 2)
                        << "box centre off by " << offset.x() << ", " << offset.y();
                });
    EXPECT_TRUE(window.startRefused());
}

TEST(Startup, AnErrorBoxShowsItsTextWithMarkupAsWritten)
{
    const QString message = QStringLiteral("<b>GOODSMST.DB</b> &lt;/srv/pos&gt; 商品コード");
    // runGuarded catches the AppError and shows its message. The text mixes tags with entities, so
    // rich text handling would alter it in two ways: <b> would vanish and &lt; would become a
    // bracket.
    withRealBox([&message] { runGuarded([&message] { throw AppError(message); }); },
                [&message](QMessageBox& box) {
                    EXPECT_EQ(box.text(), message);
                    EXPECT_EQ(box.textFormat(), Qt::PlainText);
                    EXPECT_EQ(box.icon(), QMessageBox::Critical);
                    // This is the object name Qt itself gives to the label that holds a message
                    // box's text. The label is checked as well as the box because it is what
                    // actually draws the message.
                    const auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
                    ASSERT_NE(label, nullptr);
                    expectShownAsWritten(label);
                });
}

namespace {

// A virtual X display of its own for one test, and xdotool to look at it and press keys.
class VirtualDisplay
{
public:
    // The tests also work out the expected window position from this size, so the server's screen
    // and the arithmetic cannot drift apart.
    static constexpr QSize kScreen{1024, 768};

    VirtualDisplay()
    {
        // The server picks a free display and writes its number to the given descriptor.
        m_server.start(QStringLiteral("Xvfb"),
                       {QStringLiteral("-displayfd"), QStringLiteral("1"),
                        QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("%1x%2x24").arg(kScreen.width()).arg(kScreen.height()),
                        QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!m_server.waitForStarted(5000))
            return;
        QByteArray number;
        // The number may arrive in pieces, so reading goes on until the line break: "9" alone
        // could be the start of "99". The loop also ends when nothing comes for ten seconds or the
        // server exits.
        while (!number.contains('\n') && m_server.waitForReadyRead(10000))
            number += m_server.readAllStandardOutput();
        // A failed start leaves m_display empty. The constructor cannot report it in any other
        // way, so a test has to check display() before using the object.
        if (number.trimmed().isEmpty())
            return;
        m_display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    }
    ~VirtualDisplay()
    {
        // The server would run on without end, so it is killed, and waiting for it lets the
        // QProcess be destroyed with no child still running.
        m_server.kill();
        m_server.waitForFinished(5000);
    }

    const QString& display() const { return m_display; }

    // xdotool on this display; its output, trimmed.
    QString xdotool(const QStringList& arguments) const
    {
        QProcess tool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Only the child's environment is changed. The test process keeps its own display and
        // platform, so its own widgets are not affected.
        environment.insert(QStringLiteral("DISPLAY"), m_display);
        tool.setProcessEnvironment(environment);
        tool.start(QStringLiteral("xdotool"), arguments);
        // The call blocks until the tool ends, for ten seconds at most. A failure is not reported
        // separately: it shows up as empty or incomplete output, which waitForWindow treats as
        // "not there yet".
        tool.waitForFinished(10000);
        return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    }

    // The id of the shown window whose title contains `title`, or an empty text.
    QString waitForWindow(const QString& title) const
    {
        // 200 attempts with 50 ms between them make ten seconds of waiting, plus the time the
        // xdotool runs take.
        for (int attempt = 0; attempt < 200; ++attempt) {
            const QString ids = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                         QStringLiteral("--name"), title});
            if (!ids.isEmpty())
                return ids.split(QLatin1Char('\n')).last();
            QTest::qWait(50);
        }
        return QString();
    }

private:
    QProcess m_server;
    QString m_display;
};

} // namespace

// Without a display the program says so in Japanese and ends with exit code 2: with none named,
// and with one named that nothing serves (Qt's own failure, its text kept after ours).
TEST(Startup, WithoutADisplayTheProgramSaysSoAndExitsTwo)
{
    PosFixture pos;
    pos.writeSettings();
    pos.writeStandardTaxRates();
    const struct
    {
        const char* name;
        QString display;
    } cases[] = {{"no display named", QString()},
                 {"a display nothing serves", QStringLiteral(":9871")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // All three variables have to go: a platform such as offscreen inherited from the test
        // run, or a Wayland session, would let the program start without an X display.
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.remove(QStringLiteral("DISPLAY"));
        if (!c.display.isEmpty())
            environment.insert(QStringLiteral("DISPLAY"), c.display);
        program.setProcessEnvironment(environment);
        // The child inherits TRELVANIK_HKLM from the fixture through the copied environment, so a
        // log written by mistake would land at pos.logPath(), where the last check looks.
        program.start(QStringLiteral(TRELVANIK_PROGRAM), QStringList());
        ASSERT_TRUE(program.waitForFinished(30000));
        const QString err = QString::fromLocal8Bit(program.readAllStandardError());
        // Qt by itself aborts the process when no platform can be opened, which counts as a crash.
        // A normal exit shows that the program deals with this failure on its own; only then does
        // the exit code mean anything.
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << err.toStdString();
        EXPECT_EQ(program.exitCode(), 2) << err.toStdString();
        EXPECT_TRUE(
            err.contains(QStringLiteral("画面（ディスプレイ）に接続できないため起動できません")))
            << err.toStdString();
        EXPECT_FALSE(QFile::exists(pos.logPath())) << "nothing started, nothing logged";
    }
}

TEST(Startup, TheRealProgramReadsNoCommandLine)
{
    for (const char* tool : {"Xvfb", "xdotool"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            GTEST_SKIP() << tool << " is not installed (scripts/setup installs it)";
    }
    PosFixture pos;
    pos.writeSettings();
    pos.writeStandardTaxRates();
    // Declared before the process that uses it: locals are destroyed in reverse order, so the
    // display outlives the program even when an ASSERT leaves the test early.
    VirtualDisplay screen;
    ASSERT_FALSE(screen.display().isEmpty()) << "the virtual display did not start";

    // The real clock is well past the revision date of 2019/10/01: the start goes through.
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), screen.display());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    program.setProcessEnvironment(environment);
    // A random title cannot contain the text searched for below, so a program that obeyed
    // -qwindowtitle would never be found.
    const QString otherTitle = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Each of these would, if read, change the title, the place, the layout or the platform
    // (off the X display altogether).
    program.start(QStringLiteral(TRELVANIK_PROGRAM),
                  {QStringLiteral("-qwindowtitle"), otherTitle, QStringLiteral("-qwindowgeometry"),
                   QStringLiteral("300x200+5+7"), QStringLiteral("-reverse"),
                   QStringLiteral("-style"), QStringLiteral("fusion"), QStringLiteral("-platform"),
                   QStringLiteral("offscreen"), QStringLiteral("-session"), QStringLiteral("x")});
    ASSERT_TRUE(program.waitForStarted(5000));

    const QString window = screen.waitForWindow(QStringLiteral("データ整合性チェック"));
    EXPECT_FALSE(window.isEmpty()) << "the main window never showed on the display";
    if (!window.isEmpty()) {
        EXPECT_EQ(screen.xdotool({QStringLiteral("getwindowname"), window}),
                  QStringLiteral("●税込価格商品一覧　データ整合性チェック"));
        // "Position: X,Y (screen: 0)" and "Geometry: WxH": the fixed size, centred.
        const QString geometry = screen.xdotool({QStringLiteral("getwindowgeometry"), window});
        // xdotool prints position and geometry on separate lines, so the dot between the two parts
        // must match line breaks too.
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("Position: (\\d+),(\\d+).*Geometry: (\\d+)x(\\d+)"),
                               QRegularExpression::DotMatchesEverythingOption)
                .match(geometry);
        ASSERT_TRUE(match.hasMatch()) << geometry.toStdString();
        const QRect shown(match.captured(1).toInt(), match.captured(2).toInt(),
                          match.captured(3).toInt(), match.captured(4).toInt());
        EXPECT_EQ(shown.size(), QSize(566, 180));
        // On the 1024x768 screen this gives (1024 - 566) / 2 = 229 and (768 - 180) / 2 = 294. No
        // window manager runs on the display, so the place is the program's own choice and no
        // frame shifts it.
        EXPECT_EQ(shown.topLeft(), QPoint((VirtualDisplay::kScreen.width() - 566) / 2,
                                          (VirtualDisplay::kScreen.height() - 180) / 2));

        // Without a window manager nothing hands the keyboard to a new window. Focus is set
        // explicitly and waited for, or the key press could go nowhere.
        screen.xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
        screen.xdotool({QStringLiteral("key"), QStringLiteral("F1")});
    }
    if (!program.waitForFinished(10000)) {
        program.kill();
        program.waitForFinished(5000);
        FAIL() << "F1 did not end the program";
    }
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_EQ(LogLines::messages(pos.logPath()),
              (QStringList{QStringLiteral("起動"), QStringLiteral("終了")}));
}

namespace {

// Every file under `folder` with a digest of its bytes: two equal snapshots mean nothing was
// written, added or removed.
std::map<std::string, std::string> snapshot(const QString& folder)
{
    std::map<std::string, std::string> files;
    // Hidden entries and folders are listed as well, so a stray dot file or an empty folder also
    // makes two snapshots differ.
    QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = QDir(folder).relativeFilePath(path);
        // Keys are relative to `folder`, so an entry can be addressed by its plain name. The word
        // "folder" can never equal a digest of 64 hex digits, so replacing a folder with a file of
        // the same name is noticed.
        files[name.toStdString()] =
            it.fileInfo().isDir()
                ? std::string("folder")
                : QCryptographicHash::hash(TestFiles::read(path), QCryptographicHash::Sha256)
                      .toHex()
                      .toStdString();
    }
    return files;
}

// A POS installation that stands for the machine's real one: goods with a target among them,
// the registry file that TRELVANIK_HKLM names.
struct DecoyInstallation
{
    DecoyInstallation()
    {
        pos.writeSettings();
        pos.writeStandardTaxRates();
        pos.writeGoods(
            {{QStringLiteral("100000000001"), QStringLiteral("本物の商品"), 1080, 1100},
             {QStringLiteral("100000000002"), QStringLiteral("本物の商品２"), 220, 216}});
        // Taken last, when everything the fixture writes is in place; anything added to the
        // installation after this line would look like a change made by the script.
        before = snapshot(pos.installDir());
    }
    PosFixture pos;
    std::map<std::string, std::string> before;
};

// A copy of the project's run scripts in a folder of their own, with the project's build
// reached through a link: what they make (demo/, run-output/) stays in that folder. The
// machine setup is not under test: setup does nothing here.
class ScriptRoot
{
public:
    ScriptRoot()
    {
        const QString source = QStringLiteral(TRELVANIK_SOURCE_DIR);
        QDir(path()).mkpath(QStringLiteral("scripts"));
        // The scripts are copied, not linked, so that they sit in the temporary folder. The
        // owner's execute right is added because they are started directly as programs.
        for (const char* script : {"run", "walkthrough"}) {
            const QString to = path() + QStringLiteral("/scripts/") + QLatin1String(script);
            QFile::copy(source + QStringLiteral("/scripts/") + QLatin1String(script), to);
            QFile::setPermissions(to, QFile::permissions(to) | QFile::ExeOwner);
        }
        writeScript(QStringLiteral("scripts/setup"), "exit 0\n");
    }

    QString path() const { return m_dir.path(); }

    // The project's build, or a build folder of the test's own (for a demo maker of its own).
    void linkBuild() { QFile::link(buildDir(), path() + QStringLiteral("/build")); }
    // Derived from the program's own path, so the link leads to the build that these tests were
    // compiled against.
    static QString buildDir() { return QFileInfo(QStringLiteral(TRELVANIK_PROGRAM)).path(); }

    void writeScript(const QString& name, const QByteArray& body) const
    {
        const QString to = path() + QLatin1Char('/') + name;
        // Missing parent folders are created first, which lets a test place a script below build/
        // that has no such folder yet.
        QDir().mkpath(QFileInfo(to).path());
        TestFiles::write(to, "#!/usr/bin/env bash\n" + body);
        QFile::setPermissions(to, QFile::permissions(to) | QFile::ExeOwner);
    }

    // Runs scripts/<name> with `environment` (TRELVANIK_HKLM and DISPLAY as the test sets
    // them); its exit code, or -1 when it did not end in time.
    int run(const QString& name, const QProcessEnvironment& environment, int timeoutMs,
            QString* output = nullptr)
    {
        QProcess script;
        script.setProcessEnvironment(environment);
        // Both channels are joined so that `output` holds error messages in sequence with the
        // rest, ready to be printed when a check fails.
        script.setProcessChannelMode(QProcess::MergedChannels);
        script.start(path() + QStringLiteral("/scripts/") + name, {});
        if (!script.waitForStarted(5000))
            return -1;
        const bool ended = script.waitForFinished(timeoutMs);
        // Collected before the timeout is handled, so a script that hangs still shows how far it
        // came.
        if (output)
            *output = QString::fromUtf8(script.readAll());
        if (!ended) {
            script.kill();
            script.waitForFinished(5000);
            return -1;
        }
        // After a crash exitCode carries no usable value, so -1 stands for that as it does for a
        // failed start or a timeout.
        return script.exitStatus() == QProcess::NormalExit ? script.exitCode() : -1;
    }

private:
    QTemporaryDir m_dir;
};

// Stops at the first tool not found and stores its name for the skip message; `which` is left
// untouched when everything is there.
bool toolsMissing(std::string* which)
{
    for (const char* tool : {"Xvfb", "xdotool", "import", "sqlite3", "python3"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()) {
            *which = tool;
            return true;
        }
    }
    return false;
}

QProcessEnvironment withoutDisplay()
{
    // This copies the environment as it is at the time of the call. The decoy has to exist by
    // then, or the script would not receive the decoy's TRELVANIK_HKLM.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.insert(QStringLiteral("TRELVANIK_DEMO_GOODS"), QStringLiteral("40"));
    return environment;
}

} // namespace

TEST(RunScript, WithoutADisplayWalksItsOwnDemoAndLeavesTheMachinesInstallationAlone)
{
    std::string missing;
    if (toolsMissing(&missing))
        GTEST_SKIP() << missing << " is not installed (scripts/setup installs it)";
    // Acts as a trap: the script inherits a registry variable pointing to a complete installation,
    // so any step that used it instead of the demo would leave a trace in the second snapshot.
    DecoyInstallation decoy;
    ScriptRoot root;
    root.linkBuild();

    QString output;
    const int exitCode = root.run(QStringLiteral("run"), withoutDisplay(), 180000, &output);
    EXPECT_EQ(exitCode, 0) << output.toStdString();
    EXPECT_EQ(snapshot(decoy.pos.installDir()), decoy.before) << "the decoy was touched";

    // The walk did happen, on the demo: searched, exchanged, ended.
    const QStringList demoLog =
        LogLines::messages(root.path() + QStringLiteral("/demo/Trelvanik.LOG"));
    ASSERT_FALSE(demoLog.isEmpty()) << output.toStdString();
    EXPECT_EQ(demoLog.first(), QStringLiteral("起動"));
    EXPECT_TRUE(demoLog.contains(QStringLiteral("検索開始")));
    // filter() looks for the text inside each message, while contains() on the list needs a whole
    // message to match; the backup line may carry more than these words.
    EXPECT_FALSE(demoLog.filter(QStringLiteral("バックアップ開始")).isEmpty())
        << demoLog.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(demoLog.last(), QStringLiteral("終了"));
    EXPECT_TRUE(
        QFile::exists(root.path() + QStringLiteral("/run-output/4-list-after-exchange.png")));
}

TEST(RunScript, TheWalkthroughRefusesADemoThatNamesAnotherInstallation)
{
    DecoyInstallation decoy;
    const QByteArray decoyReg = qgetenv("TRELVANIK_HKLM");
    // This path is spliced into the second maker's printf format. There "\\\\" in the C++ source
    // reaches the shell as two backslashes and printf writes one, so the finished file holds
    // ordinary registry key paths.
    const QByteArray decoyDir = decoy.pos.installDir().toUtf8();
    // A demo maker gone wrong: it hands back the machine's registry file, or writes one in
    // demo/ that names the machine's installation.
    const QByteArray makers[] = {
        "echo '" + decoyReg + "'\n",
        "mkdir -p \"$1\"\nprintf 'REGEDIT4\\r\\n\\r\\n[HKEY_LOCAL_MACHINE\\\\SOFTWARE\\\\VELMORA"
        "\\\\VORDA]\\r\\n\"INSTALLDIR\"=\"" +
            decoyDir +
            "\"\\r\\n' > \"$1/hklm.reg\"\n"
            "echo \"$1/hklm.reg\"\n",
    };
    for (const QByteArray& maker : makers) {
        SCOPED_TRACE(maker.toStdString());
        ScriptRoot root;
        // linkBuild is not called in this test: through that link the fake maker would be written
        // into the project's real build. Writing it first also creates the build folder that the
        // program's link needs.
        root.writeScript(QStringLiteral("build/tools/trelvanik-demo"), maker);
        // The program itself, were it ever started, would run on the decoy.
        QFile::link(QStringLiteral(TRELVANIK_PROGRAM),
                    root.path() + QStringLiteral("/build/trelvanik"));
        QString output;
        // Exit code 1 is the script's own refusal; a script that could not start, crashed or ran
        // too long would give -1 and fail here.
        EXPECT_EQ(root.run(QStringLiteral("walkthrough"), withoutDisplay(), 60000, &output), 1)
            << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("nothing was walked"))) << output.toStdString();
        EXPECT_EQ(snapshot(decoy.pos.installDir()), decoy.before) << "the decoy was touched";
        EXPECT_FALSE(QFile::exists(root.path() + QStringLiteral("/run-output")));
    }
}

TEST(RunScript, WithADisplayOpensTheMachinesInstallationAndPressesNoKey)
{
    std::string missing;
    if (toolsMissing(&missing))
        GTEST_SKIP() << missing << " is not installed (scripts/setup installs it)";
    DecoyInstallation decoy;
    ScriptRoot root;
    root.linkBuild();
    VirtualDisplay screen;
    ASSERT_FALSE(screen.display().isEmpty()) << "the virtual display did not start";

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), screen.display());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QProcess script;
    script.setProcessEnvironment(environment);
    // Started through a QProcess of the test's own instead of root.run, which blocks until the
    // script ends: here the window has to be examined and closed while the script is still
    // running.
    script.start(root.path() + QStringLiteral("/scripts/run"), {});
    ASSERT_TRUE(script.waitForStarted(5000));

    const QString window = screen.waitForWindow(QStringLiteral("データ整合性チェック"));
    EXPECT_FALSE(window.isEmpty()) << "the main window never showed";
    // Left alone for a while, the program waits for the user.
    QTest::qWait(1500);
    EXPECT_EQ(script.state(), QProcess::Running);
    // A start line and nothing else shows that the script pressed no key: a search or an exit
    // would have added its own line.
    EXPECT_EQ(LogLines::messages(decoy.pos.logPath()), QStringList{QStringLiteral("起動")});
    EXPECT_FALSE(QFile::exists(root.path() + QStringLiteral("/demo")));

    // The test now plays the user and closes the program with F1, and the script is expected to
    // end along with it.
    if (!window.isEmpty()) {
        screen.xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
        screen.xdotool({QStringLiteral("key"), QStringLiteral("F1")});
    }
    if (!script.waitForFinished(10000)) {
        script.kill();
        script.waitForFinished(5000);
        FAIL() << "the program did not end";
    }
    EXPECT_EQ(script.exitCode(), 0);
    // Besides its log, the installation is as it was.
    std::map<std::string, std::string> after = snapshot(decoy.pos.installDir());
    // The snapshot in the decoy was taken before any start, so it has no log. Dropping that one
    // entry lets the rest be compared exactly.
    after.erase("Trelvanik.LOG");
    EXPECT_EQ(after, decoy.before);
}
