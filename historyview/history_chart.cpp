/*
 * Turns a sensor's stored readings into runs of chart points and draws them as SVG. raw_chart and
 * hourly_chart read through HistoryReader, convert each 1/256-degree word to the page's unit,
 * start a new run at each gap and keep the overall min and max; hourly_chart also fills lows and
 * highs run for run alongside lines. sparkline_svg and chart_svg build a ChartFrame from that data
 * and hand both to append_lines, which draws bands before lines. The sparkline thins each run to
 * the extremes of each half unit of width first; the full chart draws every point over the axes.
 */
#include "historyview/history_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/temperature.h"
#include "historyview/chart_axes.h"

namespace kelvara {

namespace {

// A raw chart reads at most this many readings of a sensor: a day at one a
// second, far beyond a page's need, still bounded.
constexpr std::int64_t MAX_CHART_POINTS = 86400;

// A word counts 1/256 of a degree Celsius: 5504 is 21.5 C, or 70.7 F.
double in_unit(double word, bool fahrenheit)
{
    const double celsius = word / 256.0;
    return fahrenheit ? celsius * 1.8 + 32.0 : celsius;
}

void widen(ChartData& data, double value)
{
    // An empty min or max takes the first value as it is.
    data.min = data.min ? std::min(*data.min, value) : value;
    data.max = data.max ? std::max(*data.max, value) : value;
}

// The run a point at unix_s joins: the last one, or a new one after a gap.
std::vector<ChartPoint>& run_for(std::vector<std::vector<ChartPoint>>& runs, bool gap)
{
    // The reference is to the vector's last element, so it has to be used before runs grows again.
    if (gap || runs.empty())
        runs.emplace_back();
    return runs.back();
}

void append_number(std::string& out, double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    out += text;
}

void append_points(std::string& out, const ChartFrame& frame, const std::vector<ChartPoint>& points)
{
    for (const ChartPoint& point : points) {
        // Points are "x,y" pairs separated by single spaces, the first without a leading one.
        if (&point != &points.front())
            out += ' ';
        append_number(out, frame.x_of(point.unix_s));
        out += ',';
        append_number(out, frame.y_of(point.value));
    }
}

// Each run as a polyline (a lone point as a dot), and for hourly charts the
// band between the hours' lowest and highest values behind them.
void append_lines(std::string& out, const ChartFrame& frame, const ChartData& data, const char* width)
{
    // hourly_chart builds lows and highs run for run together, so index i of each is the same run;
    // raw charts have neither and draw no band.
    for (std::size_t i = 0; i < data.lows.size() && i < data.highs.size(); ++i) {
        std::vector<ChartPoint> outline = data.highs[i];
        // The highs left to right, then the lows right to left, close one outline around the band.
        outline.insert(outline.end(), data.lows[i].rbegin(), data.lows[i].rend());
        out += "<polygon class=\"band\" fill=\"#2f6f4f\" fill-opacity=\"0.18\" stroke=\"none\" points=\"";
        append_points(out, frame, outline);
        out += "\"/>";
    }
    for (const std::vector<ChartPoint>& line : data.lines) {
        // A polyline of one point draws nothing, so a run that short becomes a circle of radius
        // width.
        if (line.size() == 1) {
            out += "<circle class=\"dot\" fill=\"#2f6f4f\" r=\"";
            out += width;
            out += "\" cx=\"";
            append_number(out, frame.x_of(line.front().unix_s));
            out += "\" cy=\"";
            append_number(out, frame.y_of(line.front().value));
            out += "\"/>";
            continue;
        }
        out += "<polyline class=\"line\" fill=\"none\" stroke=\"#2f6f4f\" stroke-linejoin=\"round\" "
               "vector-effect=\"non-scaling-stroke\" stroke-width=\"";
        out += width;
        out += "\" points=\"";
        append_points(out, frame, line);
        out += "\"/>";
    }
}

// A run with at most the lowest and the highest point of each half unit of
// the frame's width, in time order: a day of readings on a card's small line
// costs a few kilobytes, and no peak is lost.
std::vector<ChartPoint> thinned_run(const std::vector<ChartPoint>& run, const ChartFrame& frame)
{
    std::vector<ChartPoint> kept;
    for (std::size_t i = 0; i < run.size();) {
        // A column is half a unit of x, floor(x * 2); the inner loop takes each following point in
        // that column, tracking the indexes of its lowest and highest values.
        const auto column = static_cast<long>(std::floor(frame.x_of(run[i].unix_s) * 2.0));
        std::size_t low = i, high = i, end = i;
        for (; end < run.size() && static_cast<long>(std::floor(frame.x_of(run[end].unix_s) * 2.0)) == column; ++end) {
            low = run[end].value < run[low].value ? end : low;
            high = run[end].value > run[high].value ? end : high;
        }
        // The lower index goes first to keep time order: values 5, 3, 7 in one column keep 3 then
        // 7; a lone point, or a column of equal values, keeps one.
        kept.push_back(run[std::min(low, high)]);
        if (low != high)
            kept.push_back(run[std::max(low, high)]);
        i = end;
    }
    return kept;
}

ChartData thinned(const ChartData& data, const ChartFrame& frame)
{
    // Only the lines are thinned; lows and highs are copied as they are.
    ChartData thin = data;
    for (std::vector<ChartPoint>& run : thin.lines)
        run = thinned_run(run, frame);
    return thin;
}

}  // namespace

std::string one_decimal(double value)
{
    std::string text;
    // No "-0.0": a value that rounds to zero is zero.
    append_number(text, std::fabs(value) < 0.05 ? 0.0 : value);
    return text;
}

ChartData raw_chart(HistoryReader& reader, int sensor, std::int64_t from, std::int64_t to, bool fahrenheit)
{
    ChartData data;
    data.from = from;
    data.to = to;
    // Integer arithmetic: a 60 s interval gives 150 s, so one missed reading (120 s apart) stays
    // joined and two (180 s) break the line.
    const std::int64_t longest_step = reader.interval_s() * 5 / 2;
    // Starting with gap set makes the first good reading open a run, so last's initial 0 never
    // decides anything.
    bool gap = true;
    std::int64_t last = 0;
    reader.each_raw(sensor, from, to, MAX_CHART_POINTS, [&](const RawReading& reading) {
        if (reading.status != 0) {
            // A failed reading draws nothing, counts toward neither min nor max, and makes the
            // next good reading start a new run.
            gap = true;
            return;
        }
        const double value = in_unit(reading.word, fahrenheit);
        run_for(data.lines, gap || reading.taken_unix_s - last > longest_step).push_back({reading.taken_unix_s, value});
        widen(data, value);
        gap = false;
        last = reading.taken_unix_s;
    });
    return data;
}

ChartData hourly_chart(HistoryReader& reader, int sensor, std::int64_t from, std::int64_t to, bool fahrenheit,
                       std::int64_t bucket_s)
{
    ChartData data;
    data.from = from;
    data.to = to;
    constexpr std::int64_t HOUR = 3600;
    // Buckets are never shorter than an hour, the grain of the summaries.
    bucket_s = std::max(bucket_s, HOUR);
    // Hours merged into one point: all of one bucket, with no hour missing
    // between them.
    struct Bucket {
        std::int64_t first = 0, last = 0, count = 0;
        double sum = 0.0;
        std::int16_t low = 0, high = 0;
    } bucket;
    bool gap = true;
    // Emits the bucket as one point in each of lines, lows and highs under the same gap flag,
    // keeping the three run for run; a bucket with a count of zero emits nothing.
    const auto flush = [&] {
        if (bucket.count == 0)
            return;
        // Hours are stamped at their start: hours 0, 3600 and 7200 merged give 3600 + 1800 = 5400,
        // the middle of 0 to 10800.
        const std::int64_t middle = (bucket.first + bucket.last) / 2 + HOUR / 2;
        run_for(data.lines, gap)
            .push_back({middle, in_unit(bucket.sum / static_cast<double>(bucket.count), fahrenheit)});
        run_for(data.lows, gap).push_back({middle, in_unit(bucket.low, fahrenheit)});
        run_for(data.highs, gap).push_back({middle, in_unit(bucket.high, fahrenheit)});
        // min and max follow the band rather than the means, so the axis spans the lowest and
        // highest readings.
        widen(data, in_unit(bucket.low, fahrenheit));
        widen(data, in_unit(bucket.high, fahrenheit));
        gap = false;
        bucket = Bucket{};
    };
    std::int64_t last = 0;
    reader.each_hour(sensor, from, to, MAX_CHART_POINTS, [&](const HourSummary& hour) {
        const bool missing = bucket.count > 0 && hour.hour_unix_s - last > HOUR;
        // A missing hour or an hour in a new bucket_s period closes the bucket, but only the
        // missing hour breaks the line; with bucket_s 86400, hours merge by UTC day.
        if (missing || (bucket.count > 0 && hour.hour_unix_s / bucket_s != bucket.first / bucket_s)) {
            flush();
            // flush has just cleared gap, so this carries missing over to the next bucket.
            gap = gap || missing;
        }
        if (bucket.count == 0) {
            bucket.first = hour.hour_unix_s;
            bucket.low = hour.min_word;
            bucket.high = hour.max_word;
        }
        bucket.last = hour.hour_unix_s;
        bucket.sum += hour.mean_word * static_cast<double>(hour.count);
        bucket.count += hour.count;
        bucket.low = std::min(bucket.low, hour.min_word);
        bucket.high = std::max(bucket.high, hour.max_word);
        last = hour.hour_unix_s;
    });
    // The last bucket has no following hour to close it.
    flush();
    return data;
}

std::string sparkline_svg(const ChartData& data)
{
    if (data.empty())
        return {};
    // A flat line sits in the middle rather than on an edge.
    const double pad = *data.max - *data.min < 0.1 ? 0.5 : (*data.max - *data.min) * 0.08;
    // Otherwise the range widens by 8% on each side: min 20 and max 25 give 19.6 to 25.4; the
    // frame leaves one unit of margin inside the 120 x 32 view box.
    const ChartFrame frame{1.0, 1.0, 118.0, 30.0, data.from, data.to, *data.min - pad, *data.max + pad};
    std::string out = "<svg class=\"spark\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 120 32\" "
                      "preserveAspectRatio=\"none\" role=\"img\" aria-label=\"the last 24 hours\" "
                      "style=\"display:block;width:100%;height:2.5rem\"";
    out += frame.data_attributes();
    out += '>';
    append_lines(out, frame, thinned(data, frame), "2");
    out += "</svg>";
    return out;
}

std::string chart_svg(const ChartData& data, const char* unit, ChartSpan span, long utc_offset_s)
{
    // An empty chart still gets an axis: value_axis(0, 1) settles on 0 to 1 in steps of 0.2.
    const ValueAxis axis = value_axis(data.min.value_or(0.0), data.max.value_or(1.0));
    const ChartFrame frame{CHART_LEFT, CHART_TOP, CHART_WIDTH, CHART_HEIGHT, data.from, data.to, axis.low, axis.high};
    std::string out = "<svg class=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 480 228\" "
                      "role=\"img\" style=\"display:block;width:100%;height:auto\" font-size=\"14\" "
                      "font-family=\"system-ui, sans-serif\" fill=\"#4a5868\"";
    out += frame.data_attributes();
    out += '>';
    out += value_axis_svg(frame, axis, unit);
    out += time_axis_svg(frame, span, utc_offset_s);
    // Drawn after the axes so the lines lie over the grid, with every point kept.
    append_lines(out, frame, data, "2");
    out += "</svg>";
    return out;
}

}  // namespace kelvara
