#pragma once
// A stand-in for a broker on 127.0.0.1 that takes each MQTT connection (or
// not) and drops it: answers CONNECT with a CONNACK that accepts, then closes
// the socket after `hold`; or, with accept off, closes at once. Records when
// each connection came. At most MAX_CONNECTIONS are taken; the thread ends
// then, or when the object goes away.

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvara::test {

class DroppingBroker {
public:
    // port 0: a free one.
    DroppingBroker(bool accept, std::chrono::milliseconds hold, int port = 0);
    ~DroppingBroker();
    DroppingBroker(const DroppingBroker&) = delete;
    DroppingBroker& operator=(const DroppingBroker&) = delete;

    bool listening() const { return listen_fd_ >= 0; }
    int port() const { return port_; }
    // Waits until count connections have come; false when limit passes first.
    bool wait_connections(std::size_t count, std::chrono::milliseconds limit);
    // When each connection came, since the broker started.
    std::vector<std::chrono::milliseconds> arrivals();

    static constexpr std::size_t MAX_CONNECTIONS = 64;

private:
    void serve(bool accept, std::chrono::milliseconds hold);

    int listen_fd_ = -1;
    int port_ = 0;
    std::chrono::steady_clock::time_point started_;
    std::atomic<bool> ending_{false};
    std::mutex mutex_;
    std::vector<std::chrono::milliseconds> arrivals_;
    std::thread thread_;
};

}  // namespace kelvara::test
