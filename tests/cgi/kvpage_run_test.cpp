// kvpage's one job in this process: the request from the environment, one
// sweep, the response.

#include "cgi/kvpage_run.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sensorbus/line_access.h"
#include "tests/support/test_env.h"

namespace kelvara {
namespace {

using test::ScopedEnv;

std::vector<int> pauses;
void record_pause(int milliseconds) { pauses.push_back(milliseconds); }

// The pauses of one request, and its response.
std::string serve(const char* query)
{
    ScopedEnv method("REQUEST_METHOD", "GET");
    ScopedEnv query_string("QUERY_STRING", query);
    ScopedEnv therm_port("THERM_PORT", std::nullopt);
    ScopedEnv therm_server("THERM_SERVER", std::nullopt);
    pauses.clear();
    const SleepHook previous = set_sleep_hook(record_pause);
    std::istringstream input;
    std::ostringstream out;
    EXPECT_EQ(run_kvpage(input, out), 0);
    set_sleep_hook(previous);
    return out.str();
}

// However narrow the range, every chip is told to convert, each followed by
// its wait: the page's readings are as fresh and as slow as kvserver's.
TEST(KvpageRun, ConvertsAtAllEightAddressesForAnyRange)
{
    ScopedEnv com3("KELVARA_COM3", "sim:1,2,3,4,5,6,7,8");
    const std::vector<int> sweep_pauses = {100, 50, 50, 50, 50, 50, 50, 50, 50, 50};
    struct Case {
        const char* query;
        std::string response;
    } cases[] = {
        {"what=3-3", "Content-type: text/plain\n\n 3.0 C \n"},
        {"what=8", "Content-type: text/plain\n\n 8.0 C \n"},
        {"what=1-8&unit=far",
         "Content-type: text/plain\n\n33.8 F 35.6 F 37.4 F 39.2 F 41.0 F 42.8 F 44.6 F 46.4 F \n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(serve(c.query), c.response) << c.query;
        EXPECT_EQ(pauses, sweep_pauses) << c.query;
    }
}

}  // namespace
}  // namespace kelvara
