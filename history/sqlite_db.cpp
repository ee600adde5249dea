/*
 * Wraps SQLite's C API in two owning types: SqliteDb holds one connection handle and
 * SqliteStatement one prepared statement. Each releases its handle in its destructor and passes it
 * on a move, which leaves the source null. A statement is prepared against a SqliteDb and must be
 * destroyed or reassigned before that connection closes. Nothing throws: methods return SQLite's
 * result codes, or an empty optional for the one-value queries.
 */
#include "history/sqlite_db.h"

#include <utility>

#include <sqlite3.h>

namespace kelvara {

SqliteDb::~SqliteDb()
{
    close();
}

SqliteDb::SqliteDb(SqliteDb&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

SqliteDb& SqliteDb::operator=(SqliteDb&& other) noexcept
{
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

int SqliteDb::open(const std::string& path, bool create)
{
    close();
    // NOMUTEX means SQLite does not serialize this connection internally, so only one thread at a
    // time may use it and its statements.
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
    const int result = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (result != SQLITE_OK) {
        // The handle exists (for its message) even when the open failed.
        sqlite3_close(db_);
        db_ = nullptr;
        return result;
    }
    // Result codes stay primary, so callers' comparisons against codes such as SQLITE_CORRUPT or
    // SQLITE_NOTADB match.
    sqlite3_extended_result_codes(db_, 0);
    return SQLITE_OK;
}

void SqliteDb::close()
{
    if (db_ != nullptr) {
        // Every statement is finalized by its owner first: close_v2 would
        // otherwise leave the connection a zombie until they are.
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

int SqliteDb::exec(const char* sql)
{
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
}

std::optional<std::int64_t> SqliteDb::integer(const char* sql)
{
    SqliteStatement statement;
    // Empty when the query fails to prepare or yields no row; only the first column of the first
    // row is read.
    if (statement.prepare(*this, sql) != SQLITE_OK || statement.step() != SQLITE_ROW)
        return std::nullopt;
    return statement.column_integer(0);
}

std::optional<std::string> SqliteDb::text(const char* sql)
{
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK)
        return std::nullopt;
    std::optional<std::string> value;
    if (sqlite3_step(stmt) == SQLITE_ROW) {
        const unsigned char* words = sqlite3_column_text(stmt, 0);
        // A NULL value comes back as an empty string, not an empty optional; the text is copied
        // before finalize frees it.
        value = words != nullptr ? std::string(reinterpret_cast<const char*>(words)) : std::string();
    }
    sqlite3_finalize(stmt);
    return value;
}

std::int64_t SqliteDb::last_row() const
{
    return sqlite3_last_insert_rowid(db_);
}

void SqliteDb::set_busy_wait(int ms)
{
    sqlite3_busy_timeout(db_, ms);
}

std::string SqliteDb::message() const
{
    return db_ != nullptr ? sqlite3_errmsg(db_) : "no database open";
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(stmt_);
}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept
{
    if (this != &other) {
        sqlite3_finalize(stmt_);
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

int SqliteStatement::prepare(SqliteDb& db, const char* sql)
{
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    // PERSISTENT suits statements that are kept and rerun many times, with reset between runs.
    return sqlite3_prepare_v3(db.handle(), sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
}

void SqliteStatement::bind(int index, std::int64_t value)
{
    sqlite3_bind_int64(stmt_, index, value);
}

void SqliteStatement::bind(int index, const std::string& value)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary string may be bound.
    sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
}

void SqliteStatement::bind_null(int index)
{
    sqlite3_bind_null(stmt_, index);
}

int SqliteStatement::step()
{
    return sqlite3_step(stmt_);
}

void SqliteStatement::reset()
{
    sqlite3_reset(stmt_);
    // Bindings are cleared too, so every run must bind each parameter again, or that parameter
    // goes in as NULL.
    sqlite3_clear_bindings(stmt_);
}

std::int64_t SqliteStatement::column_integer(int index) const
{
    return sqlite3_column_int64(stmt_, index);
}

double SqliteStatement::column_real(int index) const
{
    return sqlite3_column_double(stmt_, index);
}

bool SqliteStatement::column_is_null(int index) const
{
    return sqlite3_column_type(stmt_, index) == SQLITE_NULL;
}

}  // namespace kelvara
