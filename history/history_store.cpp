#include "history/history_store.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <sqlite3.h>
#include <sys/stat.h>

#include "history/history_schema.h"

namespace kelvara {

namespace {

bool exists(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Moves path, and the -wal and -shm files beside it, to target: a new
// history must not meet the old one's log. Empty, or what failed.
std::string move_aside(const std::string& path, const std::string& target)
{
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const std::string from = path + suffix;
        if (!exists(from))
            continue;
        if (std::rename(from.c_str(), (target + suffix).c_str()) != 0)
            return "cannot move " + from + " aside: " + std::strerror(errno);
    }
    return {};
}

// A name no file has yet: the stamp alone, else with .2, .3... after it (two
// broken files within a second).
std::string free_broken_name(const std::string& path, std::int64_t now_unix_s)
{
    const std::string base = broken_history_name(path, now_unix_s);
    std::string name = base;
    for (int n = 2; exists(name) && n < 100; ++n)
        name = base + '.' + std::to_string(n);
    return name;
}

// SQLite's words on one log line: control characters as spaces, at most
// 160 bytes.
std::string one_line(const std::string& words)
{
    std::string line = words.substr(0, 160);
    for (char& c : line) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    }
    return line;
}

// Codes that say the file itself is not a history, as opposed to one that
// cannot be reached now (locked, unreadable, a disk error).
bool says_broken(int result)
{
    return result == SQLITE_NOTADB || result == SQLITE_CORRUPT;
}

}  // namespace

std::string broken_history_name(const std::string& path, std::int64_t now_unix_s)
{
    const std::time_t seconds = static_cast<std::time_t>(now_unix_s);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char stamp[32] = {};
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    return path + ".broken-" + stamp;
}

// The file's state: SQLITE_OK for a history of this schema or an empty file
// (reason empty), SQLITE_NOTADB with reason for one to move aside, any other
// code for a file that cannot be judged now.
int HistoryStore::check(std::string& reason)
{
    SqliteStatement version;
    int result = version.prepare(db_, "PRAGMA user_version");
    if (result == SQLITE_OK)
        result = version.step();
    if (result != SQLITE_ROW) {
        if (says_broken(result))
            reason = "is not an SQLite database";
        return says_broken(result) ? SQLITE_NOTADB : result;
    }
    const std::int64_t user_version = version.column_integer(0);
    const std::optional<std::string> integrity = db_.text("PRAGMA integrity_check(1)");
    if (!integrity || *integrity != "ok") {
        reason = "fails its integrity check" + (integrity ? " (" + one_line(*integrity) + ")" : std::string());
        return SQLITE_NOTADB;
    }
    const std::optional<std::int64_t> objects = db_.integer("SELECT count(*) FROM sqlite_schema");
    if (!objects)
        return SQLITE_IOERR;
    if (user_version == 0 && *objects == 0)
        return SQLITE_OK;
    if (user_version != HISTORY_USER_VERSION) {
        reason = "holds user_version " + std::to_string(user_version) + ", not the history's " +
                 std::to_string(HISTORY_USER_VERSION);
        return SQLITE_NOTADB;
    }
    for (const char* table : HISTORY_TABLES) {
        SqliteStatement find;
        if (find.prepare(db_, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1") != SQLITE_OK)
            return SQLITE_IOERR;
        find.bind(1, std::string(table));
        if (find.step() != SQLITE_ROW) {
            reason = std::string("has no table ") + table;
            return SQLITE_NOTADB;
        }
    }
    return SQLITE_OK;
}

int HistoryStore::create_schema()
{
    if (db_.integer("SELECT count(*) FROM sqlite_schema").value_or(-1) != 0)
        return SQLITE_OK;
    // One transaction: a history killed while it is made is made again.
    const std::string sql = std::string("BEGIN IMMEDIATE;") + HISTORY_SCHEMA_SQL +
                            "PRAGMA user_version = " + std::to_string(HISTORY_USER_VERSION) + ";COMMIT;";
    const int result = db_.exec(sql.c_str());
    if (result != SQLITE_OK)
        db_.exec("ROLLBACK");
    return result;
}

HistoryOpening HistoryStore::open(const std::string& path, std::int64_t now_unix_s)
{
    HistoryOpening opening;
    close();
    for (int attempt = 0; attempt < 2; ++attempt) {
        int result = db_.open(path, true);
        if (result != SQLITE_OK) {
            opening.problem = path + ": " + sqlite3_errstr(result);
            return opening;
        }
        db_.set_busy_wait(BUSY_WAIT_MS);
        // The page reads the history as another user, with read access
        // only: SQLite lets such a reader into a WAL database only while its
        // -wal and -shm files exist, so they stay when kvrecord closes it
        // (the log emptied: journal_size_limit 0 below).
        int persist = 1;
        sqlite3_file_control(db_.handle(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
        std::string reason;
        result = check(reason);
        if (result == SQLITE_NOTADB && attempt == 0) {
            db_.close();
            opening.broken_reason = reason;
            opening.moved_to = free_broken_name(path, now_unix_s);
            const std::string failed = move_aside(path, opening.moved_to);
            if (!failed.empty()) {
                opening.problem = path;
                opening.problem.append(": ").append(reason).append("; ").append(failed);
                return opening;
            }
            continue;
        }
        // WAL: the page reads while kvrecord writes. NORMAL: a killed
        // process loses nothing committed; a power cut at most the last
        // cycles, never the file.
        // A cache of 512 KiB: a cycle touches a few dozen pages, and the
        // recorder's memory stays flat well before SQLite's 2 MiB default.
        if (result == SQLITE_OK)
            result = db_.exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA cache_size = -512; "
                              "PRAGMA journal_size_limit = 0");
        if (result == SQLITE_OK)
            result = create_schema();
        if (result == SQLITE_OK)
            result = prepare();
        if (result != SQLITE_OK) {
            opening.problem = path + ": " + (reason.empty() ? db_.message() : reason);
            close();
            return opening;
        }
        opening.opened = true;
        return opening;
    }
    opening.problem = path + ": the new history is not usable either";
    close();
    return opening;
}

void HistoryStore::close()
{
    insert_ = SqliteStatement();
    step_ = SqliteStatement();
    oldest_ = SqliteStatement();
    fold_ = SqliteStatement();
    delete_raw_ = SqliteStatement();
    drop_hourly_ = SqliteStatement();
    drop_steps_ = SqliteStatement();
    db_.close();
    has_last_ = false;
    dropped_before_ = 0;
}

int HistoryStore::write_meta(const HistoryMeta& meta)
{
    SqliteStatement put;
    int result = put.prepare(db_, "INSERT INTO meta (key, value) VALUES (?1, ?2) "
                                  "ON CONFLICT (key) DO UPDATE SET value = excluded.value");
    if (result != SQLITE_OK)
        return result;
    result = db_.exec("BEGIN IMMEDIATE");
    const std::pair<const char*, std::string> rows[] = {
        {"interval_s", std::to_string(meta.interval_s)},
        {"station_id", meta.station_id},
        {"station_name", meta.station_name},
    };
    for (const auto& [key, value] : rows) {
        if (result != SQLITE_OK)
            break;
        put.bind(1, std::string(key));
        put.bind(2, value);
        const int stepped = put.step();
        result = stepped == SQLITE_DONE ? SQLITE_OK : stepped;
        put.reset();
    }
    if (result == SQLITE_OK)
        result = db_.exec("COMMIT");
    if (result != SQLITE_OK)
        db_.exec("ROLLBACK");
    return result;
}

}  // namespace kelvara
