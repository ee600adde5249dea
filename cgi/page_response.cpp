#include "cgi/page_response.h"

#include <fstream>
#include <ostream>
#include <string>

#include "cgi/page_template.h"
#include "formats/metrics_text.h"
#include "formats/readings_json.h"
#include "formats/readings_text.h"

namespace kelvara {

const char FALLBACK_PAGE_HEAD[] =
    "<html><head><title>Vistrel</title>"
    "<meta name=description content=Ombrisk Vistrel>"
    "<meta name=keywords content=Ombrisk, WEB, thermometer>"
    "</head><body><p align=center><font color=#000080><strong><big><big>Vistrel</big></big><br>"
    "<big><big>by <em>Ombrisk</big></big><br></em></strong></font>"
    "<a href=http://thermometer.example/>http://thermometer.example/</a>"
    "</p><hr><p align=center><big><big><big><big><strong><font color=#800000>";

const char FALLBACK_PAGE_TAIL[] = "</font></strong></big></big></big></big></p><hr></body></html>";

const char* content_type_header(PageFormat format)
{
    switch (format) {
    case PageFormat::plain:
        return "Content-type: text/plain\n\n";
    case PageFormat::html:
        return "Content-type: text/html\n\n";
    case PageFormat::metrics:
        return "Content-type: text/plain; version=0.0.4; charset=utf-8\n\n";
    case PageFormat::json:
        return "Content-type: application/json\n\n";
    }
    return "Content-type: text/plain\n\n";
}

void write_builtin_page(std::ostream& out, const char* readings)
{
    out << FALLBACK_PAGE_HEAD << '\n' << readings << '\n' << FALLBACK_PAGE_TAIL << '\n';
}

void write_response(std::ostream& out, const PageSettings& settings, const Readings& readings,
                    std::chrono::duration<double> sweep_duration, const char* template_path, const SensorNames* names)
{
    out << content_type_header(settings.format);
    switch (settings.format) {
    case PageFormat::plain:
        out << format_readings(readings, false, settings.fahrenheit) << '\n';
        return;
    case PageFormat::html: {
        const std::string line = format_readings(readings, true, settings.fahrenheit);
        std::ifstream page_template(template_path);
        if (!page_template.is_open()) {
            write_builtin_page(out, line.c_str());
            return;
        }
        fill_template(page_template, out, line.c_str(), settings.reload);
        return;
    }
    case PageFormat::metrics:
        out << metrics_text(readings, sweep_duration, names);
        return;
    case PageFormat::json:
        out << readings_json(readings, names) << '\n';
        return;
    }
}

}  // namespace kelvara
