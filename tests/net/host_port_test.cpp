#include "net/host_port.h"

#include <optional>
#include <string_view>

#include <gtest/gtest.h>

namespace kelvara {
namespace {

// The split at the last colon that the [mqtt] kvserver check, kvmqtt and
// THERM_SERVER all make: a port only after a colon, never an empty host
// before one.
TEST(SplitHostPort, HostAloneOrHostColonPort)
{
    const struct {
        std::string_view text;
        bool split;
        std::string_view host;
        std::optional<int> port;
    } cases[] = {
        {"127.0.0.1:7323", true, "127.0.0.1", 7323},
        {"kvserver.lan:1", true, "kvserver.lan", 1},
        {"h:65535", true, "h", 65535},
        {"h:07323", true, "h", 7323},
        {"127.0.0.1", true, "127.0.0.1", std::nullopt},
        {"kvserver.lan", true, "kvserver.lan", std::nullopt},
        {"", true, "", std::nullopt},
        {"a b", true, "a b", std::nullopt},  // what a host may hold is the caller's rule
        {"a:b:7323", true, "a:b", 7323},     // the last colon splits
        {":7323", false, "", std::nullopt},  // no host before the colon
        {"host:", false, "", std::nullopt},  // no port after it
        {"host:0", false, "", std::nullopt},
        {"host:65536", false, "", std::nullopt},
        {"host:000007323", false, "", std::nullopt},
        {"host:+7323", false, "", std::nullopt},
        {"host:7323 ", false, "", std::nullopt},
        {"host:73x", false, "", std::nullopt},
        {"host:7323:", false, "", std::nullopt},
        // An IPv6 address alone, or in brackets with or without a port.
        {"::1", true, "::1", std::nullopt},
        {"fe80::1:7323", true, "fe80::1:7323", std::nullopt},  // a port needs the brackets
        {"2001:db8:0:0:0:0:0:1", true, "2001:db8:0:0:0:0:0:1", std::nullopt},
        {"[::1]", true, "::1", std::nullopt},
        {"[::1]:7323", true, "::1", 7323},
        {"[2001:db8::7]:1", true, "2001:db8::7", 1},
        {"[::1]:", false, "", std::nullopt},
        {"[::1]:0", false, "", std::nullopt},
        {"[::1]7323", false, "", std::nullopt},
        {"[::1", false, "", std::nullopt},
        {"::1]", false, "", std::nullopt},
        {"[]", false, "", std::nullopt},
        {"[]:7323", false, "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<HostAndPort> parts = split_host_port(c.text);
        ASSERT_EQ(parts.has_value(), c.split);
        if (!c.split)
            continue;
        EXPECT_EQ(parts->host, c.host);
        EXPECT_EQ(parts->port, c.port);
    }
}

}  // namespace
}  // namespace kelvara
