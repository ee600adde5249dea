// The charts against real SQLite files: their points read back from the
// markup are the stored readings, and the record's gaps break their lines.

#include "historyview/history_chart.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "tests/historyview/history_db.h"
#include "tests/historyview/svg_points.h"
#include "tests/support/test_env.h"

namespace kelvara {
namespace {

constexpr std::int64_t T0 = 1796083200;  // 2026-12-01T00:00:00Z

std::string db_path(const char* name)
{
    return test::temp_dir() + "/" + name;
}

std::unique_ptr<HistoryReader> reader_of(const test::HistoryDb& db)
{
    std::string problem;
    auto reader = HistoryReader::open(db.path(), problem);
    EXPECT_NE(reader, nullptr) << problem;
    return reader;
}

// Every point of a raw chart is one stored reading, in time and value, in
// Celsius and in Fahrenheit, on the chart and on the card's small line.
TEST(HistoryChart, RawPointsAreTheStoredReadings)
{
    test::HistoryDb db(db_path("raw.sqlite"));
    std::vector<std::pair<std::int64_t, double>> stored;
    db.execute("BEGIN");
    for (int i = 0; i < 120; ++i) {
        const double celsius = 18.0 + (i * 37 % 23) * 0.25 + (i % 3) / 256.0;
        stored.emplace_back(T0 + 60 * i, celsius);
        db.celsius(T0 + 60 * i, 2, celsius);
        db.celsius(T0 + 60 * i, 1, 40.0);  // another sensor, not on the chart
    }
    db.execute("COMMIT");
    auto reader = reader_of(db);
    for (const bool fahrenheit : {false, true}) {
        const ChartData data = raw_chart(*reader, 2, T0 - 600, T0 + 7800, fahrenheit);
        for (const std::string& markup : {chart_svg(data, "&#176;C", ChartSpan::day, 0), sparkline_svg(data)}) {
            const auto lines = test::chart_lines(markup);
            ASSERT_EQ(lines.size(), 1u) << fahrenheit;
            ASSERT_EQ(lines[0].size(), stored.size());
            // A point is placed to a tenth of a view-box unit.
            const double time_tolerance = 8400.0 / 118.0 * 0.06;
            for (std::size_t i = 0; i < stored.size(); ++i) {
                const double expected = fahrenheit ? stored[i].second * 1.8 + 32.0 : stored[i].second;
                EXPECT_NEAR(lines[0][i].unix_s, static_cast<double>(stored[i].first), time_tolerance) << i;
                EXPECT_NEAR(lines[0][i].value, expected, 0.05) << i;
            }
        }
        EXPECT_DOUBLE_EQ(*data.max, fahrenheit ? 23.5 * 1.8 + 32 + 2 / 256.0 * 1.8 : 23.5 + 2 / 256.0);
    }
}

// A day of readings every minute on a card's small line: a point or two
// for each half unit of its width, the day's peak and trough kept, every
// point still one stored reading.
TEST(HistoryChart, SparklineKeepsPeaksOfADay)
{
    test::HistoryDb db(db_path("day.sqlite"));
    db.execute("BEGIN");
    for (int i = 0; i < 1440; ++i)
        db.celsius(T0 + 60 * i, 1, i == 700 ? 30.0 : i == 900 ? 10.0 : 20.0 + (i % 5) * 0.5);
    db.execute("COMMIT");
    auto reader = reader_of(db);
    const auto lines = test::chart_lines(sparkline_svg(raw_chart(*reader, 1, T0, T0 + 86400, false)));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_LE(lines[0].size(), 2u * 236u + 2u);
    EXPECT_GE(lines[0].size(), 236u);
    double low = 100, high = -100, last = 0;
    for (const auto& point : lines[0]) {
        low = std::min(low, point.value);
        high = std::max(high, point.value);
        // A value a reading had, in time order.
        const double step = point.value * 2.0;
        EXPECT_NEAR(step, std::round(step), 0.1) << point.value;
        EXPECT_GE(point.unix_s, last);
        last = point.unix_s;
    }
    EXPECT_NEAR(high, 30.0, 0.05);
    EXPECT_NEAR(low, 10.0, 0.05);
}

struct RawGapCase {
    const char* what;
    int interval_s;
    // Offsets from T0 of the readings; a negative status marks a failure.
    std::vector<std::pair<int, int>> readings;
    std::vector<std::size_t> line_sizes;  // the points of each line, in order
};

TEST(HistoryChart, GapsBreakTheRawLine)
{
    const RawGapCase cases[] = {
        {"steady", 60, {{0, 0}, {60, 0}, {120, 0}, {180, 0}}, {4}},
        {"a failed reading", 60, {{0, 0}, {60, 0}, {120, -13}, {180, 0}, {240, 0}}, {2, 2}},
        {"failures in a row", 60, {{0, 0}, {60, 0}, {120, -30}, {180, -30}, {240, 0}, {300, 0}}, {2, 2}},
        {"2.5 intervals apart is no gap", 60, {{0, 0}, {60, 0}, {210, 0}, {270, 0}}, {4}},
        {"just over 2.5 intervals", 60, {{0, 0}, {60, 0}, {211, 0}, {271, 0}}, {2, 2}},
        {"the database's own interval", 10, {{0, 0}, {10, 0}, {36, 0}, {46, 0}}, {2, 2}},
        {"a lone reading between failures", 60, {{0, 0}, {60, 0}, {120, -13}, {180, 0}, {240, -13}}, {2, 1}},
        {"only failures", 60, {{0, -13}, {60, -13}}, {}},
    };
    int n = 0;
    for (const RawGapCase& c : cases) {
        test::HistoryDb db(db_path(("gap" + std::to_string(n++) + ".sqlite").c_str()), c.interval_s);
        for (const auto& [offset, status] : c.readings) {
            if (status == 0)
                db.celsius(T0 + offset, 1, 20.0 + offset / 60.0);
            else
                db.reading(T0 + offset, 1, std::nullopt, status);
        }
        auto reader = reader_of(db);
        const ChartData data = raw_chart(*reader, 1, T0, T0 + 3600, false);
        std::vector<std::size_t> sizes;
        if (!data.empty()) {
            for (const auto& line : test::chart_lines(chart_svg(data, "C", ChartSpan::day, 0)))
                sizes.push_back(line.size());
        }
        EXPECT_EQ(sizes, c.line_sizes) << c.what;
    }
}

// Hours still raw are summarised as the stored ones: the line runs on from
// the folded hours into them, each point the hour's mean; a missing hour
// breaks it.
TEST(HistoryChart, HourlyLinesJoinFoldedAndRawHoursAndBreakAtMissingOnes)
{
    test::HistoryDb db(db_path("hours.sqlite"));
    db.hour(1, T0, 5120, 5200.5, 5300, 60);
    db.hour(1, T0 + 3600, 5000, 5100.25, 5200, 59, 1);
    // A reading left raw in a folded hour: the stored summary counts.
    db.celsius(T0 + 100, 1, 40.0);
    // Hour 2 raw: 20.5 and 21.5, mean 21.0, and a failure.
    db.celsius(T0 + 7200, 1, 20.5);
    db.celsius(T0 + 7260, 1, 21.5);
    db.reading(T0 + 7320, 1, std::nullopt, -13);
    // Hour 3 has only a failure: no hour. Hour 4 raw, hour 5 folded.
    db.reading(T0 + 3 * 3600, 1, std::nullopt, -13);
    db.celsius(T0 + 4 * 3600 + 60, 1, 19.0);
    db.hour(1, T0 + 5 * 3600, 4864, 4864.0, 4864, 60);
    auto reader = reader_of(db);
    const ChartData data = hourly_chart(*reader, 1, T0, T0 + 6 * 3600, false);
    const auto lines = test::chart_lines(chart_svg(data, "C", ChartSpan::week, 0));
    ASSERT_EQ(lines.size(), 2u);
    const std::vector<std::pair<double, double>> expected[] = {
        {{T0 + 1800, 5200.5 / 256}, {T0 + 5400, 5100.25 / 256}, {T0 + 9000, 21.0}},
        {{T0 + 4 * 3600 + 1800, 19.0}, {T0 + 5 * 3600 + 1800, 19.0}},
    };
    for (std::size_t l = 0; l < 2; ++l) {
        ASSERT_EQ(lines[l].size(), expected[l].size()) << l;
        for (std::size_t i = 0; i < expected[l].size(); ++i) {
            EXPECT_NEAR(lines[l][i].unix_s, expected[l][i].first, 30.0) << l << " " << i;
            EXPECT_NEAR(lines[l][i].value, expected[l][i].second, 0.01) << l << " " << i;
        }
    }
    EXPECT_DOUBLE_EQ(*data.min, 4864 / 256.0);
    EXPECT_DOUBLE_EQ(*data.max, 21.5);
}

// A year's chart merges hours into 12-hour points, weighted by their
// counts, and still breaks at a missing hour.
TEST(HistoryChart, MergedHoursKeepTheirGaps)
{
    test::HistoryDb db(db_path("merged.sqlite"));
    db.execute("BEGIN");
    for (int h = 0; h < 48; ++h) {
        if (h != 30)
            db.hour(1, T0 + h * 3600, 5120, h < 12 ? 5120.0 : 5376.0, 5376, h == 0 ? 12 : 60);
    }
    db.execute("COMMIT");
    auto reader = reader_of(db);
    const ChartData data = hourly_chart(*reader, 1, T0, T0 + 48 * 3600, false, 12 * 3600);
    const auto lines = test::chart_lines(chart_svg(data, "C", ChartSpan::year, 0));
    ASSERT_EQ(lines.size(), 2u);
    // Hours 0-11, 12-23, 24-29 | 31-35, 36-47.
    ASSERT_EQ(lines[0].size(), 3u);
    ASSERT_EQ(lines[1].size(), 2u);
    EXPECT_NEAR(lines[0][0].value, 20.0, 0.01);
    EXPECT_NEAR(lines[0][1].value, 21.0, 0.01);
    EXPECT_NEAR(lines[0][2].unix_s, T0 + (24 + 29) * 1800 + 1800, 300.0);
    EXPECT_NEAR(lines[1][0].unix_s, T0 + (31 + 35) * 1800 + 1800, 300.0);
}

TEST(HistoryChart, ValueAxisLabelsTheUnitAndTheTimeAxisTheZone)
{
    test::HistoryDb db(db_path("axes.sqlite"));
    db.celsius(T0, 1, 20.0);
    db.celsius(T0 + 60, 1, 22.0);
    auto reader = reader_of(db);
    const std::string svg =
        chart_svg(raw_chart(*reader, 1, T0 - 3600, T0 + 82800, true), "&#176;F", ChartSpan::day, 3600);
    EXPECT_NE(svg.find(">&#176;F</text>"), std::string::npos);
    // 68.0 and 71.6 F: steps of 1 degree from 68 to 72.
    for (const char* label : {">68</text>", ">72</text>"})
        EXPECT_NE(svg.find(label), std::string::npos) << label;
    // Midnight UTC at UTC+01:00 is 01:00: ticks every six hours from 06:00 local.
    for (const char* label : {">06:00</text>", ">12:00</text>", ">18:00</text>", ">00:00</text>"})
        EXPECT_NE(svg.find(label), std::string::npos) << label;
}

}  // namespace
}  // namespace kelvara
