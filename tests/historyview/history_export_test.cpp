// The CSV and JSON exports against real SQLite files: a table of ranges and
// steps, thousands of rows, the cap on one response, and the parameters
// refused with words.

#include "historyview/history_export.h"

#include <optional>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/historyview/history_db.h"
#include "tests/support/test_env.h"

namespace kelvara {
namespace {

// T0 is a multiple of 86,400, so it starts both an hour and a day, and the hourly row below begins
// exactly on it.
constexpr std::int64_t T0 = 1796083200;  // 2026-12-01T00:00:00Z
// One name for each sensor number from 1 to 8. Sensor 2's name has a comma, so CSV quotes it.
const ExportNames NAMES = {"Hall",     "Attic, north", "Sensor 3", "Sensor 4",
                           "Sensor 5", "Sensor 6",     "Sensor 7", "Sensor 8"};

// Two sensors every minute for two hours from T0; sensor 2 fails at 00:02,
// sensor 1's first hour is folded.
class HistoryExport : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The optional lets SetUp build a new file for each test, since HistoryDb has no default
        // constructor.
        db_.emplace(test::temp_dir() + "/export.sqlite");
        db_->execute("BEGIN");
        for (int i = 0; i < 120; ++i) {
            // Sensor 1 has raw rows only in the second hour: words 5,180 to 5,239, which is
            // 20.234375 to 20.46484375 degrees.
            if (i >= 60)
                db_->reading(T0 + 60 * i, 1, 5120 + i);
            // Sensor 2 alternates 4,096 and 4,097 words (16 and 16.00390625 degrees), with one
            // failed reading at minute 2.
            if (i == 2)
                db_->reading(T0 + 60 * i, 2, std::nullopt, -13);
            else
                db_->reading(T0 + 60 * i, 2, 4096 + i % 2);
        }
        // Sensor 1's first hour exists only as a summary: 5,100, 5,130 and 5,160 words (19.921875,
        // about 20.039, and 20.15625 degrees) over 60 readings.
        db_->hour(1, T0, 5100, 5130.0, 5160, 60);
        db_->execute("COMMIT");
    }

    std::string export_of(const ExportParameters& given, bool json)
    {
        std::string problem;
        ExportRequest request;
        // Sensors 1 and 2 are fitted, and now is T0 + 7,200, the end of the two hours. A refused
        // request fails the test, but the export still runs with the request as it was left.
        EXPECT_TRUE(parse_export_request(given, {1, 2}, T0 + 7200, request, problem)) << problem;
        auto reader = HistoryReader::open(db_->path(), problem);
        EXPECT_NE(reader, nullptr) << problem;
        std::ostringstream out;
        if (json)
            write_history_json(out, *reader, request, NAMES);
        else
            write_history_csv(out, *reader, request, NAMES);
        return out.str();
    }

    std::optional<test::HistoryDb> db_;
};

