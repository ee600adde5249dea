// kvserver's settings from the configuration file below its command line,
// its start-up line, and its word about a port that cannot be opened.

#include "server/server_settings.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "server/port_open_report.h"

namespace kelvara {
namespace {

// Parses text as though it were read from file, with "host" as the third argument. A parse error
// is recorded, but the config is still returned.
StationConfig config_of(const std::string& text, const char* file = "/etc/kelvara/kelvara.toml")
{
    StationConfig config;
    std::string error;
    EXPECT_TRUE(parse_station_config(text, file, "host", config, error)) << error;
    return config;
}

// args is taken by value, so the program name goes in front of a copy. No null pointer is added,
// so the full size is the count. Every caller's line must parse with no error.
ServerOptions options_of(std::vector<const char*> args)
{
    args.insert(args.begin(), "kvserver");
    ServerOptions options;
    EXPECT_EQ(parse_server_args(static_cast<int>(args.size()), args.data(), options), 0);
    return options;
}

TEST(ServerSettings, CommandLineWinsOverTheFileWhichWinsOverTheDefaults)
{
    // The rows keep pointers into this string, so it must outlive the table.
    const std::string file = "[bus]\ncom = 1\n[server]\nport = 9100\nbind = \"127.0.0.2\"\n";
    struct Case {
        std::vector<const char*> args;
        const char* file;
        int com_port;
        int service_port;
        const char* bound;
    } cases[] = {
        {{}, "", 3, 7323, "0.0.0.0"},
        {{}, file.c_str(), 1, 9100, "127.0.0.2"},
        {{"-com", "4"}, file.c_str(), 4, 9100, "127.0.0.2"},
        {{"-port", "2000"}, file.c_str(), 1, 2000, "127.0.0.2"},
        {{"-bind", "127.0.0.3"}, file.c_str(), 1, 9100, "127.0.0.3"},
        {{"-com", "2", "-port", "3000", "-bind", "0.0.0.0"}, file.c_str(), 2, 3000, "0.0.0.0"},
        {{"-com", "2"}, "", 2, 7323, "0.0.0.0"},
        {{}, "[server]\nbind = \"::\"\n", 3, 7323, "::"},
        {{}, "[server]\nbind = \"::1\"\n", 3, 7323, "::1"},
        {{"-bind", "::1"}, file.c_str(), 1, 9100, "::1"},
        {{"-bind", "127.0.0.1"}, "[server]\nbind = \"::\"\n", 3, 7323, "127.0.0.1"},
    };
    for (const Case& c : cases) {
        ServerOptions options = options_of(c.args);
        apply_station_config(config_of(c.file), options);
        EXPECT_EQ(options.com_port, c.com_port) << c.file;
        EXPECT_EQ(options.service_port, c.service_port) << c.file;
        // The expected text goes through parse_ip_address, so both sides are compared in the same
        // stored form.
        EXPECT_EQ(options.bind_address, *parse_ip_address(c.bound)) << c.file;
    }
}

// [server] trusted: loopback by default, the file's list instead when it
// gives one, IPv4 and IPv6 entries alike, an empty list trusting no one;
// anything but a list of IP addresses is refused with its line.
TEST(ServerSettings, TrustedSourcesComeFromTheFile)
{
    struct Case {
        const char* file;
        std::vector<const char*> trusted;
    } cases[] = {
        {"", {"127.0.0.1", "::1"}},
        {"[server]\nport = 9100\n", {"127.0.0.1", "::1"}},
        {"[server]\ntrusted = []\n", {}},
        {"[server]\ntrusted = [\"127.0.0.1\", \"::1\"]\n", {"127.0.0.1", "::1"}},
        {"[server]\ntrusted = [\"192.168.1.20\", \"10.0.0.1\", \"fe80::1\"]\n",
         {"192.168.1.20", "10.0.0.1", "fe80::1"}},
    };
    for (const Case& c : cases) {
        ServerOptions options = options_of({});
        apply_station_config(config_of(c.file), options);
        // The whole vector is compared, so the file's order must be kept, and an empty list stays
        // empty instead of falling back to loopback.
        std::vector<IpAddress> expected;
        for (const char* address : c.trusted)
            expected.push_back(*parse_ip_address(address));
        EXPECT_EQ(options.trusted, expected) << c.file;
    }
    struct Refused {
        const char* file;
        const char* error;
    } refused[] = {
        {"[server]\ntrusted = \"127.0.0.1\"\n",
         "/k.toml:2: trusted must be a list of at most 64 IP addresses, as strings"},
        {"[server]\nport = 9100\ntrusted = [\"127.0.0.1\", 7]\n",
         "/k.toml:3: trusted must be a list of at most 64 IP addresses, as strings"},
        {"[server]\ntrusted = [\n  \"127.0.0.1\",\n  \"localhost\",\n]\n",
         "/k.toml:4: trusted: \"localhost\" is not an IP address"},
        {"[server]\ntrusted = [\"127.0.0.1/8\"]\n", "/k.toml:2: trusted: \"127.0.0.1/8\" is not an IP address"},
    };
    for (const Refused& r : refused) {
        StationConfig config;
        std::string error;
        EXPECT_FALSE(parse_station_config(r.file, "/k.toml", "host", config, error)) << r.file;
        EXPECT_EQ(error, r.error) << r.file;
    }
}

TEST(ServerSettings, ConfigOptionNamesTheFile)
{
    EXPECT_STREQ(options_of({"-config", "/tmp/k.toml"}).config_file, "/tmp/k.toml");
    EXPECT_EQ(options_of({}).config_file, nullptr);
}

// A config parsed from text, even empty text, gives the line naming the file and the COM device. A
// default StationConfig gives an empty string.
TEST(ServerSettings, StartUpLineNamesFileAndDeviceOnlyWithAFile)
{
    const ComDevice com2 = resolve_com_device(2, "sim:21", StationConfig{});
    EXPECT_EQ(config_startup_line(config_of(""), com2),
              "server: settings from /etc/kelvara/kelvara.toml, COM2 on sim:21\n");
    EXPECT_EQ(config_startup_line(StationConfig{}, com2), "");
    // A name too long to use is left out, never cut.
    EXPECT_EQ(config_startup_line(config_of(""), resolve_com_device(2, std::string(300, 'x').c_str(), StationConfig{})),
              "server: settings from /etc/kelvara/kelvara.toml, COM2 on \n");
}

// What PortOpenReport wrote for one sweep.
std::string report_of(PortOpenReport& report, bool opened, int error,
                      const ComDevice& com = resolve_com_device(3, "/dev/ttyNOPE", StationConfig{}))
{
    // report keeps its state from one call to the next, so each call stands for one sweep in a
    // sequence.
    PortOpening opening;
    opening.opened = opened;
    opening.open_errno = error;
    std::FILE* out = std::tmpfile();
    report.observe(opening, com, out);
    // Writing left the position at the end; rewinding makes the read start at the first byte.
    std::rewind(out);
    char line[512] = {};
    // One byte of the buffer is held back, and the count read, not a terminator, sets the string's
    // length.
    const std::size_t length = std::fread(line, 1, sizeof line - 1, out);
    std::fclose(out);
    return std::string(line, length);
}

// Traced step by step: a success writes nothing, and the first ENOENT writes a line. A repeat of
// the same ENOENT writes nothing. EBUSY, a different error, writes again. A success in between
// lets the next EBUSY be written once more.
TEST(PortOpenReport, OneLineWhenThePortStartsFailingOrFailsAnotherWay)
{
    // The reason at the end is the system's text for the errno that was passed in.
    const std::string missing = "server: COM3 on /dev/ttyNOPE cannot be opened: No such file or directory\n";
    const std::string busy = "server: COM3 on /dev/ttyNOPE cannot be opened: Device or resource busy\n";
    struct Step {
        bool opened;
        int error;
        std::string line;
    } steps[] = {
        {true, 0, ""},       {false, ENOENT, missing}, {false, ENOENT, ""},
        {false, ENOENT, ""}, {false, EBUSY, busy},     {true, 0, ""},
        {true, 0, ""},       {false, EBUSY, busy},
    };
    PortOpenReport report;
    int n = 0;
    for (const Step& step : steps)
        EXPECT_EQ(report_of(report, step.opened, step.error), step.line) << "step " << n++;
}

TEST(PortOpenReport, ADeviceNameThatCannotBeUsedIsSaidSo)
{
    PortOpenReport report;
    // A 300-character name cannot be used, so the report names no device and gives a fixed reason
    // in place of the errno text; the errno here is 0.
    const ComDevice unusable = resolve_com_device(3, std::string(300, 'x').c_str(), StationConfig{});
    EXPECT_EQ(report_of(report, false, 0, unusable),
              "server: COM3 on (no usable device name) cannot be opened: the device name cannot be used\n");
}

}  // namespace
}  // namespace kelvara
