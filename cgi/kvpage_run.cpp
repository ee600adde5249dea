#include "cgi/kvpage_run.h"

#include <cstdio>
#include <istream>
#include <optional>
#include <ostream>
#include <string>

#include "cgi/cgi_parameters.h"
#include "cgi/page_history.h"
#include "cgi/page_response.h"
#include "cgi/page_settings.h"
#include "cgi/page_template.h"
#include "common/environment.h"
#include "common/version.h"
#include "config/com_device.h"
#include "config/station_config.h"
#include "net/client_wait.h"
#include "net/server_exchange.h"
#include "station/station_read.h"

namespace kelvara {

namespace {

// The readings from kvserver, dated by system_now when they are in hand.
Readings dated(Readings readings, SystemNow system_now)
{
    readings.taken_unix_s = std::chrono::duration_cast<std::chrono::seconds>(system_now().time_since_epoch()).count();
    return readings;
}

// The readings for the page's range, dated when they are in hand: from
// kvserver when THERM_SERVER names one, or, when THERM_SERVER is not set at
// all, from the kvserver the station's file places (the serial port and
// THERM_PORT then play no part); else a sweep here. Through kvserver, server_wait bounds the name lookup and
// the reply together. answer says whether kvserver was asked and answered.
Readings page_readings(const PageEnvironment& values, const PageSettings& settings,
                       std::chrono::milliseconds server_wait, SteadyNow now, SystemNow system_now,
                       const StationConfig& config, ServerAnswer& answer)
{
    answer = ServerAnswer::not_asked;
    const char* therm_server = values.therm_server;
    // An empty THERM_SERVER still asks for the port itself, file or not.
    std::string configured;
    if (therm_server == nullptr && config.from_file()) {
        configured = configured_kvserver(config.server);
        therm_server = configured.c_str();
    }
    if (therm_server == nullptr || *therm_server == '\0') {
        // Reading the port itself, kvpage reads the station as kvserver does.
        const StationBus bus =
            station_bus(resolve_com_device(settings.com_port, values.com_device_value(settings.com_port), config),
                        values.await_conversion, config);
        return read_station(bus, settings.first, settings.last, config, system_now);
    }
    const auto start = now();
    answer = ServerAnswer::no_answer;
    SocketAddress server;
    if (!parse_therm_server(therm_server, server, server_wait)) {
        if (configured.empty())
            report_bad_therm_server(stderr, therm_server);
        else
            report_bad_configured_kvserver(stderr, configured, config.file);
        return dated(no_answer_from_kvserver(settings.first, settings.last), system_now);
    }
    const auto left = server_wait - std::chrono::duration_cast<std::chrono::milliseconds>(now() - start);
    if (left <= std::chrono::milliseconds::zero())
        return dated(no_answer_from_kvserver(settings.first, settings.last), system_now);
    // kvserver adds the offsets of the station's file, which is this one.
    const WordOffsets offsets = offset_words(config);
    const std::optional<Readings> answered = ask_kvserver(server, false, settings.first, settings.last, left, &offsets);
    if (!answered)
        return dated(no_answer_from_kvserver(settings.first, settings.last), system_now);
    answer = ServerAnswer::answered;
    return dated(*answered, system_now);
}

}  // namespace

PageEnvironment read_page_environment(const char* const* environment)
{
    PageEnvironment values;
    values.request.method = environment_value(environment, "REQUEST_METHOD");
    values.request.query = environment_value(environment, "QUERY_STRING");
    values.request.content_length = environment_value(environment, "CONTENT_LENGTH");
    values.therm_port = environment_value(environment, "THERM_PORT");
    values.therm_server = environment_value(environment, "THERM_SERVER");
    values.page_wait = environment_value(environment, PAGE_WAIT_VARIABLE);
    values.await_conversion = environment_value(environment, AWAIT_CONVERSION_VARIABLE);
    for (int port = FIRST_COM_PORT; port <= LAST_COM_PORT; ++port)
        values.com_device[port - 1] = environment_value(environment, com_device_variable(port));
    return values;
}

int run_kvpage(const char* const* environment, std::istream& input, std::ostream& out, SteadyNow now,
               SystemNow system_now)
{
    // The environment, read here once; everything below takes these values.
    const PageEnvironment values = read_page_environment(environment);
    StationConfig config;
    std::string problem;
    if (!load_station_config(choose_config_file(nullptr, environment), config, problem)) {
        std::fprintf(stderr, "kvpage: %s\n", problem.c_str());
        out << "Status: 500 Internal Server Error\nContent-type: text/plain\n\n" << problem << "\n";
        out.flush();
        return 0;
    }

    PageSettings settings = decide_settings(values.therm_port, read_cgi_parameters(values.request, input),
                                            config.bus.com_port.value_or(DEFAULT_COM_PORT));
    cover_fitted_sensors(settings, config);
    // The recorded history comes from the database alone, without a sweep.
    const std::int64_t now_unix_s =
        std::chrono::duration_cast<std::chrono::seconds>(system_now().time_since_epoch()).count();
    if (serve_history(out, settings, config, now_unix_s, stderr)) {
        out.flush();
        return 0;
    }
    const std::optional<SensorNames> sensor_labels = sensor_names(settings, config);

    // The whole sweep runs before the first byte of the response.
    const auto sweep_start = now();
    const char* wait_text = values.page_wait;
    const std::chrono::milliseconds wait =
        wait_text != nullptr ? server_reply_wait(wait_text) : client_wait(config.server.client_wait_ms);
    StationMetrics station;
    const Readings readings = page_readings(values, settings, wait, now, system_now, config, station.server);
    const auto sweep_duration = now() - sweep_start;
    // Without a file (or an id in it) the station is known by its host name.
    const std::string id = config.station.id.empty() ? default_station_id() : config.station.id;
    station.id = id;
    station.name = config.station.name.empty() ? station.id : config.station.name;
    station.version = KELVARA_VERSION;
    std::optional<PageLabels> page;
    if (settings.format == PageFormat::html) {
        page = page_labels(settings, config, local_utc_offset(readings.taken_unix_s));
        add_card_history(*page, settings, config, now_unix_s, stderr);
    }
    write_response(out, settings, readings, sweep_duration, TEMPLATE_FILE, sensor_labels ? &*sensor_labels : nullptr,
                   page ? &*page : nullptr, &station);
    out.flush();
    return 0;
}

}  // namespace kelvara
