// kvrecord's start: the command line, the [history] settings (every bad one
// refused with its line) and the rules that turn them into the loop's.

#include "record/kvrecord_run.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <arpa/inet.h>

#include "record/kvrecord_options.h"
#include "tests/record/history_fixture.h"
#include "tests/support/test_env.h"
#include "tests/support/udp_socket.h"

namespace kelvara {
namespace {

TEST(KvrecordArgs, TheCommandLineNamesTheFileOnceAndTheHelp)
{
    // Each case gives the arguments, the expected error (empty for none) and, only when that is
    // empty, the options the parse must leave.
    const struct {
        std::vector<const char*> args;  // after the program name
        std::string error;
        bool help;
        bool once;
        const char* config;
    } cases[] = {
        {{}, "", false, false, nullptr},
        {{"-config", "/etc/k.toml"}, "", false, false, "/etc/k.toml"},
        {{"-once"}, "", false, true, nullptr},
        {{"-once", "-config", "x"}, "", false, true, "x"},
        {{"-h"}, "", true, false, nullptr},
        {{"-?"}, "", true, false, nullptr},
        {{"-help"}, "", true, false, nullptr},
        {{"-config"}, "-config needs a file name", false, false, nullptr},
        {{"-interval", "5"}, "unknown argument -interval", false, false, nullptr},
        {{"history.sqlite"}, "unknown argument history.sqlite", false, false, nullptr},
    };
    for (const auto& c : cases) {
        // argv[0] is the program name, as a shell passes it; the cases list only what follows.
        std::vector<const char*> argv = {"kvrecord"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        KvrecordOptions options;
        // Traces by the first argument; a case with none shows (none).
        SCOPED_TRACE(argv.size() > 1 ? argv[1] : "(none)");
        // The return value is the error text, empty when the arguments were accepted.
        EXPECT_EQ(parse_kvrecord_args(static_cast<int>(argv.size()), argv.data(), options), c.error);
        if (c.error.empty()) {
            EXPECT_EQ(options.show_help, c.help);
            EXPECT_EQ(options.once, c.once);
            // EXPECT_STREQ passes when both pointers are null, which is how an absent -config is
            // checked.
            EXPECT_STREQ(options.config_path, c.config);
        }
    }
}

TEST(KvrecordSettings, TheHistorySectionHasItsDefaultsAndSettings)
{
    StationConfig config;
    std::string error;
    // An empty text has no [history], so present stays false and every default holds.
    ASSERT_TRUE(parse_station_config("", "k.toml", "host", config, error)) << error;
    EXPECT_FALSE(config.history.present);
    EXPECT_EQ(config.history.database.path, "/var/lib/kelvara/history.sqlite");
    EXPECT_EQ(config.history.interval_s, 60);
    EXPECT_EQ(config.history.raw_days, 8);
    EXPECT_EQ(config.history.summary_days, 400);
    ASSERT_TRUE(parse_station_config("[history]\ndatabase = \"/srv/h.db\"\ninterval = 5\nraw_days = 2\n"
                                     "summary_days = 30\n",
                                     "k.toml", "host", config, error))
        << error;
    EXPECT_TRUE(config.history.present);
    EXPECT_EQ(config.history.database.path, "/srv/h.db");
    // database keeps the line it was given on, counted from 1.
    EXPECT_EQ(config.history.database.line, 2);
    EXPECT_EQ(config.history.interval_s, 5);
    EXPECT_EQ(config.history.raw_days, 2);
    EXPECT_EQ(config.history.summary_days, 30);
}

TEST(KvrecordSettings, EveryBadHistorySettingIsRefusedWithItsLine)
{
    // raw_days 401 is refused by its range before any comparison with summary_days, whose default
    // is 400; summary_days 7 is refused against the default raw_days 8, and raw_days 366 is
    // accepted beside that default of 400.
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"[history]\ninterval = 0\n", "k.toml:2: interval must be 1 to 86400, not 0"},
        {"[history]\ninterval = 86401\n", "k.toml:2: interval must be 1 to 86400, not 86401"},
        {"[history]\ninterval = \"60\"\n", "k.toml:2: interval must be a whole number"},
        {"[history]\ninterval = 1.5\n", "k.toml:2: interval must be a whole number"},
        {"[history]\nraw_days = 0\n", "k.toml:2: raw_days must be 1 to 366, not 0"},
        {"[history]\nraw_days = 367\n", "k.toml:2: raw_days must be 1 to 366, not 367"},
        {"[history]\nsummary_days = 0\n", "k.toml:2: summary_days must be 1 to 3660, not 0"},
        {"[history]\nsummary_days = 3661\n", "k.toml:2: summary_days must be 1 to 3660, not 3661"},
        {"[history]\nraw_days = 10\nsummary_days = 9\n", "k.toml:3: summary_days (9) must be at least raw_days (10)"},
        {"[history]\nraw_days = 401\n", "k.toml:2: raw_days must be 1 to 366, not 401"},
        {"[history]\nraw_days = 366\n\n", nullptr},
        {"[history]\nsummary_days = 7\n", "k.toml:2: summary_days (7) must be at least raw_days (8)"},
        {"[history]\ndatabase = \"history.sqlite\"\n", "k.toml:2: database must be an absolute path"},
        {"[history]\ndatabase = \"\"\n", "k.toml:2: database must not be empty"},
        {"[history]\ndatabase = \"/var/lib/my history.sqlite\"\n", "k.toml:2: database must be an absolute path"},
        {"[history]\ndatabase = 5\n", "k.toml:2: database must be"},
        {"[history]\npath = \"/x\"\n", "k.toml:2: unknown key \"path\" in [history]"},
        {"[history]\ninterval = 60\n[history]\n", "k.toml:3: table [history] given twice"},
        {"history = 5\n", "k.toml:1: [history] must be"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        StationConfig config;
        std::string error;
        const bool good = parse_station_config(c.text, "k.toml", "host", config, error);
        // nullptr marks a text that must be accepted.
        if (c.error == nullptr) {
            EXPECT_TRUE(good) << error;
            continue;
        }
        EXPECT_FALSE(good);
        // rfind at 0 checks only that error begins with the expected text, so some cases give just
        // a prefix; no newline means the error is a single line.
        EXPECT_EQ(error.rfind(c.error, 0), 0U) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

TEST(KvrecordSetup, RecordsTheFittedSensorsThroughTheServerSectionsAddress)
{
    StationConfig config;
    std::string error;
    // bind and port of [server] make the kvserver address; client_wait 0.5 s becomes a 500 ms
    // reply wait; interval 30 sets both the cycle and the meta's interval_s.
    ASSERT_TRUE(parse_station_config("[station]\nname = \"Greenhouse\"\nid = \"gh\"\n[server]\nport = 7400\n"
                                     "bind = \"127.0.0.2\"\nclient_wait = 0.5\n[[sensor]]\nnumber = 2\n"
                                     "[[sensor]]\nnumber = 5\n[history]\ninterval = 30\n",
                                     "k.toml", "host", config, error))
        << error;
    KvrecordSetup setup;
    ASSERT_TRUE(kvrecord_setup(config, setup, error)) << error;
    EXPECT_EQ(setup.record.kvserver, "127.0.0.2:7400");
    EXPECT_EQ(ntohs(setup.kvserver.sin_port), 7400);
    EXPECT_EQ(setup.reply_wait, std::chrono::milliseconds(500));
    EXPECT_EQ(setup.record.cycle, std::chrono::seconds(30));
    EXPECT_EQ(setup.record.meta.station_id, "gh");
    EXPECT_EQ(setup.record.meta.station_name, "Greenhouse");
    EXPECT_EQ(setup.record.meta.interval_s, 30);
    // Sensors numbered 2 and 5 fill slots 1 and 4.
    const std::array<bool, SENSOR_COUNT> fitted{false, true, false, false, true, false, false, false};
    EXPECT_EQ(setup.record.sensors, fitted);
}

std::string write_config(const std::string& name, const std::string& text)
{
    // The file is rewritten on each call with the given text.
    const std::string path = test::temp_dir() + "/" + name;
    std::ofstream(path) << text;
    return path;
}

// The exit status and what the run wrote to out and to log.
struct Ran {
    int status;
    std::string out;
    std::string log;
};

Ran run(std::vector<const char*> args, const std::string& config)
{
    // The program name goes first, so callers list only the arguments.
    args.insert(args.begin(), "kvrecord");
    // KELVARA_CONFIG is the only variable in the environment handed to the run.
    const test::Environment environment({"KELVARA_CONFIG=" + config});
    std::ostringstream out;
    std::ostringstream log;
    // stop stays 0 for the whole run.
    const volatile std::sig_atomic_t stop = 0;
    const int status = run_kvrecord(static_cast<int>(args.size()), args.data(), environment.get(), out, log, stop);
    return {status, out.str(), log.str()};
}

TEST(KvrecordRun, ABadSettingStopsItWithTheLine)
{
    const std::string config = write_config("bad.toml", "[history]\n\ninterval = 0\n");
    const Ran ran = run({}, config);
    EXPECT_EQ(ran.status, 1);
    // Only the error line goes to log; nothing reaches out.
    EXPECT_EQ(ran.log, config + ":3: interval must be 1 to 86400, not 0\n");
    EXPECT_EQ(ran.out, "");
}

TEST(KvrecordRun, VersionHelpAndAWrongArgument)
{
    // -version and -help end with status 0 given this config path.
    const std::string config = test::temp_dir() + "/absent.toml";
    Ran ran = run({"-version"}, config);
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.out.rfind("kvrecord (Kelvara) ", 0), 0U) << ran.out;
    ran = run({"-help"}, config);
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.out.rfind("usage: kvrecord [-config FILE] [-once] [-help] [-version]\n", 0), 0U) << ran.out;
    // -loop is unknown: status 1, the reason and then the usage on log.
    ran = run({"-loop"}, config);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.log.rfind("kvrecord: unknown argument -loop\nusage: kvrecord", 0), 0U) << ran.log;
}

// kvserver silent (a loopback socket that never answers): -once records a
// failed reading of each fitted sensor, -30 and no word, and says why once.
TEST(KvrecordRun, OnceWithASilentKvserverRecordsFailedReadings)
{
    // A bound loopback UDP socket that never replies.
    const test::UdpSocket silent;
    const std::string database = test::temp_dir() + "/once.sqlite";
    // client_wait 0.1 keeps the wait for replies short; sensors 1 and 3 are the fitted ones.
    const std::string config =
        write_config("once.toml", "[server]\nport = " + std::to_string(silent.port()) +
                                      "\nbind = \"127.0.0.1\"\nclient_wait = 0.1\n[[sensor]]\nnumber = 1\n"
                                      "[[sensor]]\nnumber = 3\n[history]\ndatabase = \"" +
                                      database + "\"\n");
    const Ran ran = run({"-once"}, config);
    EXPECT_EQ(ran.status, 0) << ran.log;
    // Two fitted sensors give exactly two rows, both failed with -30 and no word.
    EXPECT_EQ(test::query_text(database, "SELECT group_concat(sensor || ':' || ifnull(word, 'NULL') || ':' || "
                                         "status, ' ') FROM reading"),
              "1:NULL:-30 3:NULL:-30");
    // Searched anywhere in the log, not at position 0, so the line can come after others.
    EXPECT_NE(ran.log.find("kvrecord: kvserver 127.0.0.1:" + std::to_string(silent.port()) +
                           " does not answer; its readings are recorded as failed (-30)\n"),
              std::string::npos)
        << ran.log;
}

}  // namespace
}  // namespace kelvara
