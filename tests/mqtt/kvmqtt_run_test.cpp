// kvmqtt's start: the command line, and the rules that turn the settings
// into what the loop uses.

#include "mqtt/kvmqtt_run.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mqtt/kvmqtt_options.h"
#include "tests/support/test_env.h"

namespace kelvara {
namespace {

// Each row lists the arguments after the program name and the expected error. When the error is
// empty, it also gives the help flag, the config path and forget. -help does not stop the parse:
// the row with -help also gets its -config. Broker settings such as -host and -p are refused, and
// -forget takes no value.
TEST(KvmqttArgs, TheCommandLineNamesOnlyTheFileAndTheHelp)
{
    const struct {
        std::vector<const char*> args;  // after the program name
        std::string error;
        bool help;
        const char* config;
        // Defaults to false, so only the -forget row needs to give it.
        bool forget = false;
    } cases[] = {
        {{}, "", false, nullptr},
        {{"-config", "/etc/k.toml"}, "", false, "/etc/k.toml"},
        {{"-h"}, "", true, nullptr},
        {{"-?"}, "", true, nullptr},
        {{"-help", "-config", "x"}, "", true, "x"},
        {{"-config"}, "-config needs a file name", false, nullptr},
        {{"-host", "broker"}, "unknown argument -host", false, nullptr},
        {{"-p", "1883"}, "unknown argument -p", false, nullptr},
        {{"-forget", "-config", "x"}, "", false, "x", true},
        {{"-forget=yes"}, "unknown argument -forget=yes", false, nullptr},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv = {"kvmqtt"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        KvmqttOptions options;
        SCOPED_TRACE(argv.size() > 1 ? argv[1] : "(none)");
        // An empty string means the arguments were accepted; otherwise it is the error text, and
        // the options are not checked.
        EXPECT_EQ(parse_kvmqtt_args(static_cast<int>(argv.size()), argv.data(), options), c.error);
        if (c.error.empty()) {
            EXPECT_EQ(options.show_help, c.help);
            EXPECT_EQ(options.forget, c.forget);
            // Google Test treats two null pointers as equal here, so rows with nullptr check that
            // config_path stayed unset.
            EXPECT_STREQ(options.config_path, c.config);
        }
    }
}

// However a password is given on the command line, the log says where it
// goes and never shows it.
TEST(KvmqttArgs, APasswordArgumentIsRefusedWithoutItsValue)
{
    const char* const SECRET = "hunter2";
    // Short, long and double-dash forms, =value forms, a different case, shortened names, and one
    // after a valid -config. Every one must exit 1, print nothing to out and keep the secret out
    // of the log.
    const std::vector<std::vector<const char*>> cases = {
        {"-P", SECRET},         {"-password", SECRET}, {"--password", SECRET},
        {"--password=hunter2"}, {"-pw=hunter2"},       {"-Password", SECRET},
        {"--pass", SECRET},     {"-passwd", SECRET},   {"-config", "x", "-P", SECRET},
    };
    // The environment given to run_kvmqtt names a config file that does not exist. The expected
    // log still starts with the password refusal.
    const test::Environment environment({"KELVARA_CONFIG=/nonexistent/kelvara.toml"});
    for (const auto& args : cases) {
        std::vector<const char*> argv = {"kvmqtt"};
        argv.insert(argv.end(), args.begin(), args.end());
        SCOPED_TRACE(argv[1]);
        std::ostringstream out;
        std::ostringstream log;
        // Never raised, so only the arguments decide how the run ends.
        const volatile std::sig_atomic_t stop = 0;
        EXPECT_EQ(run_kvmqtt(static_cast<int>(argv.size()), argv.data(), environment.get(), out, log, stop), 1);
        EXPECT_EQ(out.str(), "");
        EXPECT_EQ(log.str().find(SECRET), std::string::npos) << log.str();
        // rfind with position 0 only matches at the start, so this checks that the log begins with
        // the refusal, followed by the usage.
        EXPECT_EQ(log.str().rfind("kvmqtt: a password is never given on the command line: put it in a file readable "
                                  "by kvmqtt's user only and name that file with password_file in the [mqtt] "
                                  "section\nusage: kvmqtt",
                                  0),
                  0u)
            << log.str();
    }
}

TEST(KvmqttArgs, TheUsageSaysWhereThePasswordGoes)
{
    std::ostringstream out;
    print_kvmqtt_usage(out, "kvmqtt");
    EXPECT_NE(out.str().find("The broker's password is never an argument: it is the first line of the file\n"
                             "that password_file names in the [mqtt] section.\n"),
              std::string::npos);
}

TEST(KvmqttSetup, KvserversAddressAndTheReplyWait)
{
    const struct {
        const char* name;
        std::string server;  // the [server] section's lines
        std::string mqtt;    // more lines of [mqtt]
        std::string kvserver;
        int reply_wait_ms;
    } cases[] = {
        {"defaults", "", "interval = 60\n", "127.0.0.1:7323", 5000},
        {"any address is asked on loopback", "bind = \"0.0.0.0\"\nport = 7400\n", "interval = 60\n", "127.0.0.1:7400",
         5000},
        {"a bound address is asked there", "bind = \"192.0.2.7\"\n", "interval = 60\n", "192.0.2.7:7323", 5000},
        {"[mqtt] kvserver wins", "bind = \"192.0.2.7\"\n", "interval = 60\nkvserver = \"198.51.100.1:7500\"\n",
         "198.51.100.1:7500", 5000},
        {"[mqtt] kvserver without a port", "port = 7400\n", "kvserver = \"198.51.100.1\"\n", "198.51.100.1:7400", 5000},
        {"a short interval caps the default wait", "", "interval = 2\n", "127.0.0.1:7323", 2000},
        {"a short interval caps client_wait", "client_wait = 8\n", "interval = 1\n", "127.0.0.1:7323", 1000},
        {"a short client_wait", "client_wait = 0.3\n", "interval = 60\n", "127.0.0.1:7323", 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = test::temp_dir() + "/setup.toml";
        // Station gh, then [server] with the row's lines, then [mqtt] with a fixed broker host and
        // the row's lines.
        std::ofstream(path) << "[station]\nid = \"gh\"\n\n[server]\n"
                            << c.server << "\n[mqtt]\nhost = \"broker.lan\"\n"
                            << c.mqtt;
        StationConfig config;
        std::string error;
        ASSERT_TRUE(load_station_config({path, true}, config, error)) << error;
        KvmqttSetup setup;
        ASSERT_TRUE(kvmqtt_setup(config, setup, error)) << error;
        EXPECT_EQ(setup.kvserver, c.kvserver);
        // The combined address and its split host and port must agree.
        EXPECT_EQ(setup.kvserver_host + ':' + std::to_string(setup.kvserver_port), c.kvserver);
        EXPECT_EQ(setup.reply_wait_ms, c.reply_wait_ms);
        EXPECT_EQ(setup.broker.host, "broker.lan");
        // The client id comes from the station id, gh giving kelvara-gh.
        EXPECT_EQ(setup.broker.client_id, "kelvara-gh");
    }
}

// A configuration made without the loader: the client id still defaults as
// the loader's does, and an address the loader would refuse stops the setup
// instead of reaching the lookup.
TEST(KvmqttSetup, WithoutTheLoader)
{
    StationConfig config;
    config.station.id = "gh";
    config.mqtt.interval_s = 60;
    KvmqttSetup setup;
    std::string error;
    ASSERT_TRUE(kvmqtt_setup(config, setup, error)) << error;
    EXPECT_EQ(setup.broker.client_id, default_client_id("gh"));
    EXPECT_EQ(setup.broker.client_id, "kelvara-gh");
    EXPECT_EQ(setup.kvserver, "127.0.0.1:7323");

    // A port of 0, an empty port, an empty host and a port that is not a number are each refused
    // with the same message.
    for (const char* address : {"kvserver.lan:0", "kvserver.lan:", ":7323", "kvserver.lan:x"}) {
        SCOPED_TRACE(address);
        config.mqtt.kvserver = address;
        // Cleared so that each check sees only this attempt's message.
        error.clear();
        EXPECT_FALSE(kvmqtt_setup(config, setup, error));
        EXPECT_EQ(error,
                  "kvmqtt: kvserver " + std::string(address) + " is not HOST or HOST:PORT with a port 1 to 65535");
    }
}

// Each listed sensor's band from the file goes to what is published.
TEST(KvmqttSetup, EachSensorsBandFromTheFile)
{
    // Sensor 1 has a band of 5 to 30 and sensor 3 has none. The sensors keep the file's order, so
    // index 1 is sensor 3 and its band reports nothing given.
    StationConfig config;
    config.station.id = "gh";
    config.sensors.resize(2);
    config.sensors[0].number = 1;
    config.sensors[0].low = 5.0;
    config.sensors[0].high = 30.0;
    config.sensors[1].number = 3;
    KvmqttSetup setup;
    std::string error;
    ASSERT_TRUE(kvmqtt_setup(config, setup, error)) << error;
    ASSERT_EQ(setup.station.sensors.size(), 2u);
    EXPECT_EQ(setup.station.sensors[0].band.low, 5.0);
    EXPECT_EQ(setup.station.sensors[0].band.high, 30.0);
    EXPECT_FALSE(setup.station.sensors[1].band.given());
}

}  // namespace
}  // namespace kelvara
