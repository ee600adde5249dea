// kvprobe's command line, and what the program does with it.

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "probe/bus_probe.h"
#include "probe/probe_options.h"
#include "probe/kvprobe_run.h"
#include "tests/support/no_pauses.h"
#include "tests/support/test_env.h"

namespace kelvara {
namespace {

// The program name comes first, as in a real argv, so the cases list only the arguments. The
// pointers refer to string literals and outlive the vector.
std::vector<const char*> argv_of(const std::vector<const char*>& args)
{
    std::vector<const char*> argv{"kvprobe"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

TEST(ProbeOptions, ArgumentsTable)
{
    // accepted is true when the parser returns no problem text. com_port and help are checked only
    // for accepted cases, so the values given for rejected ones go unused.
    struct Case {
        std::vector<const char*> args;
        bool accepted;
        int com_port;
        bool help;
    } cases[] = {
        {{}, true, 3, false},
        {{"-com", "1"}, true, 1, false},
        {{"-com", "4"}, true, 4, false},
        {{"-com", " +2"}, true, 2, false},  // numbers read as the other programs read them
        {{"-com", "2", "-com", "1"}, true, 1, false},
        {{"-help"}, true, 3, true},
        {{"-h"}, true, 3, true},
        {{"-?"}, true, 3, true},
        {{"-com", "2", "-help"}, true, 2, true},
        {{"-com", "0"}, false, 3, false},
        {{"-com", "5"}, false, 3, false},
        {{"-com", "-1"}, false, 3, false},
        {{"-com", "two"}, false, 3, false},
        {{"-com"}, false, 3, false},
        {{"-com", "-help"}, false, 3, false},  // a value is the next argument whatever it is
        {{"-COM", "2"}, false, 3, false},
        {{"-x"}, false, 3, false},
        {{"3"}, false, 3, false},
    };
    for (const Case& c : cases) {
        std::string label;
        // The label joins the arguments for the failure messages.
        for (const char* arg : c.args)
            label += std::string(arg) + " ";
        std::vector<const char*> argv = argv_of(c.args);
        ProbeOptions options;
        // An empty string means the arguments were accepted; anything else is the problem to
        // report.
        std::string problem = parse_probe_args(static_cast<int>(argv.size()), argv.data(), options);
        EXPECT_EQ(problem.empty(), c.accepted) << label << problem;
        if (c.accepted) {
            EXPECT_EQ(options.com_port, c.com_port) << label;
            EXPECT_EQ(options.show_help, c.help) << label;
        }
    }
}

TEST(ProbeCommand, UsageGoesWhereItBelongsWithItsStatus)
{
    // Keeps the pauses of the cases that run the whole probe from taking time.
    test::NoPauses no_pauses;
    struct Case {
        std::vector<const char*> args;
        int status;
        const char* out_starts;  // nullptr: nothing on standard output
        // A null prefix means the stream must stay empty.
        const char* err_starts;  // nullptr: nothing on standard error
    } cases[] = {
        {{"-help"}, PROBE_OK, "usage: kvprobe [-com N] [-help]\n", nullptr},
        {{"-com", "9"}, PROBE_USAGE, nullptr, "probe: COM port must be 1 to 4, not 9\nusage: kvprobe"},
        {{"-com"}, PROBE_USAGE, nullptr, "probe: -com needs a port number, 1 to 4\nusage: kvprobe"},
        {{"-verbose"}, PROBE_USAGE, nullptr, "probe: unknown argument -verbose\nusage: kvprobe"},
        {{}, PROBE_FAILED, "Kelvara bus probe on COM3\n1. Device: sim:, from KELVARA_COM3: ok\n", nullptr},
        {{"-com", "1"}, PROBE_FAILED, "Kelvara bus probe on COM1\n", nullptr},
    };
    // Every COM port an empty simulated bus, as the program's environment says.
    const test::Environment environment(
        {"KELVARA_CONFIG=none", "KELVARA_COM1=sim:", "KELVARA_COM2=sim:", "KELVARA_COM3=sim:", "KELVARA_COM4=sim:"});
    for (const Case& c : cases) {
        std::vector<const char*> argv = argv_of(c.args);
        std::ostringstream out;
        std::ostringstream err;
        // The program's entry, called in-process with its own environment and output streams; it
        // returns the exit status.
        int status = run_kvprobe(static_cast<int>(argv.size()), argv.data(), environment.get(), out, err);
        // Only the first argument labels a case, which is enough to tell these cases apart.
        std::string label = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(status, c.status) << label;
        // rfind(prefix, 0) == 0 is a starts-with test. A null expectation turns into the empty
        // prefix, which always matches, so the emptiness check on the next line is what catches
        // unwanted output.
        EXPECT_EQ(out.str().rfind(c.out_starts != nullptr ? c.out_starts : "", 0), 0u) << label << "\n" << out.str();
        EXPECT_EQ(out.str().empty(), c.out_starts == nullptr) << label;
        // The usage errors must start with the problem line and go on with the usage text, both on
        // standard error.
        EXPECT_EQ(err.str().rfind(c.err_starts != nullptr ? c.err_starts : "", 0), 0u) << label << "\n" << err.str();
        EXPECT_EQ(err.str().empty(), c.err_starts == nullptr) << label;
    }
}

TEST(ProbeCommand, UsageNamesTheOptionsAndEveryExitStatus)
{
    std::ostringstream out;
    // The program name is passed in, and the first expected usage line shows it.
    print_probe_usage(out, "kvprobe");
    // Only that each text occurs somewhere is checked, not the order or layout. The three status
    // lines go with the exit statuses 0, 1 and 2 that the probe returns.
    for (const char* text : {"-com N", "default 3", "KELVARA_COM<N>", "-help", "-config FILE", "-version",
                             "0 the port works", "1 it does not", "2 a bad command line"})
        EXPECT_NE(out.str().find(text), std::string::npos) << text;
}

}  // namespace
}  // namespace kelvara
