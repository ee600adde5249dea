#include "bench/history_bench.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <sstream>

#include <sqlite3.h>
#include <sys/stat.h>

#include "history/history_store.h"
#include "record/record_loop.h"
#include "tests/record/history_fixture.h"

namespace kelvara::bench {

namespace {

constexpr std::int64_t DAY = 86400;

// This process's resident memory in KiB, and its write calls and bytes so far.
long rss_kib()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

std::pair<double, double> writes_so_far()
{
    std::ifstream io("/proc/self/io");
    double calls = 0;
    double bytes = 0;
    for (std::string name; io >> name;) {
        double value = 0;
        io >> value;
        if (name == "syscw:")
            calls = value;
        else if (name == "wchar:")
            bytes = value;
    }
    return {calls, bytes};
}

double cpu_s()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double file_size(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<double>(info.st_size) : 0.0;
}

// The summaries of the days before the last ten, as folding leaves them (one
// row per sensor and hour, 60 readings each), written in one go: recording
// 400 days cycle by cycle would take the bench minutes.
bool write_old_summaries(const std::string& path, std::int64_t from, std::int64_t to)
{
    sqlite3* db = nullptr;
    bool good = sqlite3_open(path.c_str(), &db) == SQLITE_OK;
    std::ostringstream sql;
    sql << "BEGIN; WITH RECURSIVE h(t) AS (SELECT " << from << " UNION ALL SELECT t + 3600 FROM h WHERE t + 3600 < "
        << to << "), s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 8) "
        << "INSERT INTO hourly SELECT n, t, 5000 + n * 64 + (t / 3600) % 97, 5100.25 + n * 64 + (t / 3600) % 89, "
           "5200 + n * 64 + (t / 3600) % 83, 60, 0 FROM h, s; COMMIT;";
    good = good && sqlite3_exec(db, sql.str().c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return good;
}

}  // namespace

HistoryFigures history_run(const std::string& folder)
{
    HistoryFigures figures;
    const std::string path = folder + "/history.sqlite";
    const std::int64_t start = test::JUNE_2026;
    const HistoryRetention retention;  // the defaults: 8 and 400 days
    {
        HistoryStore store;
        if (!store.open(path, start).opened) {
            figures.problem = "no history could be made";
            return figures;
        }
    }
    // Ten days recorded cycle by cycle after the older summaries, so that
    // the raw readings and two days of summaries are what folding made.
    const std::int64_t recorded_from = start + (retention.summary_days - 10) * DAY;
    const auto built = std::chrono::steady_clock::now();
    if (!write_old_summaries(path, start, recorded_from)) {
        figures.problem = "the old summaries could not be written";
        return figures;
    }
    test::FakeRecordClock clock(recorded_from);
    std::ostringstream log;
    RecordSettings settings;
    settings.database = path;
    settings.retention = retention;
    settings.meta = {60, "bench", "Bench"};
    int call = 0;
    Recorder recorder(
        settings, [&call](int f, int l) { return test::scripted_readings(f, l, ++call); }, clock, log);
    const auto cycle = [&] {
        recorder.cycle();
        clock.advance(60);
    };
    for (std::int64_t t = recorded_from; t < start + retention.summary_days * DAY; t += 60)
        cycle();
    auto& c = figures.counters;
    c["build_s"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - built).count();
    c["wal_kib"] = file_size(path + "-wal") / 1024;
    recorder.store().close();  // the last connection: checkpointed, the WAL gone
    c["size_mib"] = file_size(path) / (1024.0 * 1024.0);
    c["raw_rows"] = static_cast<double>(test::query_integer(path, "SELECT count(*) FROM reading"));
    c["hourly_rows"] = static_cast<double>(test::query_integer(path, "SELECT count(*) FROM hourly"));

    // Cycles at steady state: every cycle stores eight readings and folds
    // an hour of each sensor once an hour.
    for (int i = 0; i < HISTORY_FIRST_CYCLES; ++i)
        cycle();
    // The counters read first: their reading's buffers are not the recorder's.
    const double cpu = cpu_s();
    const auto [calls, bytes] = writes_so_far();
    c["first_kib"] = static_cast<double>(rss_kib());
    for (int i = HISTORY_FIRST_CYCLES; i < HISTORY_CYCLES; ++i)
        cycle();
    const double cycles = HISTORY_CYCLES - HISTORY_FIRST_CYCLES;
    c["cpu_us_per_cycle"] = (cpu_s() - cpu) * 1e6 / cycles;
    c["all_kib"] = static_cast<double>(rss_kib());
    const auto [calls_after, bytes_after] = writes_so_far();
    c["writes_per_cycle"] = (calls_after - calls) / cycles;
    c["kib_per_cycle"] = (bytes_after - bytes) / 1024 / cycles;
    recorder.store().close();
    c["size_after_mib"] = file_size(path) / (1024.0 * 1024.0);
    if (!log.str().empty())
        figures.problem = "kvrecord logged: " + log.str().substr(0, 200);
    return figures;
}

}  // namespace kelvara::bench
