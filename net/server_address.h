#pragma once
// Where kvquery and kvpage send their request.

#include <chrono>

#include <netinet/in.h>

namespace kelvara {

// Fills server with the IPv4 address of text and the low 16 bits of port.
// A dotted address (by inet_addr's rules) is taken as it is; anything else,
// 255.255.255.255 included, goes to the resolver. False when that fails.
bool resolve_server_address(const char* text, int port, sockaddr_in& server);

// resolve_server_address with the name lookup bounded: false also when the
// resolver has no answer within wait (a name server that never answers holds
// glibc for its timeout times its attempts, 10 s by default). A lookup still
// running then finishes on a thread of its own, and its answer is dropped.
bool resolve_server_address_within(const char* text, int port, sockaddr_in& server, std::chrono::milliseconds wait);

}  // namespace kelvara
