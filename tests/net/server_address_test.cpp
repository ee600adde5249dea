#include "net/server_address.h"

#include <arpa/inet.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

#include <gtest/gtest.h>

namespace kelvara {
namespace {

TEST(ResolveServerAddress, DottedTextsAndNames)
{
    const struct {
        const char* text;
        int port;
        bool resolved;
        std::uint32_t address;  // host order
        std::uint16_t wire_port;
    } cases[] = {
        {"127.0.0.1", 7323, true, 0x7F000001, 7323},
        {"10.1.2.3", 9000, true, 0x0A010203, 9000},
        {"192.168.1.255", 7323, true, 0xC0A801FF, 7323},
        {"223.255.255.254", 7323, true, 0xDFFFFFFE, 7323},
        {"240.0.0.1", 7323, true, 0xF0000001, 7323},
        // inet_addr's looser forms are no dotted quad, and the resolver,
        // which would read them the same way, never gets them.
        {"127.1", 1, false, 0, 1},
        {"0x7f000001", 7323, false, 0, 7323},
        {"2130706433", 7323, false, 0, 7323},
        {"017700000001", 7323, false, 0, 7323},
        {"0x7f.1", 65535, false, 0, 65535},
        {"127.0.0.1 junk", 7323, false, 0, 7323},
        {"0127.0.0.1", 7323, false, 0, 7323},
        // No kvserver answers one client there.
        {"0.0.0.0", 7323, false, 0, 7323},
        {"255.255.255.255", 7323, false, 0, 7323},
        {"224.0.0.1", 7323, false, 0, 7323},
        {"239.255.255.250", 7323, false, 0, 7323},
        {"localhost", 7323, true, 0x7F000001, 7323},
        {"-mean", 7323, false, 0, 7323},
        {"", 7323, false, 0, 7323},
        {nullptr, 7323, false, 0, 7323},
        // Only the low 16 bits of the number reach the address.
        {"127.0.0.1", 70000, true, 0x7F000001, 4464},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
        SocketAddress server;
        server.v4.sin_zero[3] = 1;
        ASSERT_EQ(resolve_server_address(c.text, c.port, server), c.resolved);
        EXPECT_EQ(server.v4.sin_family, AF_INET);
        EXPECT_EQ(ntohs(server.v4.sin_port), c.wire_port);
        EXPECT_EQ(server.v4.sin_zero[3], 0);
        if (c.resolved) {
            EXPECT_EQ(ntohl(server.v4.sin_addr.s_addr), c.address);
        }
    }
}

// An IPv6 address is taken as written, as AF_INET6; an IPv4-mapped one and
// the addresses no kvserver answers one client at are refused as their IPv4 ones are.
TEST(ResolveServerAddress, IPv6Addresses)
{
    const struct {
        const char* text;
        bool resolved;
        int family;
    } cases[] = {
        {"::1", true, AF_INET6},
        {"fe80::1", true, AF_INET6},
        {"2001:db8::7", true, AF_INET6},
        {"::ffff:127.0.0.1", true, AF_INET},
        {"::", false, 0},
        {"ff02::1", false, 0},
        {"::ffff:0.0.0.0", false, 0},
        {"::ffff:224.0.0.1", false, 0},
        {"[::1]", false, 0},
        {"::1%lo", false, 0},
        {":::1", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        SocketAddress server;
        errno = 0;
        ASSERT_EQ(resolve_server_address(c.text, 7323, server), c.resolved);
        if (!c.resolved) {
            EXPECT_EQ(errno, EINVAL);
            continue;
        }
        EXPECT_EQ(server.any.sa_family, c.family);
        EXPECT_EQ(port_of(server), 7323);
        EXPECT_EQ(ip_of(server), *parse_ip_address(c.text));
    }
}

// The bounded lookup keeps the same rule.
TEST(ResolveServerAddressWithin, RefusesWhatTheUnboundedOneRefuses)
{
    for (const char* text : {"127.1", "0x7f000001", "2130706433", "017700000001", "0.0.0.0", "255.255.255.255",
                             "224.0.0.1", "127.0.0.1 junk", "::", "ff02::1"}) {
        SCOPED_TRACE(text);
        SocketAddress server;
        errno = 0;
        EXPECT_FALSE(resolve_server_address_within(text, 7323, server, std::chrono::seconds(30)));
        EXPECT_EQ(errno, EINVAL);
    }
}

TEST(ServerAddressAllowed, NotAnyNotBroadcastNotMulticast)
{
    const struct {
        std::uint32_t address;  // host order
        bool allowed;
    } cases[] = {
        {0x7F000001, true}, {0x00000000, false}, {0xFFFFFFFF, false}, {0xE0000000, false}, {0xEFFFFFFF, false},
        {0xDFFFFFFF, true}, {0xF0000000, true},  {0x00000001, true},  {0xFFFFFFFE, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(server_address_allowed(htonl(c.address)), c.allowed) << std::hex << c.address;
}

}  // namespace
}  // namespace kelvara
