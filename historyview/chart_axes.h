#pragma once
// Where a chart puts its points, and its axes: the value axis in round steps
// of the page's unit, the time axis in hours, days or months of the reader's
// zone.

#include <cstdint>
#include <string>

namespace kelvara {

enum class ChartSpan;

// The plot's box inside a chart's 480 x 228 view box; the axes' labels go
// left of it and below it.
inline constexpr double CHART_LEFT = 46.0;
inline constexpr double CHART_TOP = 10.0;
inline constexpr double CHART_WIDTH = 426.0;
inline constexpr double CHART_HEIGHT = 184.0;

// A box of the view, and the times and values at its edges.
struct ChartFrame {
    double x, y, width, height;
    std::int64_t from, to;  // times at the left and right edges
    double low, high;       // values at the bottom and top edges

    double x_of(std::int64_t unix_s) const;
    double y_of(double value) const;
    // The frame as the <svg> element's data-* attributes, each after a space.
    std::string data_attributes() const;
};

struct ValueAxis {
    double low = 0.0, high = 1.0, step = 1.0;
};

// Round steps (0.1, 0.2, 0.5, 1, 2, 5 ... degrees) covering min to max in at
// most six intervals.
ValueAxis value_axis(double min, double max);

// Grid lines and labels of the value axis, the unit over them.
std::string value_axis_svg(const ChartFrame& frame, const ValueAxis& axis, const char* unit);

// Grid lines and labels of the time axis: every 6 hours ("18:00") for a day,
// every day ("12-07") for a week, every other month ("Mar") for a year, in
// the zone utc_offset_s east of UTC.
std::string time_axis_svg(const ChartFrame& frame, ChartSpan span, long utc_offset_s);

}  // namespace kelvara
