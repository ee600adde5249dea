#pragma once
// A lighttpd started for one test on a free loopback port, serving kvpage from
// the build through the project's configuration, and a minimal HTTP client.

#include <functional>
#include <memory>
#include <string>

#include "tests/support/child_process.h"

namespace kelvara::test {

// The source tree: KELVARA_SOURCE, else the tree these tests were built from.
std::string source_root();

// The path of an installed program, or empty: the first of the candidates
// that is executable, else the name found on PATH.
std::string find_program(const std::string& name, std::initializer_list<const char*> candidates);

// A loopback TCP port nobody listens on right now (the kernel picks it), or 0.
int free_port();

// Something accepts a TCP connection on 127.0.0.1:port now.
bool accepts_connections(int port);

// A lighttpd started in the foreground, and the port it listens on.
struct LighttpdRun {
    std::unique_ptr<BackgroundChild> server;
    int port = 0;         // 0 when it does not listen
    std::string problem;  // what went wrong, for a failed assertion
};

// Starts `lighttpd -D -f config_path` once write_config(port) has written the
// file for a free loopback port (returning what is wrong, empty when
// nothing), and waits up to 10 s for it to listen. A port can be taken
// between choosing and binding it: a few are tried. Its output goes to
// state_dir, where error_log is the log its configuration names.
LighttpdRun start_lighttpd(const std::string& lighttpd, const std::string& config_path, const std::string& state_dir,
                           const std::string& error_log, const std::function<std::string(int port)>& write_config);

struct HttpResponse {
    int status = 0;  // 0 when no response came
    std::string headers;
    std::string body;
};

// Sends one request to 127.0.0.1:port and reads the response to its end.
HttpResponse http_exchange(int port, const std::string& request);

class WebServer {
public:
    // Fills cgi/lighttpd.conf into folder, with kvpage and its template
    // copied into a document root there, the given COM3 device and the
    // kvserver to read through (empty: kvpage reads the port itself), and
    // the settings file kvpage reads (empty: this test's KELVARA_CONFIG, so
    // never the machine's installed one), and the template copied beside
    // kvpage (empty: the shipped one). Started as root, lighttpd serves as
    // the configuration's unprivileged user.
    WebServer(const std::string& lighttpd, const std::string& folder, const std::string& com3,
              const std::string& therm_server = "", const std::string& config = "",
              const std::string& page_template = "");
    ~WebServer();

    bool ready() const { return port_ > 0; }
    int port() const { return port_; }
    // What went wrong while starting, for a failed assertion.
    const std::string& problem() const { return problem_; }
    // The TMPDIR kvpage gets: where simulated ports keep their lock files.
    const std::string& lock_dir() const { return lock_dir_; }

private:
    std::unique_ptr<BackgroundChild> server_;
    int port_ = 0;
    std::string problem_;
    std::string lock_dir_;
};

}  // namespace kelvara::test
