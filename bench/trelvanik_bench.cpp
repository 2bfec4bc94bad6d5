// trelvanik_bench: times the program's own search, exchange and start-up (one operation a
// process, so that the peak memory is the operation's), and measures other commands alike.
#include "app/ProgramWindows.h"
#include "app/mainfrm.h"
#include "goods/GoodsAlias.h"
#include "goods/GoodsMaster.h"
#include "job/CorrectionSearch.h"
#include "platform/AppError.h"
#include "review/ResultGridModel.h"
#include "review/listfrm.h"
#include "widgets/Dialogs.h"
#include "widgets/HandlerGuard.h"

#include <QApplication>
#include <QEvent>
#include <QPushButton>
#include <QTableView>
#include <QTextStream>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

const QString kQuestion = QStringLiteral("入れ替え対象データのみを入れ替えますがよろしいですか？");
const QString kDone = QStringLiteral("入れ替え終了しました");
const char* const kSpawnVariable = "TRELVANIK_BENCH_SPAWN_NS";

using SteadyClock = std::chrono::steady_clock;

double msSince(SteadyClock::time_point start)
{
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

double cpuMs(const rusage& usage)
{
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

double selfCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return cpuMs(usage);
}

long selfPeakKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

qint64 bootTimeNs()
{
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The process's start, in ns of the boot clock, from /proc (kept in clock ticks: 10 ms steps).
qint64 processStartNs()
{
    std::ifstream stat("/proc/self/stat");
    std::string line;
    std::getline(stat, line);
    // Fields after the command name, which may hold blanks: field 22 is the start time.
    std::string rest = line.substr(line.rfind(')') + 2);
    std::vector<std::string> fields;
    for (size_t from = 0; from < rest.size();) {
        const size_t blank = rest.find(' ', from);
        fields.push_back(rest.substr(from, blank - from));
        from = blank == std::string::npos ? rest.size() : blank + 1;
    }
    const double ticks = std::stod(fields.at(22 - 3));
    return qint64(ticks * 1e9 / double(sysconf(_SC_CLK_TCK)));
}

// Fires `then` once, at the first event of `type` that `watched` receives.
class FirstEvent : public QObject
{
public:
    FirstEvent(QObject* watched, QEvent::Type type, std::function<void()> then)
        : QObject(watched), m_type(type), m_then(std::move(then))
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == m_type && m_then) {
            const std::function<void()> then = std::move(m_then);
            m_then = nullptr;
            watched->removeEventFilter(this);
            then();
        }
        return false;
    }

private:
    QEvent::Type m_type;
    std::function<void()> m_then;
};

// Answers the boxes as a user running the whole job would: Yes to the exchange's question, OK
// to its end. Any other box is a fault of the run.
class Answers
{
public:
    Answers()
    {
        Dialogs::setHandler([this](const DialogRequest& request) {
            if (request.yesNo && request.text == kQuestion)
                return DialogAnswer::Yes;
            if (!request.yesNo && request.text == kDone)
                return DialogAnswer::Ok;
            unexpected.append(request.text);
            return request.yesNo ? DialogAnswer::No : DialogAnswer::Ok;
        });
    }
    ~Answers() { Dialogs::setHandler(nullptr); }

    QStringList unexpected;
};

// The program's two windows, made as the entry point makes them.
class Windows
{
public:
    Windows()
    {
        if (!m_windows.start())
            throw AppError(QStringLiteral("the start was refused by the date gate"));
    }

private:
    ProgramWindows m_windows;
};

QTextStream& out()
{
    static QTextStream stream(stdout);
    return stream;
}

int fail(const QString& message)
{
    QTextStream(stderr) << "trelvanik_bench: " << message << "\n";
    return 1;
}

