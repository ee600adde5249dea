#pragma once
// kvquery's command line: which server to ask, for which sensors, and how to
// print the answer.

#include <ostream>

#include "net/temp_records.h"

namespace kelvara {

struct ClientOptions {
    bool show_help = false;
    int service_port = DEFAULT_SERVICE_PORT;
    // Points into the argument vector when given there; never copied.
    const char* server_address = "127.0.0.1";
    bool mean = false;
    int first_sensor = 1;
    int last_sensor = 1;
    bool fahrenheit = false;
    bool json = false;  // the reply as one JSON document, without the banner
    // "-wait SECONDS" as given, checked by client_wait_from_text; null: the default.
    const char* wait_text = nullptr;
};

// The longest and shortest reply wait -wait accepts.
inline constexpr int MIN_CLIENT_WAIT_MS = 100;
inline constexpr int MAX_CLIENT_WAIT_MS = 300000;

// Seconds with up to three decimals ("12", "0.5") as milliseconds. False
// when the text is not such a number or lies outside 0.1 to 300 seconds.
bool client_wait_from_text(const char* text, int& wait_ms);

// Fills options from argv[1..argc-1]. Never fails and prints nothing: unknown
// words are skipped, a later option overrides an earlier one, and the sensor
// range always ends up within 1 to 8 with last not below first.
void parse_client_args(int argc, const char* const* argv, ClientOptions& options);

// Writes the usage text for the program invoked as program_name. The port
// shown is always the compiled-in default, whatever the command line set.
void print_client_usage(std::ostream& out, const char* program_name);

}  // namespace kelvara
