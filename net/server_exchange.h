#pragma once
// One exchange with kvserver: the request from a socket of its own, a wait
// bounded in time for the reply from that server's address and port, and the
// reply's check. Every program that asks kvserver asks through it.

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>

#include <netinet/in.h>

#include "common/readings.h"
#include "net/client_wait.h"
#include "net/ip_address.h"
#include "net/temp_records.h"

namespace kelvara {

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
    int error = 0;               // errno of the failed step
    TempReply reply;             // the decoded reply (its first REPLY_SIZE bytes), when nothing failed
    std::size_t reply_size = 0;  // the whole datagram's size, when nothing failed
};

// Sends request to server from a new socket bound to any local port, and
// waits at most wait for the first datagram from that address and port;
// datagrams from anyone else are dropped and do not move the deadline.
Exchange exchange_with_server(const SocketAddress& server, const TempRequest& request, std::chrono::milliseconds wait);

// What kvserver adds to each sensor's word (slot i: sensor i+1), in the
// word's unit: the offsets of the station's file.
using WordOffsets = std::array<int, SENSOR_COUNT>;

// Whether reply, from a datagram of size bytes, is kvserver's answer to
// request: exactly REPLY_SIZE bytes; result 0, the reserved byte 0 and the
// text "Ok" with zeros after it; outside the request's range every word and
// status 0; inside it each status 0 or a bus code (a code of the status
// table with a bus fault), and a failed sensor's word 0. With offsets, a good
// sensor's word is one a chip holds (a multiple of 16, the 1/16 degree of a
// 12-bit chip, -128 to 127.9375 degrees), as it is or with the sensor's offset added and kept within 16
// bits as kvserver adds it; without them (a reader that does not know what
// kvserver adds) any word. A mean's slot 0 has status 0 or
// MEAN_SENSOR_FAILED and any word.
bool is_kvserver_answer(const TempReply& reply, std::size_t size, const TempRequest& request,
                        const WordOffsets* offsets);

// Asks server for sensors first..last, or for their mean, and waits at most
// wait. Returns the readings of first..last, or for a mean the one reading in
// the range 1..1 (the slot the reply carries it in); nothing when no reply
// came or what came is not kvserver's answer (is_kvserver_answer, with
// offsets), a refusal included.
std::optional<Readings> ask_kvserver(const SocketAddress& server, bool mean, int first, int last,
                                     std::chrono::milliseconds wait, const WordOffsets* offsets = nullptr);

// Every sensor first to last with STATUS_NO_ANSWER: what a program shows for
// sensors kvserver gave it no readings of.
Readings no_answer_from_kvserver(int first, int last);

// The readings of first..last from server, as ask_kvserver gets them (a wait
// of at most wait, offsets checked), or no_answer_from_kvserver when it gets
// none.
Readings read_through_server(const SocketAddress& server, int first, int last, std::chrono::milliseconds wait,
                             const WordOffsets* offsets = nullptr);

}  // namespace kelvara
