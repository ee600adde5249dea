#pragma once
// The one bounded name lookup of the programs (kvmqtt's broker and kvserver,
// kvquery's and kvpage's kvserver), with a bound on the wait and a way out:
// glibc's resolver blocks for its timeout times its attempts (10 s by
// default, far more with a longer resolv.conf), and a signal does not end
// it. The lookup runs on a helper thread; the caller waits at most `bound`,
// and at most STOP_POLL after stop becomes non-zero.

#include <chrono>
#include <csignal>
#include <string>

namespace kelvara {

// How long kvmqtt waits for the name server, each lookup.
inline constexpr std::chrono::milliseconds NAME_LOOKUP_LIMIT{5000};
// How often a waiting lookup looks at the stop flag.
inline constexpr std::chrono::milliseconds STOP_POLL{100};

struct LookupResult {
    enum class Outcome { found, unknown, timed_out, stopped } outcome = Outcome::unknown;
    std::string address;  // numeric (dotted IPv4 or IPv6 text) when found
    std::string reason;   // why not, for a log line, when not found
    int error = 0;        // errno after a lookup that failed; ETIMEDOUT when timed out
};

// The first address of host for a TCP or UDP peer, ipv4_only for a UDP peer
// kvmqtt reaches with an IPv4 socket. A numeric host is taken as it is,
// without the resolver. A lookup given up on finishes on its thread and its
// answer is dropped.
LookupResult look_up_host(const std::string& host, bool ipv4_only, std::chrono::milliseconds bound,
                          const volatile std::sig_atomic_t& stop);

// The same lookup without a bound, on the caller's thread.
LookupResult look_up_host_now(const std::string& host, bool ipv4_only);

}  // namespace kelvara
