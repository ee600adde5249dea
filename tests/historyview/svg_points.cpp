/*
 * Reads a chart's lines back out of SVG markup for tests. The opening tag of the first <svg> gives
 * the data range (data-from, data-to, data-low, data-high) and the plot rectangle (data-plot), and
 * these fill a Frame. Each polyline or circle is then mapped from pixels back to time and value,
 * in document order. A missing attribute records a test failure and reads as 0.
 */
#include "tests/historyview/svg_points.h"

#include <regex>
#include <sstream>

#include <gtest/gtest.h>

namespace kelvara::test {

namespace {

std::string attribute(const std::string& element, const std::string& name)
{
    std::smatch match;
    // The leading space keeps a name from matching the tail of a longer attribute name, so cx
    // cannot match inside another name that ends in cx.
    const std::regex pattern(" " + name + "=\"([^\"]*)\"");
    if (!std::regex_search(element, match, pattern)) {
        ADD_FAILURE() << "no " << name << " in " << element.substr(0, 200);
        return "0";
    }
    return match[1];
}

struct Frame {
    double from, to, low, high, x, y, width, height;

    ReadPoint back(double px, double py) const
    {
        // Inverts the linear mapping, with y flipped because SVG y grows downward. With from 0, to
        // 100, x 10 and width 200, px 110 gives 50. With low 0, high 10, y 20 and height 100, py
        // 20 (the top edge) gives 10.
        return {from + (px - x) / width * (to - from), low + (y + height - py) / height * (high - low)};
    }
};

}  // namespace

std::vector<std::vector<ReadPoint>> chart_lines(const std::string& markup)
{
    std::vector<std::vector<ReadPoint>> lines;
    const std::size_t start = markup.find("<svg");
    const std::size_t end = markup.find("</svg>", start);
    if (start == std::string::npos || end == std::string::npos) {
        ADD_FAILURE() << "no <svg> in the markup";
        return lines;
    }
    const std::string svg = markup.substr(start, end - start);
    // Only the opening tag, so data- attributes of child elements are never picked up.
    const std::string head = svg.substr(0, svg.find('>'));
    Frame frame{std::stod(attribute(head, "data-from")),
                std::stod(attribute(head, "data-to")),
                std::stod(attribute(head, "data-low")),
                std::stod(attribute(head, "data-high")),
                0,
                0,
                0,
                0};
    std::istringstream plot(attribute(head, "data-plot"));
    plot >> frame.x >> frame.y >> frame.width >> frame.height;
    const std::regex shape("<(polyline|circle)[^>]*>");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), shape); it != std::sregex_iterator(); ++it) {
        const std::string element = it->str();
        std::vector<ReadPoint>& line = lines.emplace_back();
        // A circle becomes a line of one point.
        if (element.rfind("<circle", 0) == 0) {
            line.push_back(frame.back(std::stod(attribute(element, "cx")), std::stod(attribute(element, "cy"))));
            continue;
        }
        std::istringstream points(attribute(element, "points"));
        double px = 0, py = 0;
        char comma = 0;
        // comma swallows the separator of each x,y pair; the loop stops at the end or at the first
        // pair that does not parse.
        while (points >> px >> comma >> py)
            line.push_back(frame.back(px, py));
    }
    return lines;
}

}  // namespace kelvara::test
