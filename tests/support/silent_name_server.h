#pragma once
// A name server that never answers, for the resolver of this test process and
// its children: the process moves into private mount and network namespaces
// (and a user namespace when it is not root), where loopback's UDP port 53 is
// a socket nobody reads, and /etc/resolv.conf (that address, glibc's default
// timeout and attempts), /etc/hosts and /etc/nsswitch.conf ("files dns") are
// the test's own. The process never moves back: only for a test that runs in
// a process of its own, as ctest runs each case.

#include <string>

namespace kelvara::test {

class SilentNameServer {
public:
    SilentNameServer();
    ~SilentNameServer();
    SilentNameServer(const SilentNameServer&) = delete;
    SilentNameServer& operator=(const SilentNameServer&) = delete;

    bool ready() const { return socket_fd_ >= 0 && problem_.empty(); }
    // What went wrong while setting it up, for a failed assertion.
    const std::string& problem() const { return problem_; }
    // The queries that reached it so far (read and dropped, never answered).
    int queries();

private:
    int socket_fd_ = -1;
    int queries_ = 0;
    std::string problem_;
};

}  // namespace kelvara::test
