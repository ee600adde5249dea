#pragma once
// One exchange with kvserver: the request from a socket of its own, a wait
// bounded in time for the reply from that server's address and port, and the
// reply's check. Every program that asks kvserver asks through it.

#include <chrono>
#include <optional>

#include <netinet/in.h>

#include "common/readings.h"
#include "net/temp_records.h"

namespace kelvara {

// How long a program waits for kvserver's reply unless told otherwise.
inline constexpr std::chrono::milliseconds SERVER_REPLY_WAIT{5000};

// The reply wait: SERVER_REPLY_WAIT, unless text holds a positive number of
// milliseconds (null reads as none). The programs take the text from a
// variable only tests set, so that a lost reply costs them less.
std::chrono::milliseconds server_reply_wait(const char* text);

// The step of an exchange that failed, if any.
enum class ExchangeStep {
    none,            // the reply arrived in full
    socket,          // no datagram socket
    bind,            // no local address for it
    send,            // the request did not go out in full
    timed_out,       // nothing from the server before the deadline
    short_reply,     // the server's datagram was shorter than a reply
    receive_failed,  // the socket reported an error
};

struct Exchange {
    ExchangeStep failed = ExchangeStep::none;
    int error = 0;    // errno of the failed step
    TempReply reply;  // the decoded reply, when nothing failed
};

// Sends request to server from a new socket bound to any local port, and
// waits at most wait for the first datagram from that address and port;
// datagrams from anyone else are dropped and do not move the deadline.
Exchange exchange_with_server(const sockaddr_in& server, const TempRequest& request, std::chrono::milliseconds wait);

// Asks server for sensors first..last, or for their mean, and waits at most
// wait. Returns the readings of first..last, or for a mean the one reading in
// the range 1..1 (the slot the reply carries it in); nothing when no full
// reply came or the server refused the request.
std::optional<Readings> ask_kvserver(const sockaddr_in& server, bool mean, int first, int last,
                                     std::chrono::milliseconds wait);

}  // namespace kelvara
