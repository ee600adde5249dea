#pragma once
// A sensor's history as lines to draw: the values in the page's unit, broken
// wherever the record has a gap, and drawn as inline SVG (no script, nothing
// fetched): a small line for a card, or a chart with labelled axes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "historyview/history_query.h"

namespace kelvara {

struct ChartPoint {
    std::int64_t unix_s = 0;
    double value = 0.0;  // in the page's unit
};

struct ChartData {
    std::int64_t from = 0;  // the time the chart starts at
    std::int64_t to = 0;    // and ends at
    // Unbroken runs of points; a gap starts a new one.
    std::vector<std::vector<ChartPoint>> lines;
    // For hourly charts, each point's hour's lowest and highest value.
    std::vector<std::vector<ChartPoint>> lows, highs;
    std::optional<double> min, max;  // over the period; none without a value

    bool empty() const { return !min.has_value(); }
};

// Raw readings from <= t < to. A gap is a failed reading, or two readings
// more than 2.5 recording intervals apart.
ChartData raw_chart(HistoryReader& reader, int sensor, std::int64_t from, std::int64_t to, bool fahrenheit);

// Hourly means from <= hour < to, each plotted at the middle of its hour,
// with the band between the hours' lowest and highest readings; a missing
// hour is a gap. With bucket_s above an hour, the hours of each bucket_s
// (counted from 1970) up to a gap merge into one point, their mean weighted
// by their counts, at the middle of the hours merged: a year fits a chart's
// width without losing a gap.
ChartData hourly_chart(HistoryReader& reader, int sensor, std::int64_t from, std::int64_t to, bool fahrenheit,
                       std::int64_t bucket_s = 3600);

// The card's small line: no axes, the same data-* attributes as a chart;
// of the points within half a unit of its 120-unit width, only the lowest
// and the highest are drawn.
std::string sparkline_svg(const ChartData& data);

// How the time axis is labelled.
enum class ChartSpan { day, week, year };

// A chart with its value axis in unit ("&#176;C") and its time axis
// labelled for span, times shown utc_offset_s east of UTC. The <svg> carries
// data-from, data-to (unix seconds at the plot's left and right edges),
// data-low, data-high (values at its bottom and top) and data-plot ("X Y W
// H", the plot's box in the view box), so that a reader can map each
// polyline point back to a time and a value.
std::string chart_svg(const ChartData& data, const char* unit, ChartSpan span, long utc_offset_s);

// value as the page shows it: one decimal.
std::string one_decimal(double value);

}  // namespace kelvara
