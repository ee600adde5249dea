/*
 * Wraps SQLite's connection and statements in unique_ptr owners whose deleters close and finalize
 * them, so every early return releases them. open_read_only opens the file and sets the busy wait
 * and memory mapping; execute, prepare and user_version then work on that connection. A failed
 * prepare yields a statement holding null, which bind and next check, so a failed query reads as
 * no rows. The column getters pass the handle straight to SQLite and are meant only after next
 * returned true.
 */
#include "historyview/sqlite_handle.h"

#include <sqlite3.h>

namespace kelvara {

void HistoryDatabase::Close::operator()(sqlite3* db) const
{
    sqlite3_close_v2(db);
}

void HistoryStatement::Finalize::operator()(sqlite3_stmt* statement) const
{
    sqlite3_finalize(statement);
}

std::optional<HistoryDatabase> HistoryDatabase::open_read_only(const std::string& path, std::string& problem)
{
    sqlite3* raw = nullptr;
    // Read-only, not immutable: the recorder writes while pages are read, and
    // the write-ahead log's shared memory keeps each reader's view whole.
    const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    HistoryDatabase db;
    // Owned before the result is checked: SQLite can hand back a handle even when opening fails,
    // and it must still be closed.
    db.db_.reset(raw);
    if (opened != SQLITE_OK) {
        // The handle's message when there is one, otherwise the text for the bare result code.
        problem = raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(opened);
        return std::nullopt;
    }
    sqlite3_busy_timeout(raw, HISTORY_BUSY_WAIT_MS);
    // A year's chart reads thousands of pages: mapped, they are not copied.
    std::string ignored;
    // A failure here is ignored: reads work unmapped, only with more copying.
    db.execute("PRAGMA mmap_size = 268435456", ignored);
    return db;
}

bool HistoryDatabase::execute(const char* sql, std::string& problem)
{
    // No callback, so any rows the SQL returns are discarded.
    if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr) == SQLITE_OK)
        return true;
    problem = last_error();
    return false;
}

HistoryStatement HistoryDatabase::prepare(const char* sql)
{
    sqlite3_stmt* statement = nullptr;
    // A length of -1 reads sql up to its terminating zero.
    if (sqlite3_prepare_v2(db_.get(), sql, -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        statement = nullptr;
    }
    return HistoryStatement(statement);
}

int HistoryDatabase::user_version()
{
    HistoryStatement statement = prepare("PRAGMA user_version");
    if (!statement.ok() || !statement.next())
        return -1;
    return static_cast<int>(statement.integer(0));
}

std::string HistoryDatabase::last_error() const
{
    return db_ ? sqlite3_errmsg(db_.get()) : "no database";
}

void HistoryStatement::bind(int index, std::int64_t value)
{
    if (statement_)
        sqlite3_bind_int64(statement_.get(), index, value);
}

bool HistoryStatement::next()
{
    // An error stops the walk just as the end of the rows does, and an empty statement has no
    // rows.
    return statement_ && sqlite3_step(statement_.get()) == SQLITE_ROW;
}

bool HistoryStatement::is_null(int column) const
{
    return sqlite3_column_type(statement_.get(), column) == SQLITE_NULL;
}

std::int64_t HistoryStatement::integer(int column) const
{
    return sqlite3_column_int64(statement_.get(), column);
}

double HistoryStatement::real(int column) const
{
    return sqlite3_column_double(statement_.get(), column);
}

std::string HistoryStatement::text(int column) const
{
    const unsigned char* value = sqlite3_column_text(statement_.get(), column);
    // A NULL column reads as an empty string.
    return value != nullptr ? reinterpret_cast<const char*>(value) : "";
}

}  // namespace kelvara