TEST_F(HistoryExport, CsvOfRangesAndSteps)
{
    // A worked mean for the hour case: sensor 2's first hour has 29 readings of 4,096 and 30 of
    // 4,097, so (29 × 4,096 + 30 × 4,097) / 59 / 256 = 16.00198, printed as 16.002 with count 59
    // and failed 1. Sensor 1's second hour averages 5,209.5 words, or 20.3496, printed as 20.350.
    // In the first case to is excluded, so it gives three rows.
    struct Case {
        ExportParameters given;
        std::string csv;
    } cases[] = {
        {{"2", "2026-12-01T00:01:00Z", "2026-12-01T00:04:00Z", nullptr},
         "time,sensor,name,celsius,status\n"
         "2026-12-01T00:01:00Z,2,\"Attic, north\",16.00390625,0\n"
         "2026-12-01T00:02:00Z,2,\"Attic, north\",,-13\n"
         "2026-12-01T00:03:00Z,2,\"Attic, north\",16.00390625,0\n"},
        // Unix seconds; every fitted sensor; to is not included.
        {{nullptr, "1796086800", "1796086920", "raw"},
         "time,sensor,name,celsius,status\n"
         "2026-12-01T01:00:00Z,1,Hall,20.234375,0\n"
         "2026-12-01T01:01:00Z,1,Hall,20.23828125,0\n"
         "2026-12-01T01:00:00Z,2,\"Attic, north\",16,0\n"
         "2026-12-01T01:01:00Z,2,\"Attic, north\",16.00390625,0\n"},
        // Hours: sensor 1's first folded, its second and sensor 2's from raw;
        // from moves back to its hour.
        {{nullptr, "2026-12-01T00:30:00Z", "2026-12-01T02:00:00Z", "hour"},
         "hour,sensor,name,min_celsius,mean_celsius,max_celsius,count,failed\n"
         "2026-12-01T00:00:00Z,1,Hall,19.921875,20.039,20.15625,60,0\n"
         "2026-12-01T01:00:00Z,1,Hall,20.234375,20.350,20.46484375,60,0\n"
         "2026-12-01T00:00:00Z,2,\"Attic, north\",16,16.002,16.00390625,59,1\n"
         "2026-12-01T01:00:00Z,2,\"Attic, north\",16,16.002,16.00390625,60,0\n"},
        // The default range: the day up to now.
        {{"1", nullptr, nullptr, "hour"},
         "hour,sensor,name,min_celsius,mean_celsius,max_celsius,count,failed\n"
         "2026-12-01T00:00:00Z,1,Hall,19.921875,20.039,20.15625,60,0\n"
         "2026-12-01T01:00:00Z,1,Hall,20.234375,20.350,20.46484375,60,0\n"},
    };
    // Each failure is labelled by its case's from, or by "default".
    for (const Case& c : cases)
        EXPECT_EQ(export_of(c.given, false), c.csv) << (c.given.from ? c.given.from : "default");
}

TEST_F(HistoryExport, JsonOfRangesAndSteps)
{
    const auto raw =
        nlohmann::json::parse(export_of({"2", "2026-12-01T00:01:00Z", "2026-12-01T00:03:00Z", nullptr}, true));
    // A failed reading carries its status and an error text instead of celsius. to is excluded, so
    // only two readings appear.
    EXPECT_EQ(raw, nlohmann::json::parse(R"({"step":"raw","from":"2026-12-01T00:01:00Z","to":"2026-12-01T00:03:00Z",
        "sensors":[{"sensor":2,"name":"Attic, north"}],
        "readings":[{"time":"2026-12-01T00:01:00Z","sensor":2,"status":0,"celsius":16.00390625},
                    {"time":"2026-12-01T00:02:00Z","sensor":2,"status":-13,"error":"address not acknowledged"}],
        "truncated":false})"));
    const auto hours = nlohmann::json::parse(export_of({"1", "1796083200", "1796090400", "hour"}, true));
    ASSERT_EQ(hours["hours"].size(), 2u);
    // The mean comes rounded to three decimals: 5,209.5 / 256 = 20.3496 becomes 20.35, while min
    // and max stay exact.
    EXPECT_EQ(hours["hours"][1], nlohmann::json::parse(R"({"hour":"2026-12-01T01:00:00Z","sensor":1,
        "min":20.234375,"mean":20.35,"max":20.46484375,"count":60,"failed":0})"));
    // Nothing in the range: an empty list, still a document.
    const auto none = nlohmann::json::parse(export_of({"3", "1796083200", "1796090400", "raw"}, true));
    EXPECT_TRUE(none["readings"].empty());
}

