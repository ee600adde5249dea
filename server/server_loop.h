#pragma once
// kvserver's one job: bind the service port and answer requests, for ever.
// Each datagram is sorted once, as it arrives (see arrival.h). A request that
// reads the sensors is answered together with every such request already
// waiting behind it, from one sweep that begins after all of them arrived.
// The socket is read during the sweep too: a request that arrives while the
// sweep has still to read every sensor it asks for joins it, any other waits
// for the next one. Each source address has a budget of replies (see
// reply_budget.h): what is over it is taken from the queue and counted, so no
// source can keep others waiting.
//
// Why the sweep's own pauses and line calls read the socket (the bus clock's
// pause hook) rather than a receive thread feeding a queue: one thread keeps
// the budgets, the report log and the waiters without a lock, the sweep joins
// are decided against the sensor the sweep reads at that very moment, and the
// watchdog is pinged from the same place only while the sweep moves. The
// sweep's pauses are cut into 1 ms slices (bus_clock.cpp) with the same
// total, so the kernel's queue is emptied every millisecond or so; a line
// call stuck in the kernel stops both the reads and the pings, as it should.

#include <chrono>
#include <cstddef>
#include <cstdint>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include "net/fatal_report.h"
#include "server/arrival.h"
#include "server/reply_budget.h"
#include "server/reply_builder.h"
#include "server/report_log.h"
#include "server/request_batch.h"
#include "server/server_options.h"
#include "server/service_notify.h"

namespace kelvara {

// What became of one pass of the request loop.
enum class ServeOutcome {
    answered,        // the requests of the round got their 154-byte replies
    queued,          // a reading request waits for its sweep's reply
    ignored,         // a datagram of another size; reported, not answered
    limited,         // a request over its source's budget; counted, not answered
    unanswerable,    // a request from source port 0; counted, not answered
    receive_failed,  // a passing receive failure; reported
    send_failed,     // a reply could not be sent in full; reported
    receive_broken,  // a receive failure that would come back on every call
};

// True for the receive failures that would come back on every call (a bad
// descriptor or argument): those end the server. Anything the network or a
// signal causes passes.
bool recv_error_repeats(int errno_value);

// The receive queue kvserver asks for: room for a burst of requests, each of
// which costs the kernel far more than its 7 bytes.
inline constexpr int RECEIVE_BUFFER_BYTES = 1 << 20;

// Datagrams a round reads at most: more than the receive queue holds, so a
// round takes the whole queue, yet a round always ends under any flood. The
// same bound holds for each read of the queue during a sweep.
inline constexpr std::size_t ROUND_READS = 8192;

// How often a sweep under way reads the socket at most.
inline constexpr std::chrono::microseconds SWEEP_DRAIN_INTERVAL{1000};

// Creates the datagram socket and binds it to service_port on bind_address
// (0.0.0.0: every local IPv4 address; "::" every local address, IPv4 and
// IPv6). Returns the socket, or -1 with what failed in failed.
int open_service_socket(int service_port, const IpAddress& bind_address, FatalFailure& failed);

// The service socket as the request loop uses it; a test puts a script in its
// place.
class DatagramSocket {
public:
    virtual ~DatagramSocket() = default;
    // The next datagram's first size bytes into bytes and its sender into
    // peer, waiting for one only when wait; returns its true size, or -1 with
    // errno.
    virtual ssize_t receive(std::uint8_t* bytes, std::size_t size, bool wait, SocketAddress& peer,
                            socklen_t& peer_length) = 0;
    // Sends size bytes to peer; returns how many went, or -1 with errno.
    virtual ssize_t send(const std::uint8_t* bytes, std::size_t size, const SocketAddress& peer,
                         socklen_t peer_length) = 0;
    // Datagrams the kernel dropped for want of room in the receive queue
    // since the socket was made, as the last receive said; 0 when unknown.
    virtual std::uint32_t kernel_drops() const { return 0; }
};

// A datagram socket of the system.
class SystemSocket final : public DatagramSocket {
public:
    explicit SystemSocket(int fd) : fd_(fd) {}
    ssize_t receive(std::uint8_t* bytes, std::size_t size, bool wait, SocketAddress& peer,
                    socklen_t& peer_length) override;
    ssize_t send(const std::uint8_t* bytes, std::size_t size, const SocketAddress& peer,
                 socklen_t peer_length) override;
    // The kernel's count that comes with each datagram once SO_RXQ_OVFL is on
    // (open_service_socket turns it on).
    std::uint32_t kernel_drops() const override { return kernel_drops_; }

private:
    int fd_;
    std::uint32_t kernel_drops_ = 0;
};

// Everything the request loop keeps from one round to the next, taken once
// when the server starts.
struct LoopState {
    using Clock = std::chrono::steady_clock;

    explicit LoopState(ReportLog::Sink sink, std::chrono::seconds window = ReportLog::WINDOW,
                       Clock::time_point (*clock)() = Clock::now);

    RequestBatch batch;
    ReplyBudget refusals{REFUSAL_BURST, REFUSALS_PER_SECOND, ReplyBudget::WhenFull::refuse};
    ReplyBudget readings{READING_BURST, READINGS_PER_SECOND, ReplyBudget::WhenFull::evict_fullest};
    ReportLog log;
    Clock::time_point (*now)();
    // How long the last sweep took, on now's clock.
    Clock::duration last_sweep{};
    // Pinged from inside a sweep that moves; none in most tests.
    ServiceNotifier* notifier = nullptr;
    // The kernel's drop count as last reported.
    std::uint32_t kernel_drops_seen = 0;
    // The sweep under way: the range it reads, when one runs.
    bool sweeping = false;
    int sweep_first = 0;
    int sweep_last = 0;
    std::chrono::steady_clock::time_point last_drain{};
    // How often the sweep reads the socket at most; a test may make it 0.
    std::chrono::steady_clock::duration drain_interval = SWEEP_DRAIN_INTERVAL;
};

// One round: unless requests wait from the last round, receives one datagram
// (waiting for it) and deals with it by its kind. When a request that reads
// the sensors waits, every datagram already queued is taken too, without
// waiting, up to ROUND_READS in all or until RequestBatch::CAPACITY requests
// wait: strays are reported, refused requests answered at once, and the
// requests that read the sensors answered in arrival order from one sweep,
// whose time the room's log is told (see ReportLog::sweep_took). During the
// sweep the queue is read as well, every SWEEP_DRAIN_INTERVAL at most: a
// request whose range lies within the sweep's and whose first sensor the
// sweep has not begun to read joins it; the others wait for the next round.
// room.batch.count is how many the sweep answered. A request over its
// source's budget, or from source port 0, is only counted in the room's log,
// and so are the datagrams the kernel dropped. For a receive failure that
// repeats nothing is reported and errno is left as it was.
ServeOutcome serve_round(DatagramSocket& socket, const ReadSensors& sweep, LoopState& room);

// The service: the socket, the start-up lines, then the request loop until a
// failure ends it; reports that failure and returns the exit status, 1.
// Started by systemd with NOTIFY_SOCKET, it also tells it READY=1 once bound,
// WATCHDOG=1 from the loop and a STATUS= line (see ServiceNotifier).
// window: how long a window of the report log lasts.
int run_server(const ServerOptions& options, const ReadSensors& sweep, std::chrono::seconds window = ReportLog::WINDOW);

}  // namespace kelvara
