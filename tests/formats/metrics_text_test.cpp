// The metrics text of readings, for every state a sensor can be in, checked
// exactly and by Prometheus's own checker.

#include "formats/metrics_text.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "tests/formats/sensor_states.h"
#include "tests/cgi/web_server.h"
#include "tests/support/child_process.h"

namespace kelvara {
namespace {

using namespace std::chrono_literals;
using test::format_cases;

TEST(MetricsText, EachSensorStateExactly)
{
    for (const auto& c : format_cases())
        EXPECT_EQ(metrics_text(c.readings, 550ms), c.metrics) << c.state;
}

// Prometheus's own checker (the lint included) accepts every metrics text.
TEST(MetricsText, PromtoolAcceptsEachState)
{
    const std::string promtool = test::find_program("promtool", {"/usr/bin/promtool"});
    if (promtool.empty())
        GTEST_SKIP() << "promtool is not installed (scripts/install-deps.sh installs prometheus)";
    for (const auto& c : format_cases()) {
        test::ChildCommand command;
        command.argv = {promtool, "check", "metrics"};
        command.env = {"PATH=/usr/bin:/bin"};
        command.input = metrics_text(c.readings, 550ms);
        const auto checked = test::run_child(command, 30s);
        EXPECT_FALSE(checked.timed_out) << c.state;
        EXPECT_EQ(checked.exit_status, 0) << c.state << "\n" << checked.out << checked.err;
    }
}

}  // namespace
}  // namespace kelvara
