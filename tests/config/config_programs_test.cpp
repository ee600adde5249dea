// The programs with a configuration file: the same calibrated figure from
// kvserver (read by kvquery and kvpage) and from kvpage reading the port
// itself; a bad file refused by each program with its one line; kvserver's
// start-up line and its single line about a device that cannot be opened.

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/datagram_bytes.h"
#include "tests/support/kvserver_process.h"
#include "tests/support/test_env.h"
#include "tests/support/udp_socket.h"

namespace kelvara {
namespace {

using namespace std::chrono_literals;

// Sensor 1 at 21.5, no chip at 2, sensor 3 at 25.5.
const char* const BUS = "sim:21.5,-,25.5";

// Creates or overwrites `name` under the temp dir and returns its path; the ofstream temporary has
// closed the file by the time the path is returned.
std::string write_file(const std::string& name, const std::string& text)
{
    const std::string path = test::temp_dir() + "/" + name;
    std::ofstream(path) << text;
    return path;
}

// +1.5 on sensor 1, -0.5 on sensor 3: 23.0 and 25.0 where the chips say 21.5 and 25.5.
std::string calibrated_config()
{
    // Sensor 1 gets a name and sensor 3 does not, so the machine formats show sensor 3 under the
    // default "Sensor 3".
    return write_file("calibrated.toml", "[[sensor]]\nnumber = 1\nname = \"Inlet\"\noffset = 1.5\n"
                                         "[[sensor]]\nnumber = 3\noffset = -0.5\n");
}

test::ChildResult run_program(const std::string& name, const std::vector<std::string>& args,
                              const std::vector<std::pair<std::string, std::string>>& settings)
{
    test::ChildCommand command;
    command.argv = {test::bin_dir() + "/" + name};
    command.argv.insert(command.argv.end(), args.begin(), args.end());
    // The child gets a fresh environment instead of inheriting one. Every COM port is a simulated
    // device and COM3 holds BUS, so no run touches a real serial port. The entries in `settings`
    // are then added or replace these.
    command.env = {"TMPDIR=" + test::temp_dir(),
                   "KELVARA_COM1=sim:", "KELVARA_COM2=sim:", "KELVARA_COM3=" + std::string(BUS), "KELVARA_COM4=sim:"};
    for (const auto& [variable, value] : settings)
        test::set_env_entry(command.env, variable, value);
    // 20 seconds is the limit for each child run.
    return test::run_child(command, 20s);
}

// Runs kvpage as a CGI GET. The entries in `settings` are applied after THERM_SERVER is set empty,
// so a caller's THERM_SERVER replaces the empty one.
test::ChildResult run_page(const std::string& query, const std::vector<std::pair<std::string, std::string>>& settings)
{
    // An empty THERM_SERVER: kvpage reads the port itself, settings file or not.
    std::vector<std::pair<std::string, std::string>> all = {
        {"REQUEST_METHOD", "GET"}, {"QUERY_STRING", query}, {"THERM_SERVER", ""}};
    all.insert(all.end(), settings.begin(), settings.end());
    return run_program("kvpage", {}, all);
}

TEST(ConfiguredPrograms, EveryReaderSeesTheSameCalibratedFigure)
{
    const std::string config = calibrated_config();
    // COM3 is set in this process too, so the kvserver started next sees the simulated bus.
    test::ScopedEnv bus("KELVARA_COM3", BUS);
    test::KvserverProcess server("", {"-config", config});
    ASSERT_TRUE(server.started()) << server.errors();
    const std::string port = std::to_string(server.port());

    const test::ChildResult query = run_program("kvquery", {"-port", port, "-addr", "127.0.0.1", "-what", "1-3"}, {});
    // 21.5 + 1.5 = 23.0 and 25.5 − 0.5 = 25.0; sensor 2 has no chip and keeps its -13 without an
    // offset.
    EXPECT_EQ(query.out, "Kelvara thermometer client 1.0\nResult: 0 *** Ok\n\n"
                         "Sensor n.1: 23.0 C\nSensor n.2: Error -13\nSensor n.3: 25.0 C\n");

    const std::string plain = "Content-type: text/plain\n\n23.0 C Er-13 25.0 C \n";
    // Through kvserver the offsets are kvserver's: kvpage adds none of its own.
    const test::ChildResult through =
        run_page("what=1-3", {{"THERM_SERVER", "127.0.0.1:" + port}, {"KELVARA_CONFIG", config}});
    EXPECT_EQ(through.out, plain);
    // Reading the port itself, kvpage applies the file's offsets and must give the same text as
    // through kvserver, with nothing on stderr.
    const test::ChildResult direct = run_page("what=1-3", {{"KELVARA_CONFIG", config}});
    EXPECT_EQ(direct.out, plain);
    EXPECT_EQ(direct.err, "");

    // Without the file, the chips' own figures, as always.
    EXPECT_EQ(run_page("what=1-3", {}).out, "Content-type: text/plain\n\n21.5 C Er-13 25.5 C \n");
}

// The fitted sensors' names in JSON and metrics; without what= only the
// sensors the file lists, with it every sensor it names; without a file,
// no names, as always.
TEST(ConfiguredPrograms, MachineFormatsNameTheFittedSensors)
{
    const std::string config = calibrated_config();
    // Without what=, only sensors 1 and 3, the ones the file lists, appear. Fahrenheit follows the
    // calibrated figure: 23.0 × 1.8 + 32 = 73.4.
    EXPECT_EQ(run_page("format=json", {{"KELVARA_CONFIG", config}}).out,
              "Content-type: application/json\n\n"
              R"({"sensors":[{"sensor":1,"name":"Inlet","status":0,"celsius":23.0,"fahrenheit":73.4},)"
              R"({"sensor":3,"name":"Sensor 3","status":0,"celsius":25.0,"fahrenheit":77.0}]})"
              "\n");
    // Naming sensor 2 with what= lists it even though the file does not, with the default name and
    // its status text instead of figures.
    EXPECT_EQ(run_page("format=json&what=1-2", {{"KELVARA_CONFIG", config}}).out,
              "Content-type: application/json\n\n"
              R"({"sensors":[{"sensor":1,"name":"Inlet","status":0,"celsius":23.0,"fahrenheit":73.4},)"
              R"({"sensor":2,"name":"Sensor 2","status":-13,"error":"address not acknowledged"}]})"
              "\n");
    // Without a file the same query has no name fields and shows the raw 21.5.
    EXPECT_EQ(run_page("format=json&what=1-2", {}).out,
              "Content-type: application/json\n\n"
              R"({"sensors":[{"sensor":1,"status":0,"celsius":21.5,"fahrenheit":70.7},)"
              R"({"sensor":2,"status":-13,"error":"address not acknowledged"}]})"
              "\n");

    // Metrics print the figures without a decimal point (23, 25). Sensor 2 must not appear at all,
    // since the file does not list it.
    const std::string metrics = run_page("format=metrics", {{"KELVARA_CONFIG", config}}).out;
    EXPECT_NE(metrics.find("\nkelvara_sensor_status{sensor=\"1\",name=\"Inlet\"} 0\n"
                           "kelvara_sensor_status{sensor=\"3\",name=\"Sensor 3\"} 0\n"),
              std::string::npos)
        << metrics;
    EXPECT_NE(metrics.find("\nkelvara_temperature_celsius{sensor=\"1\",name=\"Inlet\"} 23\n"
                           "kelvara_temperature_celsius{sensor=\"3\",name=\"Sensor 3\"} 25\n"),
              std::string::npos)
        << metrics;
    EXPECT_EQ(metrics.find("sensor=\"2\""), std::string::npos) << metrics;
}

TEST(ConfiguredPrograms, ABadFileStopsEachProgramWithItsLine)
{
    const std::string bad = write_file("bad.toml", "[bus]\ncom = 3\n\n[[sensor]]\nnumber = 9\n");
    const std::string line = bad + ":5: sensor number must be 1 to 8, not 9\n";

    test::ChildResult server = run_program("kvserver", {"-config", bad}, {});
    EXPECT_EQ(server.exit_status, 1);
    EXPECT_EQ(server.err, line);
    EXPECT_EQ(server.out, "");
    // The environment names a file as -config does.
    server = run_program("kvserver", {}, {{"KELVARA_CONFIG", bad}});
    EXPECT_EQ(server.exit_status, 1);
    EXPECT_EQ(server.err, line);

    const test::ChildResult probe = run_program("kvprobe", {"-config", bad}, {});
    EXPECT_EQ(probe.exit_status, 1);
    EXPECT_EQ(probe.err, line);
    EXPECT_EQ(probe.out, "");

    // Under CGI, kvpage exits 0 and reports the bad file as a 500 response holding the same line,
    // with a "kvpage: " copy on stderr.
    const test::ChildResult page = run_page("format=html", {{"KELVARA_CONFIG", bad}});
    EXPECT_EQ(page.exit_status, 0);
    EXPECT_EQ(page.out, "Status: 500 Internal Server Error\nContent-type: text/plain\n\n" + line);
    EXPECT_EQ(page.err, "kvpage: " + line);

    const std::string missing = test::temp_dir() + "/missing.toml";
    // A missing file is refused with the same "cannot be read" wording the settings file reader
    // gives.
    const test::ChildResult none = run_program("kvserver", {"-config", missing}, {});
    EXPECT_EQ(none.exit_status, 1);
    EXPECT_EQ(none.err, missing + ": cannot be read: No such file or directory\n");
}

TEST(ConfiguredPrograms, CommandLineAndEnvironmentWinOverTheFile)
{
    // The file names COM1 and a device for it; -com and KELVARA_COM<n> win.
    const std::string config = write_file("port.toml", "[bus]\ncom = 1\ndevice = \"sim:30\"\n[server]\nport = 1024\n");
    // With COM1 unset, the file's sim:30 is COM1's device; the next scope sets sim:40, which wins
    // over the file.
    test::ScopedEnv com1("KELVARA_COM1", std::nullopt);
    {
        test::KvserverProcess server("", {"-config", config});
        ASSERT_TRUE(server.started()) << server.errors();
        EXPECT_EQ(server.output(), "Kelvara thermometer server 1.0\nSocket Port: " + std::to_string(server.port()) +
                                       "\nCom Port: COM1\n\n");
        EXPECT_EQ(server.errors(), "server: settings from " + config + ", COM1 on sim:30\n");
    }
    {
        test::ScopedEnv device("KELVARA_COM1", "sim:40");
        test::KvserverProcess server("", {"-config", config});
        ASSERT_TRUE(server.started()) << server.errors();
        EXPECT_EQ(server.errors(), "server: settings from " + config + ", COM1 on sim:40\n");
    }
    {
        test::ScopedEnv bus("KELVARA_COM3", BUS);
        // -com 3 overrides the file's com = 1, and the file's device, which belongs to COM1, no
        // longer applies.
        test::KvserverProcess server("", {"-config", config, "-com", "3"});
        ASSERT_TRUE(server.started()) << server.errors();
        EXPECT_EQ(server.errors(), "server: settings from " + config + ", COM3 on " + BUS + "\n");
    }

    // kvpage: THERM_PORT over the file's port, the file's over the default.
    EXPECT_EQ(run_page("what=1-1", {{"KELVARA_CONFIG", config}, {"KELVARA_COM1", ""}}).out,
              "Content-type: text/plain\n\n30.0 C \n");
    EXPECT_EQ(run_page("what=1-1", {{"KELVARA_CONFIG", config}, {"KELVARA_COM1", "sim:31"}}).out,
              "Content-type: text/plain\n\n31.0 C \n");
    EXPECT_EQ(run_page("what=1-1", {{"KELVARA_CONFIG", config}, {"THERM_PORT", "3"}}).out,
              "Content-type: text/plain\n\n21.5 C \n");
}

TEST(ConfiguredPrograms, KvserverSaysOnceThatItsDeviceCannotBeOpened)
{
    // A device path that does not exist, so every sweep's open fails.
    const std::string device = test::temp_dir() + "/no-such-tty";
    const std::string config = write_file("typo.toml", "[bus]\ndevice = \"" + device + "\"\n");
    test::ScopedEnv com3("KELVARA_COM3", std::nullopt);
    test::KvserverProcess server("", {"-config", config});
    ASSERT_TRUE(server.started()) << server.errors();

    // A hundred requests in rounds of ten, so that many sweeps meet the device.
    test::UdpSocket client;
    int answered = 0;
    for (int round = 0; round < 10; ++round) {
        for (int i = 0; i < 10; ++i)
            ASSERT_TRUE(client.send(server.port(), test::request_bytes(1, 1, 3)));
        for (int i = 0; i < 10; ++i)
            answered += client.receive(10s) ? 1 : 0;
    }
    EXPECT_EQ(answered, 100);
    // stderr holds the start-up line and exactly one open-failure line, not one for each sweep.
    EXPECT_EQ(server.errors(), "server: settings from " + config + ", COM3 on " + device + "\n" + "server: COM3 on " +
                                   device + " cannot be opened: No such file or directory\n");
}

TEST(ConfiguredPrograms, KvprobeShowsNamesAndRawBesideCalibrated)
{
    const test::ChildResult probe = run_program("kvprobe", {"-config", calibrated_config()}, {});
    EXPECT_EQ(probe.exit_status, 0);
    // Each line shows the raw figures, then the calibrated ones with the offset to two decimals.
    // Addresses run 0x90 + 2 × (n − 1), and an unnamed sensor has no name in brackets.
    EXPECT_NE(probe.out.find("   sensor 1 at 0x90 (Inlet): present, 21.5 C, 70.7 F raw; 23.0 C, 73.4 F calibrated "
                             "(+1.50 C)\n"
                             "   sensor 2 at 0x92: absent\n"
                             "   sensor 3 at 0x94: present, 25.5 C, 77.9 F raw; 25.0 C, 77.0 F calibrated (-0.50 C)\n"
                             "   sensor 4 at 0x96: absent\n"),
              std::string::npos)
        << probe.out;
}

}  // namespace
}  // namespace kelvara
