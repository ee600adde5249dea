#pragma once
// Where kvquery, kvpage and kvmqtt send their request.

#include <chrono>

#include <netinet/in.h>

#include "net/ip_address.h"

namespace kelvara {

// Whether a request may go to address (network order): not 0.0.0.0, not
// the broadcast address 255.255.255.255, not a multicast group (224.0.0.0
// to 239.255.255.255). None of them is a kvserver that answers one client.
bool server_address_allowed(in_addr_t address);

// The same for an IPv6 address: not ::, not a multicast group (ff00::/8), and
// an IPv4-mapped one as its IPv4 address.
bool server_address_allowed(const IpAddress& address);

// Fills server with the address of text and the low 16 bits of port. text
// is a dotted quad (four decimal parts, as inet_pton reads them), an IPv6
// address (its text form, no brackets), or a host name for the resolver,
// which gives its IPv4 address; inet_addr's looser forms (127.1, 0x7f000001,
// 2130706433, 017700000001, trailing text) are none of them, and are refused
// rather than looked up. So is an address server_address_allowed refuses,
// written or resolved. False, with errno EINVAL for a refused text, when
// there is no address to send to.
bool resolve_server_address(const char* text, int port, SocketAddress& server);

// resolve_server_address with the name lookup bounded: false also when the
// resolver has no answer within wait (a name server that never answers holds
// glibc for its timeout times its attempts, 10 s by default), then with errno
// ETIMEDOUT. A lookup still running then finishes on a thread of its own, and
// its answer is dropped.
bool resolve_server_address_within(const char* text, int port, SocketAddress& server, std::chrono::milliseconds wait);

}  // namespace kelvara