void useInstallation(const char* regFile)
{
    setenv("TRELVANIK_HKLM", regFile, 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

// Runs the search from the main window's F10 (`beforeF10` just before it) and calls
// `onListReady` once the list window has drawn its grid; the search's modal loop ends when
// `onListReady` closes the list.
void searchThen(const std::function<void()>& onListReady,
                const std::function<void()>& beforeF10 = nullptr)
{
    new FirstEvent(frmList->stg()->viewport(), QEvent::Paint,
                   [onListReady] { QTimer::singleShot(0, frmList, onListReady); });
    Durmamain->show();
    QTimer::singleShot(0, Durmamain, [beforeF10] {
        if (beforeF10)
            beforeF10();
        Durmamain->btnF10->click(); // the main window's F10: count, walk, fill, show the list
        QCoreApplication::quit();
    });
    QApplication::exec();
}

// Goods of the searched range whose prices are still the wrong way round, read through the
// alias (the embedded file or a server alike).
qint64 targetsLeft(const Installation& installation)
{
    try {
        auto goods = goodsMasterFor(installation);
        goods->open();
        qint64 left = 0;
        for (auto walk = goods->walkFrom(CorrectionSearch::kFirstCode); !walk->atEnd();
             walk->next())
            left += walk->current().price10 < walk->current().price9 ? 1 : 0;
        return left;
    } catch (const AppError& error) {
        fail(error.message());
        return -1;
    }
}

struct SearchFigures
{
    bool listShown = false;
    double ms = 0;
    double cpuMs = 0;
    int visited = 0;
    int targets = 0;
};

int runSearch()
{
    Answers answers;
    Windows windows;
    SearchFigures figures;
    SteadyClock::time_point start;
    double cpuStart = 0;
    searchThen(
        [&] {
            figures.ms = msSince(start);
            figures.cpuMs = selfCpuMs() - cpuStart;
            figures.listShown = true;
            figures.visited = frmList->stgModel()->gridRowCount() - 1;
            figures.targets = Durmamain->targetCount();
            frmList->done(0);
        },
        [&] {
            start = SteadyClock::now();
            cpuStart = selfCpuMs();
        });
    if (!answers.unexpected.isEmpty())
        return fail(QStringLiteral("unexpected box: ") + answers.unexpected.join(" / "));
    if (!figures.listShown)
        return fail(QStringLiteral("the list window was never shown"));
    out() << "search_ms=" << qRound64(figures.ms) << " cpu_ms=" << qRound64(figures.cpuMs)
          << " peak_kb=" << selfPeakKb() << " visited=" << figures.visited
          << " targets=" << figures.targets << Qt::endl;
    return 0;
}

int runExchange()
{
    Answers answers;
    Windows windows;
    double ms = -1;
    double cpu = 0;
    int targets = 0;
    searchThen([&] {
        targets = Durmamain->targetCount();
        const SteadyClock::time_point start = SteadyClock::now();
        const double cpuStart = selfCpuMs();
        frmList->btnF10()->click(); // the list window's F10: question, backup, exchange, end
        ms = msSince(start);
        cpu = selfCpuMs() - cpuStart;
        frmList->done(0);
    });
    const Installation installation = Durmamain->run().installation();
    const bool done = !frmList->btnF10()->isEnabled();
    if (!answers.unexpected.isEmpty())
        return fail(QStringLiteral("unexpected box: ") + answers.unexpected.join(" / "));
    if (ms < 0)
        return fail(QStringLiteral("the list window was never shown"));
    if (!done)
        return fail(QStringLiteral("the exchange did not finish"));
    const long peak = selfPeakKb();
    const qint64 left = targetsLeft(installation);
    out() << "exchange_ms=" << qRound64(ms) << " cpu_ms=" << qRound64(cpu) << " peak_kb=" << peak
          << " targets=" << targets << " exchanged=" << (targets - left) << " left=" << left
          << Qt::endl;
    return left == 0 ? 0 : fail(QStringLiteral("targets left unexchanged: %1").arg(left));
}

// From the process's start to the main window's first paint, the window as the entry point
// shows it (the hidden list window made first).
int runStartup(qint64 processStart)
{
    Answers answers;
    Windows windows;
    qint64 shownAt = 0;
    new FirstEvent(Durmamain, QEvent::Paint, [&] {
        shownAt = bootTimeNs();
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    });
    Durmamain->show();
    QApplication::exec();
    if (!answers.unexpected.isEmpty())
        return fail(QStringLiteral("unexpected box: ") + answers.unexpected.join(" / "));
    if (shownAt == 0)
        return fail(QStringLiteral("the main window was never drawn"));
    const char* spawned = getenv(kSpawnVariable);
    const qint64 from = spawned ? QByteArray(spawned).toLongLong() : processStart;
    out() << "startup_ms=" << qRound64((shownAt - from) / 1e6)
          << " startup_proc_ms=" << qRound64((shownAt - processStart) / 1e6)
          << " peak_kb=" << selfPeakKb() << Qt::endl;
    return 0;
}

// Parts of the search, to tell where its time goes: the walk alone (the search's own classes
// on the goods master, no window and no events between goods) ...
int runWalk()
{
    Windows windows; // the start-up settles the data folder
    auto goods = goodsMasterFor(Durmamain->run().installation());
    SearchState state;
    CorrectionSearch walk(*goods, 0, state);
    const SteadyClock::time_point start = SteadyClock::now();
    const double cpuStart = selfCpuMs();
    walk.run();
    out() << "walk_ms=" << qRound64(msSince(start))
          << " cpu_ms=" << qRound64(selfCpuMs() - cpuStart) << " peak_kb=" << selfPeakKb()
          << " visited=" << walk.visitedCount() << " targets=" << state.targetCount << Qt::endl;
    return 0;
}

// ... and what handling the pending events once costs, with both windows shown.
int runEvents(int calls)
{
    Windows windows;
    Durmamain->show();
    frmList->show();
    for (int i = 0; i < 100; ++i)
        QCoreApplication::processEvents(); // both windows drawn
    const SteadyClock::time_point start = SteadyClock::now();
    const double cpuStart = selfCpuMs();
    for (int i = 0; i < calls; ++i)
        QCoreApplication::processEvents();
    const double ms = msSince(start);
    out() << "events_ms=" << qRound64(ms) << " cpu_ms=" << qRound64(selfCpuMs() - cpuStart)
          << " ns_per_call=" << qRound64(ms * 1e6 / qMax(calls, 1)) << Qt::endl;
    frmList->allowClose();
    return 0;
}

int runQtCommand(int argc, char** argv, const std::function<int()>& command)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Trelvanik"));
    try {
        return command();
    } catch (const AppError& error) {
        return fail(error.message());
    }
}

// `measure [--stdin FILE] [--stdout FILE] -- COMMAND...`: wall time, CPU time and peak
// memory of another command, taken as for trelvanik's own operations.
int runMeasure(int argc, char** argv)
{
    const char* input = nullptr;
    const char* output = nullptr;
    int first = 2;
    for (; first < argc && std::strcmp(argv[first], "--") != 0; first += 2) {
        if (first + 1 >= argc)
            return fail(QStringLiteral("measure: %1 needs a file").arg(argv[first]));
        if (std::strcmp(argv[first], "--stdin") == 0)
            input = argv[first + 1];
        else if (std::strcmp(argv[first], "--stdout") == 0)
            output = argv[first + 1];
        else
            return fail(QStringLiteral("measure: unknown option %1").arg(argv[first]));
    }
    if (first + 1 >= argc)
        return fail(QStringLiteral("measure: no command"));

    const SteadyClock::time_point start = SteadyClock::now();
    const pid_t child = fork();
    if (child == 0) {
        setenv(kSpawnVariable, std::to_string(bootTimeNs()).c_str(), 1);
        if (input)
            dup2(open(input, O_RDONLY), 0);
        if (output)
            dup2(open(output, O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
        execvp(argv[first + 1], argv + first + 1);
        std::perror(argv[first + 1]);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const double ms = msSince(start);
    std::printf("wall_ms=%lld cpu_ms=%lld peak_kb=%ld\n", qRound64(ms), qRound64(cpuMs(usage)),
                usage.ru_maxrss);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// The floor of an exchange that changes each goods by its own guarded statement: every target
// of the master (in code order, as the list has them, or in storage order: rowid order, the
// table's own pages one after the other) stored by the program's statement, prepared once, all
// in one transaction: no groups, no log, no backup, no grid. `atRowid`: in storage order, the
// statement finds each record at its rowid (the code still compared), as the program's does
// after its walk in that order; without, by its code through the primary index.
int runUpdateEach(const char* path, bool inStorageOrder, bool atRowid = false)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        return std::fprintf(stderr, "trelvanik_bench: %s\n", sqlite3_errmsg(db)), 1;
    struct Target
    {
        std::string code;
        int price10;
        int price9;
        sqlite3_int64 rowid;
    };
    std::vector<Target> targets;
    sqlite3_stmt* read = nullptr;
    sqlite3_prepare_v2(db,
                       inStorageOrder
                           ? "SELECT \"商品コード\", \"金額１０\", \"金額９\", rowid FROM GOODSMST "
                             "NOT INDEXED WHERE \"商品コード\" >= '100000000000' COLLATE BINARY "
                             "AND \"金額１０\" < \"金額９\" ORDER BY rowid"
                           : "SELECT \"商品コード\", \"金額１０\", \"金額９\", 0 FROM GOODSMST "
                             "WHERE \"商品コード\" >= '100000000000' COLLATE BINARY "
                             "AND \"金額１０\" < \"金額９\" ORDER BY \"商品コード\" COLLATE BINARY",
                       -1, &read, nullptr);
    while (sqlite3_step(read) == SQLITE_ROW)
        targets.push_back({reinterpret_cast<const char*>(sqlite3_column_text(read, 0)),
                           sqlite3_column_int(read, 1), sqlite3_column_int(read, 2),
                           sqlite3_column_int64(read, 3)});
    sqlite3_finalize(read);

    const auto start = SteadyClock::now();
    const double cpuStart = selfCpuMs();
    sqlite3_stmt* update = nullptr;
    const std::string statement =
        std::string("UPDATE GOODSMST SET \"金額１０\" = ?1, \"金額９\" = ?2 "
                    "WHERE \"商品コード\" = CAST(?3 AS TEXT) COLLATE BINARY AND "
                    "((IFNULL(\"金額１０\", 0) = ?2 AND IFNULL(\"金額９\", 0) = ?1) OR "
                    "(IFNULL(\"金額１０\", 0) = ?1 AND IFNULL(\"金額９\", 0) = ?2))") +
        (atRowid ? " AND rowid = ?4" : "");
    sqlite3_prepare_v2(db, statement.c_str(), -1, &update, nullptr);
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    long changed = 0;
    for (const Target& target : targets) {
        sqlite3_bind_int(update, 1, target.price9);
        sqlite3_bind_int(update, 2, target.price10);
        sqlite3_bind_text(update, 3, target.code.c_str(), int(target.code.size()), SQLITE_STATIC);
        if (atRowid)
            sqlite3_bind_int64(update, 4, target.rowid);
        if (sqlite3_step(update) == SQLITE_DONE)
            changed += sqlite3_changes(db);
        sqlite3_reset(update);
    }
    const int committed = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(update);
    sqlite3_close(db);
    std::printf("wall_ms=%lld cpu_ms=%lld targets=%zu changed=%ld\n", qRound64(msSince(start)),
                qRound64(selfCpuMs() - cpuStart), targets.size(), changed);
    return committed == SQLITE_OK && changed == long(targets.size()) ? 0 : 1;
}

// --- A line of some distance, on loopback ----------------------------------------------------

// A connection to the server: a TCP port on `host`, or libpq's socket in the folder `host`.
int connectServer(const std::string& host, int port)
{
    if (!host.empty() && host[0] == '/') {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s/.s.PGSQL.%d", host.c_str(),
                      port);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, host == "localhost" || host.empty() ? "127.0.0.1" : host.c_str(),
              &address.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// Moves what `from` sends to `to`, each piece `delay` after it came: one direction of a line
// whose length is the delay (no bandwidth limit).
void pumpDelayed(int from, int to, std::chrono::milliseconds delay)
{
    struct Piece
    {
        SteadyClock::time_point due;
        std::string bytes;
    };
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<Piece> pieces;
    bool ended = false;
    std::thread writer([&] {
        for (;;) {
            std::unique_lock<std::mutex> lock(mutex);
            arrived.wait(lock, [&] { return ended || !pieces.empty(); });
            if (pieces.empty())
                break;
            Piece piece = std::move(pieces.front());
            pieces.pop_front();
            lock.unlock();
            std::this_thread::sleep_until(piece.due);
            for (size_t sent = 0; sent < piece.bytes.size();) {
                const ssize_t n = write(to, piece.bytes.data() + sent, piece.bytes.size() - sent);
                if (n <= 0)
                    return;
                sent += size_t(n);
            }
        }
        shutdown(to, SHUT_WR);
    });
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(from, buffer, sizeof buffer);
        if (n <= 0)
            break;
        const std::lock_guard<std::mutex> lock(mutex);
        pieces.push_back({SteadyClock::now() + delay, std::string(buffer, size_t(n))});
        arrived.notify_one();
    }
    {
        const std::lock_guard<std::mutex> lock(mutex);
        ended = true;
        arrived.notify_one();
    }
    writer.join();
}

// `delay-proxy HOST PORT DELAY_MS`: listens on a loopback port (printed on its own line, then
// stdout is closed) and carries every connection to the server at HOST:PORT (a folder: its
// socket), each direction DELAY_MS late, until killed.
int runDelayProxy(const char* host, int port, int delayMs)
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 64) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return std::perror("delay-proxy"), 1;
    std::printf("%d\n", ntohs(address.sin_port));
    std::fflush(stdout);
    std::fclose(stdout);
    const std::chrono::milliseconds delay(delayMs);
    for (;;) {
        const int client = accept(listener, nullptr, nullptr);
        if (client < 0)
            continue;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::thread([client, host = std::string(host), port, delay] {
            const int server = connectServer(host, port);
            if (server < 0) {
                close(client);
                return;
            }
            std::thread back([&] { pumpDelayed(server, client, delay); });
            pumpDelayed(client, server, delay);
            back.join();
            close(server);
            close(client);
        }).detach();
    }
}

int usage()
{
    std::fputs(
        "usage: trelvanik_bench search|exchange|startup|walk REGFILE\n"
        "       trelvanik_bench events REGFILE CALLS\n"
        "       trelvanik_bench update-each GOODSMST.DB [storage-order|storage-order-rowid]\n"
        "       trelvanik_bench measure [--stdin FILE] [--stdout FILE] -- COMMAND...\n"
        "       trelvanik_bench delay-proxy HOST PORT DELAY_MS\n",
        stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    const qint64 processStart = processStartNs();
    if (argc >= 2 && std::strcmp(argv[1], "measure") == 0)
        return runMeasure(argc, argv);
    if (argc == 5 && std::strcmp(argv[1], "delay-proxy") == 0)
        return runDelayProxy(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (argc == 3 && std::strcmp(argv[1], "update-each") == 0)
        return runUpdateEach(argv[2], false);
    if (argc == 4 && std::strcmp(argv[1], "update-each") == 0 &&
        std::strcmp(argv[3], "storage-order") == 0)
        return runUpdateEach(argv[2], true);
    if (argc == 4 && std::strcmp(argv[1], "update-each") == 0 &&
        std::strcmp(argv[3], "storage-order-rowid") == 0)
        return runUpdateEach(argv[2], true, true);
    if (argc == 4 && std::strcmp(argv[1], "events") == 0) {
        useInstallation(argv[2]);
        const int calls = std::atoi(argv[3]);
        return runQtCommand(argc, argv, [calls] { return runEvents(calls); });
    }
    if (argc != 3)
        return usage();
    const std::string command = argv[1];
    useInstallation(argv[2]);
    if (command == "walk")
        return runQtCommand(argc, argv, runWalk);
    if (command == "search")
        return runQtCommand(argc, argv, runSearch);
    if (command == "exchange")
        return runQtCommand(argc, argv, runExchange);
    if (command == "startup")
        return runQtCommand(argc, argv, [processStart] { return runStartup(processStart); });
    return usage();
}
