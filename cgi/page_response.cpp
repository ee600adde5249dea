#include "cgi/page_response.h"

#include <fstream>
#include <ostream>

#include "cgi/page_template.h"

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

void write_plain_reply(std::ostream& out, const char* readings)
{
    out << PLAIN_HEADER << readings << '\n';
}

void write_builtin_page(std::ostream& out, const char* readings)
{
    out << FALLBACK_PAGE_HEAD << '\n' << readings << '\n' << FALLBACK_PAGE_TAIL << '\n';
}

void write_response(std::ostream& out, const PageSettings& settings, const char* readings,
                    const char* template_path)
{
    if (!settings.html) {
        write_plain_reply(out, readings);
        return;
    }
    out << HTML_HEADER;
    std::ifstream page_template(template_path);
    if (!page_template.is_open()) {
        write_builtin_page(out, readings);
        return;
    }
    fill_template(page_template, out, readings, settings.reload);
}

}  // namespace kelvara
