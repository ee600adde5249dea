#pragma once
// The history database as the page reads it: SQLite through small owners of
// the connection and its statements, opened read-only so that the web
// server's user can never change what the recorder wrote.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace kelvara {

// The schema's version that this reader knows.
inline constexpr int HISTORY_USER_VERSION = 1;

// How long a reader waits for a writer's lock (a checkpoint, recovery of
// the shared memory) before giving up on the request.
inline constexpr int HISTORY_BUSY_WAIT_MS = 2000;

class HistoryStatement;

class HistoryDatabase {
public:
    // Opens path read-only (never creating it), waiting at most
    // HISTORY_BUSY_WAIT_MS for locks. Nothing when the file is not there or
    // cannot be opened; problem then says why.
    static std::optional<HistoryDatabase> open_read_only(const std::string& path, std::string& problem);

    // Runs sql that returns no rows; false with problem on failure.
    bool execute(const char* sql, std::string& problem);
    // A prepared statement; an empty one (ok() false) on failure.
    HistoryStatement prepare(const char* sql);
    // PRAGMA user_version, -1 when it cannot be read.
    int user_version();
    std::string last_error() const;
    sqlite3* handle() const { return db_.get(); }

private:
    struct Close {
        void operator()(sqlite3* db) const;
    };
    std::unique_ptr<sqlite3, Close> db_;
};

class HistoryStatement {
public:
    explicit HistoryStatement(sqlite3_stmt* statement) : statement_(statement) {}
    bool ok() const { return statement_ != nullptr; }
    // Binds an integer to the parameter ?index (from 1).
    void bind(int index, std::int64_t value);
    // Steps to the next row: true while there is one.
    bool next();
    bool is_null(int column) const;
    std::int64_t integer(int column) const;
    double real(int column) const;
    std::string text(int column) const;

private:
    struct Finalize {
        void operator()(sqlite3_stmt* statement) const;
    };
    std::unique_ptr<sqlite3_stmt, Finalize> statement_;
};

}  // namespace kelvara
