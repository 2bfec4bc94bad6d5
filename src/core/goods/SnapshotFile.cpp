// A new SQLite file filled row by row, complete or absent.
#include "SnapshotFile.h"

#include "goods/SqlNames.h"
#include "platform/AppError.h"
#include "platform/DurableFiles.h"
#include "platform/RegularFile.h"
#include "platform/SharedRights.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The fewest values any build of SQLite takes in one statement.
constexpr int kMostBoundValues = 999;
// More rows in one statement save little more.
constexpr int kMostRowsPerInsert = 64;

} // namespace

// The rows per INSERT follow from the column count: 10 columns would allow 99 rows and are capped
// at 64, 20 columns give 49 rows with 980 values, and beyond 999 columns the quotient 0 is raised
// to 1. The inner qMax keeps an empty column list from dividing by zero.
SnapshotFile::SnapshotFile(const QString& path, const QString& table, const QList<Column>& columns)
    : m_path(path), m_partialPath(path + QStringLiteral(".partial")), m_table(table),
      m_columns(int(columns.size())),
      m_rowsPerInsert(qBound(1, kMostBoundValues / qMax(1, m_columns), kMostRowsPerInsert))
{
    QFile::remove(m_partialPath); // left by a run that died midway
    const Sqlite::Error error = m_db.open(m_partialPath, Sqlite::Connection::Mode::Create, 0);
    if (error.isError())
        raise(error.message);
    shareWithGroup();

    QStringList definitions;
    // Only the name is quoted. The type goes into the statement as given, so the caller must pass
    // valid SQL.
    for (const Column& column : columns)
        definitions.append(SqlNames::quoted(column.first) + QLatin1Char(' ') + column.second);
    // The file is synced once, whole, before it takes its name: no journal is needed.
    execute("PRAGMA journal_mode = OFF");
    execute("PRAGMA synchronous = OFF");
    execute(QStringLiteral("CREATE TABLE %1 (%2)")
                .arg(SqlNames::quoted(table), definitions.join(u", "))
                .toUtf8());
    // One transaction spans all rows until the COMMIT in finish(). With the journal off it cannot
    // be rolled back, so a failed run is undone by removing the file.
    execute("BEGIN");
    m_insert = prepareInsert(m_rowsPerInsert);
    // From here on the last m_columns entries of m_held are the row being filled; valueOf() and
    // finish() rely on it.
    m_held.resize(size_t(m_columns));
}

