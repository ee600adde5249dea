#pragma once
// Debian's mosquitto started for one test on a free loopback port with a
// private configuration in the test's folder: anonymous, or with a password
// file, or TLS with a CA made at start. Stopped when the object goes away.

#include <memory>
#include <string>

#include "tests/support/child_process.h"

namespace kelvara::test {

// The broker, empty when it is not installed (the test skips then).
std::string mosquitto_program();

class MosquittoBroker {
public:
    enum class Access { anonymous, password, tls };

    // Writes the configuration (and password file or certificates) into
    // folder and starts the broker. USER and PASSWORD are the account of a
    // password broker; tls_names the names a TLS broker's certificate holds
    // (subjectAltName entries).
    // also_ipv6: it listens on ::1 too, on the same port.
    MosquittoBroker(const std::string& folder, Access access,
                    const std::string& tls_names = "IP:127.0.0.1,DNS:localhost", bool also_ipv6 = false);
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    static constexpr const char* USER = "station";
    static constexpr const char* PASSWORD = "s3cret pass";

    bool ready() const { return ready_; }
    const std::string& problem() const { return problem_; }
    int port() const { return port_; }
    // The CA certificate of a TLS broker.
    std::string ca_file() const { return folder_ + "/ca.crt"; }

    // The connections the broker logged since its last start.
    int connections() const;

    // Stops the broker (SIGTERM); start() brings it back on the same port.
    void stop();
    bool start();

private:
    std::string folder_;
    std::string config_;
    int port_ = 0;
    bool ready_ = false;
    std::string problem_;
    std::unique_ptr<BackgroundChild> child_;
};

}  // namespace kelvara::test
