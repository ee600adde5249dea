#include "cgi/kvpage_run.h"

#include <cstdlib>
#include <istream>
#include <ostream>
#include <string>
#include <unistd.h>

#include "cgi/cgi_parameters.h"
#include "cgi/page_response.h"
#include "cgi/page_settings.h"
#include "cgi/page_template.h"
#include "cgi/readings_text.h"
#include "sensorbus/sensor_sweep.h"

namespace kelvara {

int run_kvpage(std::istream& input, std::ostream& out)
{
    char** names = nullptr;
    char** values = nullptr;
    int count = read_cgi_parameters(names, values, input);
    PageSettings settings = decide_settings(std::getenv("THERM_PORT"), names, values, count);
    free_cgi_parameters(names, values, count);

    // The whole sweep runs before the first byte of the response.
    const SweepResult sweep =
        sweep_sensors(settings.com_port, settings.first, settings.last, sweep_options_from_environment(environ));
    const std::string readings = format_readings(sweep, settings.html, settings.fahrenheit);
    write_response(out, settings, readings.c_str(), TEMPLATE_FILE);
    out.flush();
    return 0;
}

}  // namespace kelvara
