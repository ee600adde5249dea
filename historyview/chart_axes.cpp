/*
 * Maps a chart's times and values to view-box coordinates and draws its two axes as SVG text.
 * ChartFrame turns a time or value into x or y. value_axis picks round limits and a step, which
 * value_axis_svg turns into horizontal grid lines and labels through the frame. time_axis_svg
 * shifts the frame's times into the reader's zone so that gmtime fields read as local time, places
 * ticks on local hours, midnights or month starts, and shifts each tick back before mapping it to
 * x.
 */
#include "historyview/chart_axes.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "historyview/history_chart.h"

namespace kelvara {

namespace {

std::string number(double value, const char* format)
{
    char text[48];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string grid_line(double x1, double y1, double x2, double y2)
{
    return "<line stroke=\"#d5dbe3\" stroke-width=\"1\" x1=\"" + number(x1, "%.1f") + "\" y1=\"" + number(y1, "%.1f") +
           "\" x2=\"" + number(x2, "%.1f") + "\" y2=\"" + number(y2, "%.1f") + "\"/>";
}

std::string label(double x, double y, const char* anchor, const std::string& text)
{
    return "<text x=\"" + number(x, "%.1f") + "\" y=\"" + number(y, "%.1f") + "\" text-anchor=\"" + anchor + "\">" +
           text + "</text>";
}

// Seconds already shifted into the reader's zone: gmtime_r adds no further offset, so these fields
// read as local time.
std::tm fields_at(std::int64_t local_unix_s)
{
    const auto at = static_cast<std::time_t>(local_unix_s);
    std::tm fields{};
    ::gmtime_r(&at, &fields);
    return fields;
}

// The first local midnight of a month at or after local_unix_s, stepping
// months at a time from January.
std::int64_t next_month_start(std::int64_t local_unix_s, int months)
{
    std::tm fields = fields_at(local_unix_s);
    // A time exactly on a month's first midnight is its own answer; any later moment looks from
    // the next month.
    const bool on_start = fields.tm_mday == 1 && fields.tm_hour == 0 && fields.tm_min == 0 && fields.tm_sec == 0;
    int month = fields.tm_mon + (on_start ? 0 : 1);
    // Rounds up to a multiple of months counted from January: with months 2, 15 March (tm_mon 2)
    // gives 3, then (3 + 1) / 2 * 2 = 4, which is 1 May; 1 March exactly stays 2. A result of 12
    // carries into January of the next year through the division and remainder below.
    month = (month + months - 1) / months * months;
    // Fresh fields, so no leftover day, hour or weekday from the first call reaches timegm.
    fields = std::tm{};
    fields.tm_year = fields_at(local_unix_s).tm_year + month / 12;
    fields.tm_mon = month % 12;
    fields.tm_mday = 1;
    // timegm reads the fields as UTC, which gives that local midnight back in the same shifted
    // seconds.
    return static_cast<std::int64_t>(::timegm(&fields));
}

std::string time_label(std::int64_t local_unix_s, ChartSpan span)
{
    static const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::tm fields = fields_at(local_unix_s);
    char text[16];
    if (span == ChartSpan::day)
        std::snprintf(text, sizeof text, "%02d:00", fields.tm_hour);
    else if (span == ChartSpan::week)
        std::snprintf(text, sizeof text, "%02d-%02d", fields.tm_mon + 1, fields.tm_mday);
    else
        return MONTHS[fields.tm_mon % 12];
    return text;
}

}  // namespace

double ChartFrame::x_of(std::int64_t unix_s) const
{
    // A frame whose to is not after from maps over a span of one second instead of dividing by
    // zero; y_of does the same with a range of 1.
    const double span = to > from ? static_cast<double>(to - from) : 1.0;
    return x + static_cast<double>(unix_s - from) / span * width;
}

double ChartFrame::y_of(double value) const
{
    const double range = high > low ? high - low : 1.0;
    // SVG's y grows downward, so low lands on the bottom edge: with y 10, height 184, low 10 and
    // high 20, the value 15 maps to 10 + 184 - 92 = 102.
    return y + height - (value - low) / range * height;
}

std::string ChartFrame::data_attributes() const
{
    return " data-from=\"" + std::to_string(from) + "\" data-to=\"" + std::to_string(to) + "\" data-low=\"" +
           number(low, "%.6g") + "\" data-high=\"" + number(high, "%.6g") + "\" data-plot=\"" + number(x, "%g") + " " +
           number(y, "%g") + " " + number(width, "%g") + " " + number(height, "%g") + "\"";
}

ValueAxis value_axis(double min, double max)
{
    // Tried smallest first; the first step that covers the range in six intervals or fewer wins,
    // and if none does the loop ends on 100.
    static const double STEPS[] = {0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 50, 100};
    ValueAxis axis;
    for (const double step : STEPS) {
        axis.step = step;
        axis.low = std::floor(min / step) * step;
        axis.high = std::ceil(max / step) * step;
        // min and max on the same multiple of step would give an axis of no height, so one step is
        // added.
        if (axis.high - axis.low < step / 2)
            axis.high = axis.low + step;
        // Example: min 18.3, max 22.7 needs 44 intervals of 0.1, 23 of 0.2, 10 of 0.5 and 5 of 1
        // (18 to 23), so step 1 is chosen; the 1e-9 absorbs rounding in the division.
        if ((axis.high - axis.low) / step <= 6.0 + 1e-9)
            break;
    }
    return axis;
}

std::string value_axis_svg(const ChartFrame& frame, const ValueAxis& axis, const char* unit)
{
    std::string out;
    const char* format = axis.step < 1.0 ? "%.1f" : "%.0f";
    // lround keeps a quotient that lands just below a whole number from dropping the top grid
    // line.
    const int steps = static_cast<int>(std::lround((axis.high - axis.low) / axis.step));
    for (int i = 0; i <= steps; ++i) {
        const double value = axis.low + axis.step * i;
        const double y = frame.y_of(value);
        out += grid_line(frame.x, y, frame.x + frame.width, y);
        // Labels sit right-aligned just left of the plot, 5 units lower so the text centres on its
        // line; a value within 1e-9 of zero prints as 0, not -0.0.
        out += label(frame.x - 4, y + 5, "end", number(std::fabs(value) < 1e-9 ? 0.0 : value, format));
    }
    out += "<text class=\"unit\" x=\"" + number(frame.x + 4, "%.1f") + "\" y=\"" + number(frame.y + 14, "%.1f") +
           "\">" + unit + "</text>";
    return out;
}

std::string time_axis_svg(const ChartFrame& frame, ChartSpan span, long utc_offset_s)
{
    std::string out;
    const double bottom = frame.y + frame.height;
    out += grid_line(frame.x, bottom, frame.x + frame.width, bottom);
    const std::int64_t from = frame.from + utc_offset_s;
    const std::int64_t to = frame.to + utc_offset_s;
    const std::int64_t step = span == ChartSpan::day ? 6 * 3600 : 86400;
    // Day and week spans round from up to the next multiple of step, for a day the next local 00,
    // 06, 12 or 18 o'clock.
    std::int64_t tick = span == ChartSpan::year ? next_month_start(from, 2) : (from + step - 1) / step * step;
    // Bounded: at most a tick a day over a week, or one every other month.
    for (int count = 0; tick <= to && count < 16; ++count) {
        // Ticks are in local seconds; x_of wants the frame's UTC seconds.
        const double x = frame.x_of(tick - utc_offset_s);
        out += grid_line(x, frame.y, x, bottom);
        // Labels at the edges stay inside the view box.
        const char* anchor = x > frame.x + frame.width - 20 ? "end" : x < frame.x + 20 ? "start" : "middle";
        out += label(x, bottom + 18, anchor, time_label(tick, span));
        // tick + 1 keeps next_month_start from returning tick itself, which already is a month
        // start.
        tick = span == ChartSpan::year ? next_month_start(tick + 1, 2) : tick + step;
    }
    return out;
}

}  // namespace kelvara