// The engine made the file as the umask says: it takes the rights its folder gives the shop's
// group.
void SnapshotFile::shareWithGroup() const
{
    // O_NOFOLLOW makes the open fail on a symbolic link, so the rights of the file it points to
    // are not changed.
    const int fd =
        ::open(QFile::encodeName(m_partialPath).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        raise(RegularFile::osReason(errno), Error::Kind::FileSystem);
    const Result<void> given =
        SharedRights::giveIn(fd, QFileInfo(m_partialPath).absolutePath(), m_partialPath, 0666);
    ::close(fd);
    // The descriptor is closed before this check, so a refusal does not leave it open.
    if (!given)
        raise(given.error().detail, Error::Kind::FileSystem);
}

// For 2 columns and 3 rows the values read (?,?),(?,?),(?,?). SQLite numbers the marks from 1, row
// by row, which is the order m_held keeps.
Sqlite::Statement SnapshotFile::prepareInsert(int rows)
{
    QStringList marks(m_columns, QStringLiteral("?"));
    const QString row = QLatin1Char('(') + marks.join(u',') + QLatin1Char(')');
    QStringList values(rows, row);
    Sqlite::Statement insert;
    const Sqlite::Error prepared =
        insert.prepare(m_db,
                       QStringLiteral("INSERT INTO %1 VALUES %2")
                           .arg(SqlNames::quoted(m_table), values.join(u','))
                           .toUtf8(),
                       true);
    if (prepared.isError())
        raise(prepared.message);
    return insert;
}

// After a successful finish() the file is already closed and renamed, so only an unfinished one is
// removed. It is closed before it is removed.
SnapshotFile::~SnapshotFile()
{
    closeFile();
    if (!m_finished)
        QFile::remove(m_partialPath);
}

void SnapshotFile::closeFile()
{
    // The statement goes first, because SQLite does not fully close a connection that still has
    // statements.
    m_insert.finalize();
    m_db.close();
}

void SnapshotFile::raise(const QString& reason, Error::Kind kind) const
{
    // The message names the final path, not the temporary one; the bare reason travels along
    // separately.
    throw AppError(Error{
        kind, QStringLiteral("バックアップ %1 を書けません: %2").arg(m_path, reason), reason});
}

void SnapshotFile::execute(const QByteArray& sql)
{
    const Sqlite::Error error = m_db.execute(sql);
    if (error.isError())
        raise(error.message);
}

SnapshotFile::Value& SnapshotFile::valueOf(int column)
{
    Q_ASSERT(column >= 0 && column < m_columns);
    // With 3 columns and 6 held values the current row starts at 3, so column 1 is entry 4. The
    // reference holds only until m_held changes its size.
    return m_held[m_held.size() - size_t(m_columns) + size_t(column)];
}

void SnapshotFile::setNull(int column)
{
    valueOf(column) = Value{};
}

void SnapshotFile::setInteger(int column, qint64 value)
{
    valueOf(column) = Value{Value::Kind::Integer, value};
}

void SnapshotFile::setReal(int column, double value)
{
    valueOf(column) = Value{Value::Kind::Real, 0, value};
}

void SnapshotFile::setBytes(int column, Value::Kind kind, QByteArrayView bytes)
{
    // The bytes are noted by offset, not by pointer, because m_bytes may move as it grows. "ab"
    // and then "cde" get offsets 0 and 2. The offset must be taken before the append.
    valueOf(column) = Value{kind, 0, 0, m_bytes.size(), bytes.size()};
    m_bytes.append(bytes);
}

void SnapshotFile::setText(int column, QByteArrayView utf8)
{
    setBytes(column, Value::Kind::Text, utf8);
}

void SnapshotFile::setBlob(int column, QByteArrayView bytes)
{
    setBytes(column, Value::Kind::Blob, bytes);
}

// Completes the current row and begins the next. A row whose values are set without this call
// afterwards is never written.
void SnapshotFile::storeRow()
{
    // At 64 rows per INSERT the 64th call sends the set and leaves m_held empty; the resize then
    // adds the one new row.
    if (m_held.size() == size_t(m_rowsPerInsert) * size_t(m_columns))
        insertHeld(m_insert, m_rowsPerInsert);
    m_held.resize(m_held.size() + size_t(m_columns)); // the next row, NULL throughout
}

void SnapshotFile::insertHeld(Sqlite::Statement& insert, int rows)
{
    for (int i = 0; i < rows * m_columns; ++i) {
        const Value& value = m_held[size_t(i)];
        // This view points into m_bytes, which must stay unchanged until the step has run. For
        // numbers and NULL it is empty and unused.
        const QByteArrayView bytes(m_bytes.constData() + value.offset, value.size);
        switch (value.kind) {
        case Value::Kind::Null:
            insert.bindNull(i + 1);
            break;
        case Value::Kind::Integer:
            insert.bindInteger(i + 1, value.integer);
            break;
        case Value::Kind::Real:
            insert.bindReal(i + 1, value.real);
            break;
        case Value::Kind::Text:
            insert.bindText(i + 1, bytes);
            break;
        case Value::Kind::Blob:
            insert.bindBlob(i + 1, bytes);
            break;
        }
    }
    // A bind that failed fails the step.
    const Sqlite::Statement::Step step = insert.step();
    // The error is taken before reset(), while it still belongs to the step. The reset readies the
    // statement for its next set of rows.
    const Sqlite::Error error = insert.error();
    insert.reset();
    if (step != Sqlite::Statement::Step::Done)
        raise(error.message);
    // From finish() the row begun last stays behind; from storeRow() nothing does. The bytes of
    // all rows are dropped together, so the row left over must not need its own.
    m_held.erase(m_held.begin(), m_held.begin() + qsizetype(rows) * m_columns);
    m_bytes.truncate(0); // keeps its memory for the next rows
}

void SnapshotFile::finish()
{
    // The rows stored since the last full statement, all but the one begun after them.
    const int held = int(m_held.size() / size_t(m_columns)) - 1;
    // After 100 rows at 64 per INSERT, 36 and the begun one are held, so 36 are written here.
    // Without any rows the table stays empty.
    if (held > 0) {
        // m_insert takes a fixed number of rows, so the rest needs its own statement. It ends with
        // this block, before the connection is closed.
        Sqlite::Statement insert = prepareInsert(held);
        insertHeld(insert, held);
    }
    execute("COMMIT");
    closeFile();
    // The content must be on disk before the rename, or a power cut could leave the final name on
    // an incomplete file.
    if (const Result<void> synced = DurableFiles::sync(m_partialPath); !synced)
        raise(QStringLiteral("ディスクに書き込めません: ") + synced.error().text(),
              Error::Kind::FileSystem);
    // The new name itself must survive a power cut.
    if (const Result<void> renamed = DurableFiles::rename(m_partialPath, m_path); !renamed)
        raise(QStringLiteral("名前を変えられません: ") + renamed.error().text(),
              Error::Kind::FileSystem);
    // Set only after the rename, so that an earlier failure lets the destructor remove the
    // temporary file. No row can be stored after this, as the connection is closed.
    m_finished = true;
}
