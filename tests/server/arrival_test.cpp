// Each datagram sorted once on arrival: by its true size, its source port and
// its request's magic, range and command.

#include "server/arrival.h"

#include <arpa/inet.h>

#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/datagram_bytes.h"

namespace kelvara {
namespace {

// One datagram as the server might receive it, with the kind sort_arrival must give for it.
struct ArrivalCase {
    const char* name;
    test::Bytes bytes;
    long long size;  // the true size, which may exceed what was read
    int port;
    Arrival kind;
};

// Names each case in test output by its name instead of a dump of its bytes.
void PrintTo(const ArrivalCase& c, std::ostream* os)
{
    *os << c.name;
}

class SortArrival : public ::testing::TestWithParam<ArrivalCase> {};

TEST_P(SortArrival, GivesTheKindOnce)
{
    const ArrivalCase& c = GetParam();
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<std::uint16_t>(c.port));
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    test::Bytes read = c.bytes;
    // The buffer is cut or zero-padded to 7 bytes, as a 7-byte read would leave it, so only the
    // size argument tells an 8-byte or an empty datagram apart.
    read.resize(7);
    TempRequest request;
    EXPECT_EQ(sort_arrival(read.data(), c.size, peer, request), c.kind);
    // Every 7-byte case, refused and port-zero ones included, must have bytes 4 to 6 copied into
    // the request.
    if (c.size == 7) {
        EXPECT_EQ(request.command, c.bytes[4]);
        EXPECT_EQ(request.first, c.bytes[5]);
        EXPECT_EQ(request.last, c.bytes[6]);
    }
}

const test::Bytes READINGS = {0x54, 0x68, 0x00, 0x00, 0x01, 0x02, 0x03};

// The table fixes the order of checks: a wrong size is stray even from port 0, port 0 outranks a
// bad request, first above last or last above 8 is refused, command 3 is refused, and byte 3 is
// not checked, since the mean case sets it and is still a reading.
INSTANTIATE_TEST_SUITE_P(
    Cases, SortArrival,
    ::testing::Values(
        ArrivalCase{"reading", READINGS, 7, 40000, Arrival::reading},
        ArrivalCase{"mean", {0x54, 0x68, 0x00, 0x7F, 0x02, 0x01, 0x08}, 7, 1, Arrival::reading},
        ArrivalCase{"bad_magic", {0x54, 0x48, 0x00, 0x00, 0x01, 0x02, 0x03}, 7, 40000, Arrival::refused},
        ArrivalCase{"bad_range", {0x54, 0x68, 0x00, 0x00, 0x01, 0x03, 0x02}, 7, 40000, Arrival::refused},
        ArrivalCase{"range_beyond_8", {0x54, 0x68, 0x00, 0x00, 0x01, 0x01, 0x09}, 7, 40000, Arrival::refused},
        ArrivalCase{"bad_command", {0x54, 0x68, 0x00, 0x00, 0x03, 0x01, 0x01}, 7, 40000, Arrival::refused},
        ArrivalCase{"reading_from_port_0", READINGS, 7, 0, Arrival::from_port_zero},
        ArrivalCase{"refused_from_port_0", {0x58, 0x68, 0x00, 0x00, 0x01, 0x02, 0x03}, 7, 0, Arrival::from_port_zero},
        ArrivalCase{"six_bytes", {0x54, 0x68, 0x00, 0x00, 0x01, 0x02}, 6, 40000, Arrival::stray},
        ArrivalCase{"eight_bytes_read_as_seven", READINGS, 8, 40000, Arrival::stray},
        ArrivalCase{"empty", {}, 0, 40000, Arrival::stray},
        ArrivalCase{"large_from_port_0", READINGS, 4000, 0, Arrival::stray}));

}  // namespace
}  // namespace kelvara
