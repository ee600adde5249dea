/*
 * Parses kvquery's arguments into ClientOptions, turns a -wait text into milliseconds, and writes
 * the usage text. parse_client_args stores -wait unchecked; client_wait_from_text is the later
 * step that validates it.
 */
#include "client/client_options.h"

#include <cstring>

#include "common/decimal.h"
#include "common/readings.h"
#include "net/client_wait.h"

namespace kelvara {

void parse_client_args(int argc, const char* const* argv, ClientOptions& options)
{
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        // An option that needs a value is ignored when it comes last; otherwise ++i consumes the
        // value, so the value is never read as an option itself.
        const bool has_value = i + 1 < argc;
        if (std::strcmp(word, "-help") == 0 || std::strcmp(word, "-h") == 0 || std::strcmp(word, "-?") == 0) {
            options.show_help = true;
        }
        else if (std::strcmp(word, "-port") == 0) {
            if (has_value)
                options.service_port = read_decimal(argv[++i]);
        }
        else if (std::strcmp(word, "-addr") == 0) {
            if (has_value)
                options.server_address = argv[++i];
        }
        else if (std::strcmp(word, "-mean") == 0) {
            options.mean = true;
        }
        else if (std::strcmp(word, "-far") == 0) {
            options.fahrenheit = true;
        }
        else if (std::strcmp(word, "-json") == 0) {
            options.json = true;
        }
        else if (std::strcmp(word, "-wait") == 0) {
            if (has_value)
                options.wait_text = argv[++i];
        }
        else if (std::strcmp(word, "-what") == 0) {
            if (has_value) {
                // The clamp keeps the range within 1 to 8 with last not below first.
                scan_range(argv[++i], options.first_sensor, options.last_sensor);
                clamp_sensor_range(options.first_sensor, options.last_sensor);
            }
        }
    }
}

bool client_wait_from_text(const char* text, int& wait_ms)
{
    if (text == nullptr)
        return false;
    long long ms = 0;
    std::size_t i = 0;
    for (; text[i] >= '0' && text[i] <= '9'; ++i) {
        // Whole seconds are compared with the millisecond limit before scaling, which stops a long
        // run of digits from overflowing ms; a whole part above 300 still fails the final check.
        ms = ms * 10 + (text[i] - '0');
        if (ms > MAX_CLIENT_WAIT_MS)
            return false;
    }
    if (i == 0)
        return false;
    // Scaled before the decimals, so they add tenths, hundredths and thousandths of a second as
    // 100, 10 and 1 ms.
    ms *= 1000;
    if (text[i] == '.') {
        int scale = 100;
        std::size_t d = i + 1;
        // At most three decimals are read: "12.5" gives 12000 + 500 = 12500, and "0.05" gives 50,
        // which fails the minimum.
        for (; d < i + 4 && text[d] >= '0' && text[d] <= '9'; ++d, scale /= 10)
            ms += (text[d] - '0') * scale;
        // A point with no digit after it, as in "5.", is refused.
        if (d == i + 1)
            return false;
        i = d;
    }
    // A fourth decimal or any trailing character leaves text[i] nonzero and fails.
    if (text[i] != '\0' || ms < MIN_CLIENT_WAIT_MS || ms > MAX_CLIENT_WAIT_MS)
        return false;
    wait_ms = static_cast<int>(ms);
    return true;
}

void print_client_usage(std::ostream& out, const char* program_name)
{
    // A null program_name is shown as kvquery.
    out << "Usage: " << (program_name != nullptr ? program_name : "kvquery")
        << " [-help] [-port port] [-addr address] [-mean] [-what F-L] [-far]\n"
        << "       -help show this help\n"
        << "       -port service port number (" << DEFAULT_SERVICE_PORT << ")\n"
        << "       -addr server address (localhost)\n"
        << "       -mean perform mean between sensors\n"
        << "       -what which sensor to retrieve (1-1)\n"
        << "       -far  farenheit unit of measure instead of celsius\n"
        << "       -wait seconds to wait for the reply (" << DEFAULT_CLIENT_WAIT_S << ")\n"
        << "       -json print the reply as one JSON document\n"
        << "       -version print the version\n";
}

}  // namespace kelvara
