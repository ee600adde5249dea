// kvserver's command line, case by case.

#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include "server/server_options.h"

namespace kelvara {
namespace {

// One command line and what parse_server_args must leave behind: its return value and the three
// fields it sets, all checked even when the return says the line was refused.
struct ArgsCase {
    std::vector<const char*> args;  // without the program name
    int error;
    bool show_help;
    int service_port;
    int com_port;
};

// GoogleTest calls this to name a failing case, so the report shows the command line with each
// argument quoted, e.g. kvserver '-port' '1023'.
void PrintTo(const ArgsCase& c, std::ostream* os)
{
    *os << "kvserver";
    for (const char* arg : c.args)
        *os << " '" << arg << "'";
}

class ParseServerArgs : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(ParseServerArgs, SetsFieldsAndErrorFlag)
{
    const ArgsCase& c = GetParam();
    std::vector<const char*> argv{"kvserver"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back(nullptr);
    // A fresh ServerOptions for each case, so a field the line never sets must still hold its
    // default: port 7323, COM 3, no help.
    ServerOptions options;
    // argv ends with a null pointer that the count leaves out, so argv[argc] is null, as main
    // would see it.
    EXPECT_EQ(parse_server_args(static_cast<int>(argv.size()) - 1, argv.data(), options), c.error);
    EXPECT_EQ(options.show_help, c.show_help);
    EXPECT_EQ(options.service_port, c.service_port);
    EXPECT_EQ(options.com_port, c.com_port);
}

// The table pins the rules. Ports 1024 to 65535 and COM 1 to 4 are accepted. A refused value is
// still stored: 1023 stays 1023, and 99999999999 becomes 2147483647. An option with nothing after
// it changes nothing. Once the error is set, it stays set. -help does not stop the parse. Unknown
// words and options written in another case are skipped.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseServerArgs,
    ::testing::Values(
        ArgsCase{{}, 0, false, 7323, 3}, ArgsCase{{"-h"}, 0, true, 7323, 3}, ArgsCase{{"-help"}, 0, true, 7323, 3},
        ArgsCase{{"-?"}, 0, true, 7323, 3},
        ArgsCase{{"-HELP", "--help", "help", "-hel"}, 0, false, 7323, 3},  // whole words, case matters
        ArgsCase{{"-port", "1023"}, 1, false, 1023, 3}, ArgsCase{{"-port", "1024"}, 0, false, 1024, 3},
        ArgsCase{{"-port", "65535"}, 0, false, 65535, 3}, ArgsCase{{"-port", "65536"}, 1, false, 65536, 3},
        ArgsCase{{"-port", "70000"}, 1, false, 70000, 3}, ArgsCase{{"-port", "99999999999"}, 1, false, 2147483647, 3},
        ArgsCase{{"-port", "-8000"}, 1, false, -8000, 3}, ArgsCase{{"-port", "  +8000x"}, 0, false, 8000, 3},
        ArgsCase{{"-port", "-help"}, 1, false, 0, 3},                     // the value is taken whatever it is
        ArgsCase{{"-port"}, 0, false, 7323, 3},                           // last argument: nothing read
        ArgsCase{{"-port", "1023", "-port", "8000"}, 1, false, 8000, 3},  // an error stays set
        ArgsCase{{"-com", "1"}, 0, false, 7323, 1}, ArgsCase{{"-com", "4"}, 0, false, 7323, 4},
        ArgsCase{{"-com", "0"}, 1, false, 7323, 0}, ArgsCase{{"-com", "5"}, 1, false, 7323, 5},
        ArgsCase{{"-com", "two"}, 1, false, 7323, 0}, ArgsCase{{"-com"}, 0, false, 7323, 3},
        ArgsCase{{"-com", "9", "-com"}, 1, false, 7323, 9}, ArgsCase{{"-help", "-com", "9"}, 1, true, 7323, 9},
        ArgsCase{{"-port", "8000", "-help"}, 0, true, 8000, 3},
        ArgsCase{{"-port", "8000", "-com", "1", "-x", "12"}, 0, false, 8000, 1},
        ArgsCase{{"stray", "7400", "-Port", "1"}, 0, false, 7323, 3}));

// -bind takes one dotted IPv4 address or one IPv6 address; the default is
// every IPv4 interface.
TEST(ParseServerArgs, BindAddress)
{
    // Each row gives the expected return and the address left behind. A refused -bind keeps the
    // default, the last -bind wins, and -bind with nothing after it is refused, unlike -port.
    const struct {
        std::vector<const char*> args;
        int error;
        const char* bound;  // as text, as options.bind_address holds it
    } cases[] = {
        {{}, 0, "0.0.0.0"},
        {{"-bind", "127.0.0.1"}, 0, "127.0.0.1"},
        {{"-bind", "192.168.1.20", "-port", "8000"}, 0, "192.168.1.20"},
        {{"-bind", "127.0.0.1", "-bind", "10.0.0.1"}, 0, "10.0.0.1"},
        {{"-bind", "localhost"}, SERVER_ARGS_BAD_BIND, "0.0.0.0"},
        {{"-bind", "127.0.0"}, SERVER_ARGS_BAD_BIND, "0.0.0.0"},
        {{"-bind", "::1"}, 0, "::1"},
        {{"-bind", "::"}, 0, "::"},
        {{"-bind", "fe80::1%lo"}, SERVER_ARGS_BAD_BIND, "0.0.0.0"},
        {{"-bind", "[::1]"}, SERVER_ARGS_BAD_BIND, "0.0.0.0"},
        {{"-bind", ""}, SERVER_ARGS_BAD_BIND, "0.0.0.0"},
        {{"-bind"}, SERVER_ARGS_BAD_BIND, "0.0.0.0"},
        // A bad port is reported first, whatever else is wrong.
        {{"-bind", "x", "-port", "80"}, SERVER_ARGS_BAD_PORT, "0.0.0.0"},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv{"kvserver"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ServerOptions options;
        // No trailing null pointer here, so the full size is the count; each failure is tagged
        // with the last argument.
        EXPECT_EQ(parse_server_args(static_cast<int>(argv.size()), argv.data(), options), c.error) << argv.back();
        // Zeroed and sized for the longer IPv6 form, so if inet_ntop fails the text stays empty
        // and the comparison fails instead of reading junk.
        char text[INET6_ADDRSTRLEN] = {};
        // bind_address holds either family, so its family decides which inet_ntop form turns it
        // back into text.
        if (is_ipv4(options.bind_address)) {
            in_addr address{};
            address.s_addr = ipv4_of(options.bind_address);
            ::inet_ntop(AF_INET, &address, text, sizeof text);
        }
        else {
            ::inet_ntop(AF_INET6, options.bind_address.bytes.data(), text, sizeof text);
        }
        EXPECT_STREQ(text, c.bound) << argv.back();
    }
}

}  // namespace
}  // namespace kelvara
