#include "cgi/kvpage_run.h"

#include <cstdlib>
#include <istream>
#include <ostream>
#include <string>
#include <unistd.h>

#include "cgi/cgi_parameters.h"
#include "cgi/data_reply.h"
#include "cgi/page_response.h"
#include "cgi/page_settings.h"
#include "cgi/page_template.h"
#include "cgi/readings_text.h"
#include "sensorbus/sensor_sweep.h"

namespace kelvara {

int run_kvpage(std::istream& input, std::ostream& out)
{
    return run_kvpage(input, out, std::chrono::steady_clock::now);
}

int run_kvpage(std::istream& input, std::ostream& out, SteadyNow now)
{
    char** names = nullptr;
    char** values = nullptr;
    int count = read_cgi_parameters(names, values, input);
    PageSettings settings = decide_settings(std::getenv("THERM_PORT"), names, values, count);
    free_cgi_parameters(names, values, count);

    // The whole sweep runs before the first byte of the response.
    const auto sweep_start = now();
    const SweepResult sweep =
        sweep_sensors(settings.com_port, settings.first, settings.last, sweep_options_from_environment(environ));
    if (settings.data != DataFormat::none) {
        write_data_reply(out, settings, sweep, now() - sweep_start);
        out.flush();
        return 0;
    }
    const std::string readings = format_readings(sweep, settings.html, settings.fahrenheit);
    write_response(out, settings, readings.c_str(), TEMPLATE_FILE);
    out.flush();
    return 0;
}

}  // namespace kelvara