TEST(HistoryExportRows, TensOfThousandsOfRowsAndTheCap)
{
    // An interval of 1 s, one reading per second.
    test::HistoryDb db(test::temp_dir() + "/many.sqlite", 1);
    const std::int64_t rows = MAX_EXPORT_ROWS + 5;
    db.execute("BEGIN");
    // A recursive CTE counts i from 0 to rows − 1 and inserts one reading per second from T0, with
    // words cycling from 0 to 4,095.
    db.execute("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(rows - 1) +
               ") INSERT INTO reading (taken_unix_s, sensor, word, status) SELECT " + std::to_string(T0) +
               " + i, 1, i % 4096, 0 FROM n");
    db.execute("COMMIT");
    std::string problem;
    auto reader = HistoryReader::open(db.path(), problem);
    ASSERT_NE(reader, nullptr) << problem;
    struct Case {
        std::int64_t span;
        std::int64_t lines;
        bool cut;
    } cases[] = {{12000, 12001, false}, {rows, MAX_EXPORT_ROWS + 2, true}};
    for (const Case& c : cases) {
        // The request is built directly for sensor 1, from T0 to T0 + span, without
        // parse_export_request and its range limits.
        const ExportRequest request{{1}, T0, T0 + c.span, false};
        std::ostringstream out;
        write_history_csv(out, *reader, request, NAMES);
        const std::string csv = out.str();
        EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), c.lines) << c.span;
        EXPECT_EQ(csv.find("\n# truncated: more than 200000 rows") != std::string::npos, c.cut) << c.span;
        std::ostringstream json;
        write_history_json(json, *reader, request, NAMES);
        const auto document = nlohmann::json::parse(json.str());
        EXPECT_EQ(document["truncated"], c.cut);
        // JSON stops at the same cap and sets truncated instead of adding a line.
        EXPECT_EQ(static_cast<std::int64_t>(document["readings"].size()), c.cut ? MAX_EXPORT_ROWS : c.span);
    }
}

TEST(HistoryExportParameters, BadOnesAreRefusedWithWords)
{
    // Range limits are inclusive. 1,798,761,600 − 1,796,083,200 = 2,678,400 s, exactly 31 days, is
    // accepted for raw, and one second more is refused. 63,158,400 s, exactly 731 days, is
    // accepted for hours, and 3,600 s more is refused. from equal to to is refused. Sensor 8 is
    // accepted although only sensors 1 to 3 are fitted.
    struct Case {
        ExportParameters given;
        const char* problem;  // null: accepted
    } cases[] = {
        {{"0", nullptr, nullptr, nullptr}, "sensor must be a number from 1 to 8."},
        {{"9", nullptr, nullptr, nullptr}, "sensor must be a number from 1 to 8."},
        {{"1x", nullptr, nullptr, nullptr}, "sensor must be a number from 1 to 8."},
        {{nullptr, nullptr, nullptr, "minute"}, "step must be raw or hour."},
        {{nullptr, "2026-12-01", nullptr, nullptr},
         "from must be a time in UTC such as 2026-12-01T00:00:00Z, or Unix seconds."},
        {{nullptr, "2026-12-01T00:00:00+01:00", nullptr, nullptr},
         "from must be a time in UTC such as 2026-12-01T00:00:00Z, or Unix seconds."},
        {{nullptr, "2026-02-30T00:00:00Z", nullptr, nullptr},
         "from must be a time in UTC such as 2026-12-01T00:00:00Z, or Unix seconds."},
        {{nullptr, nullptr, "-5", nullptr}, "to must be a time in UTC such as 2026-12-01T00:00:00Z, or Unix seconds."},
        {{nullptr, nullptr, "123456789012", nullptr},
         "to must be a time in UTC such as 2026-12-01T00:00:00Z, or Unix seconds."},
        {{nullptr, "1796083200", "1796083200", nullptr}, "from must be before to."},
        {{nullptr, "1796083200", "1796083100", nullptr}, "from must be before to."},
        {{nullptr, "1796083200", "1798761601", "raw"},
         "step=raw covers at most 31 days: ask a shorter range, or step=hour."},
        {{nullptr, "1796083200", "1798761600", "raw"}, nullptr},
        {{nullptr, "1732921200", "1796083200", "hour"}, "step=hour covers at most 731 days: ask a shorter range."},
        {{nullptr, "1732924800", "1796083200", "hour"}, nullptr},
        {{"8", "2026-12-01T23:59:59Z", nullptr, nullptr}, nullptr},
    };
    for (const Case& c : cases) {
        ExportRequest request;
        std::string problem;
        // Sensors 1 to 3 are fitted, and now is a week after T0, so a defaulted to lies after
        // every from given here.
        const bool good = parse_export_request(c.given, {1, 2, 3}, T0 + 86400 * 7, request, problem);
        EXPECT_EQ(good, c.problem == nullptr) << (c.problem ? c.problem : "accepted");
        if (c.problem != nullptr) {
            // The refusal's text must match word for word.
            EXPECT_EQ(problem, c.problem);
        }
    }
}

}  // namespace
}  // namespace kelvara
