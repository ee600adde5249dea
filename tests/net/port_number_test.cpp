#include "net/port_number.h"

#include <optional>
#include <string_view>

#include <gtest/gtest.h>

namespace kelvara {
namespace {

TEST(PortNumber, OnlyPortsThatFitADatagramAddress)
{
    const struct {
        long long port;
        bool any_program;  // a client may send to it
        bool kvserver;     // kvserver may serve on it
    } cases[] = {
        {1, true, false},    {1023, true, false},    {1024, true, true},         {7323, true, true},
        {65535, true, true}, {0, false, false},      {65536, false, false},      {70000, false, false},
        {-1, false, false},  {-65535, false, false}, {4294967297, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(port_number_valid(c.port), c.any_program) << c.port;
        EXPECT_EQ(kvserver_port_valid(c.port), c.kvserver) << c.port;
    }
}

// The text after the colon of HOST:PORT: digits only, never more than five,
// and no number past the rule, however long the text.
TEST(PortNumber, DigitsAfterAColon)
{
    const struct {
        std::string_view text;
        std::optional<int> port;
    } cases[] = {
        {"7323", 7323},
        {"1", 1},
        {"65535", 65535},
        {"07323", 7323},
        {"00001", 1},
        {"", std::nullopt},
        {"0", std::nullopt},
        {"00000", std::nullopt},
        {"65536", std::nullopt},
        {"99999", std::nullopt},
        {"99999999999", std::nullopt},
        {"000007323", std::nullopt},
        {"+7323", std::nullopt},
        {"-1", std::nullopt},
        {" 7323", std::nullopt},
        {"7323 ", std::nullopt},
        {"73x", std::nullopt},
        {"7323\n", std::nullopt},
    };
    for (const auto& c : cases) {
        int port = -5;
        EXPECT_EQ(parse_port_digits(c.text, port), c.port.has_value()) << c.text;
        // A refused text leaves the port as it was.
        EXPECT_EQ(port, c.port.value_or(-5)) << c.text;
    }
}

}  // namespace
}  // namespace kelvara
