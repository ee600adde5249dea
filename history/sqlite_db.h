#pragma once
// A small RAII wrapper of Debian's libsqlite3: a connection and its prepared
// statements, each released once, errors as SQLite's result codes.

#include <cstdint>
#include <optional>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace kelvara {

class SqliteStatement;

class SqliteDb {
public:
    SqliteDb() = default;
    ~SqliteDb();
    SqliteDb(SqliteDb&& other) noexcept;
    SqliteDb& operator=(SqliteDb&& other) noexcept;
    SqliteDb(const SqliteDb&) = delete;
    SqliteDb& operator=(const SqliteDb&) = delete;

    // Opens (creating when create) the file at path. SQLite's result code;
    // on failure the connection is closed again.
    int open(const std::string& path, bool create);
    void close();
    bool is_open() const { return db_ != nullptr; }

    // Runs one or more statements without results. SQLite's result code.
    int exec(const char* sql);
    // The first column of the first row of sql, as an integer or text.
    std::optional<std::int64_t> integer(const char* sql);
    std::optional<std::string> text(const char* sql);

    // The rowid of the last row inserted through this connection.
    std::int64_t last_row() const;
    // Waits up to ms for another connection's lock before giving up.
    void set_busy_wait(int ms);

    // The last error's words, as SQLite gives them.
    std::string message() const;
    sqlite3* handle() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

class SqliteStatement {
public:
    SqliteStatement() = default;
    ~SqliteStatement();
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement& operator=(SqliteStatement&& other) noexcept;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // Prepares sql once, to run many times. SQLite's result code.
    int prepare(SqliteDb& db, const char* sql);
    bool is_ready() const { return stmt_ != nullptr; }

    // Parameters count from 1; bind_null binds SQL NULL.
    void bind(int index, std::int64_t value);
    void bind(int index, const std::string& value);
    void bind_null(int index);
    // One step: SQLITE_ROW, SQLITE_DONE or an error.
    int step();
    // Ready to run again, the bindings cleared.
    void reset();
    std::int64_t column_integer(int index) const;
    double column_real(int index) const;
    bool column_is_null(int index) const;

private:
    sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace kelvara
