#include "tests/cgi/web_server.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <regex>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "tests/support/test_env.h"

namespace kelvara::test {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Returns -1 on failure and closes the descriptor when the connect fails; with port 0 the socket
// stays unconnected, which is what free_port needs in order to bind it.
int loopback_socket(int port, int timeout_seconds)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // The timeout is whole seconds; the setsockopt results are not checked, so a socket is
    // returned even if a timeout could not be set.
    timeval tv{timeout_seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (port > 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// Binding to port 0 makes the kernel choose a free port, which getsockname reads back. The socket
// is closed before returning, so the port is free only at that moment and another process may take
// it before lighttpd binds it. Returns 0 when socket, bind or getsockname fails.
int free_port()
{
    int fd = loopback_socket(0, 1);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// Only a connect within the 1 s timeout is checked; the connection is closed at once without
// sending anything.
bool accepts_connections(int port)
{
    const int fd = loopback_socket(port, 1);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

LighttpdRun start_lighttpd(const std::string& lighttpd, const std::string& config_path, const std::string& state_dir,
                           const std::string& error_log, const std::function<std::string(int port)>& write_config)
{
    LighttpdRun run;
    // Each attempt takes a fresh port. A problem reported by write_config, or a lighttpd that
    // cannot be started, ends the loop at once, because another port would not change either.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int port = free_port();
        run.problem = write_config(port);
        if (!run.problem.empty())
            return run;
        ChildCommand command;
        command.argv = {lighttpd, "-D", "-f", config_path};
        // The child's environment is replaced by this PATH alone.
        command.env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
        run.server = std::make_unique<BackgroundChild>(command, state_dir + "/stdout.log", state_dir + "/stderr.log");
        if (!run.server->started()) {
            run.problem = "could not start " + lighttpd;
            return run;
        }
        // Polls every 50 ms for up to 10 s and stops early once the process has exited.
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline && run.server->running()) {
            if (accepts_connections(port)) {
                run.port = port;
                // Clears the message left by an earlier failed attempt.
                run.problem.clear();
                return run;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // When all three attempts fail, run comes back with port 0, the stopped child and the last
        // attempt's message, including both logs.
        run.server->stop();
        run.problem = "lighttpd did not listen on port " + std::to_string(port) + ": " +
                      read_whole_file(state_dir + "/stderr.log") + read_whole_file(state_dir + "/" + error_log);
    }
    return run;
}

namespace {

// Searching resumes after the inserted text, so a replacement that itself contains `from` is not
// replaced again: "@A@" replaced with "x@A@" gives one "x@A@", not an endless chain.
void replace_all(std::string& text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// A copy, not a link: lighttpd started as root serves as www-data, who may
// not reach into the build tree.
void copy_into(const fs::path& folder, const std::string& source)
{
    fs::copy_file(source, folder / fs::path(source).filename(), fs::copy_options::overwrite_existing);
}

void set_mode(const fs::path& path, fs::perms mode)
{
    // The error_code overload does not throw: a mode change that is not permitted leaves the old
    // mode and the caller goes on.
    std::error_code ignored;
    fs::permissions(path, mode, ignored);
}

}  // namespace

std::string source_root()
{
    const char* from_env = std::getenv("KELVARA_SOURCE");
    // An empty KELVARA_SOURCE counts as unset.
    return from_env != nullptr && *from_env != '\0' ? from_env : KVPAGE_TEST_SOURCE_DIR;
}

std::string find_program(const std::string& name, std::initializer_list<const char*> candidates)
{
    for (const char* candidate : candidates) {
        if (::access(candidate, X_OK) == 0)
            return candidate;
    }
    const char* path = std::getenv("PATH");
    // /usr/sbin and /sbin are searched after PATH, even when PATH leaves them out; empty entries
    // (as in "a::b") are skipped. Returns an empty string when nothing executable is found.
    std::stringstream dirs(std::string(path != nullptr ? path : "") + ":/usr/sbin:/sbin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (dir.empty())
            continue;
        std::string full = dir + "/" + name;
        if (::access(full.c_str(), X_OK) == 0)
            return full;
    }
    return "";
}

HttpResponse http_exchange(int port, const std::string& request)
{
    HttpResponse response;
    // Each send and recv blocks for at most 20 s; the 30 s deadline is checked only between recv
    // calls.
    int fd = loopback_socket(port, 20);
    if (fd < 0)
        return response;
    std::size_t sent = 0;
    while (sent < request.size()) {
        ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        // A failed send stops sending but the reply is still read, so a server that answers early
        // is still parsed.
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    std::string raw;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    char buffer[4096];
    while (Clock::now() < deadline) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // Reading ends when the server closes the connection, on an error, or when a receive times
        // out.
        if (n <= 0)
            break;
        raw.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);

    std::size_t end_of_headers = raw.find("\r\n\r\n");
    // Anything that does not begin with "HTTP/" or lacks the blank line after the headers leaves
    // status 0 and empty headers and body.
    if (raw.rfind("HTTP/", 0) != 0 || end_of_headers == std::string::npos)
        return response;
    std::size_t space = raw.find(' ');
    // The status is the number after the first space: "HTTP/1.1 200 OK" gives 200.
    response.status = std::atoi(raw.c_str() + space + 1);
    // The headers keep the last header line's CRLF but not the blank line; the body is everything
    // after that blank line.
    response.headers = raw.substr(0, end_of_headers + 2);
    response.body = raw.substr(end_of_headers + 4);
    return response;
}

WebServer::WebServer(const std::string& lighttpd, const std::string& folder, const std::string& com3,
                     const std::string& therm_server, const std::string& config, const std::string& page_template)
{
    // lighttpd hands a CGI program only what its configuration sets.
    const char* test_config = std::getenv("KELVARA_CONFIG");
    // An explicit config wins, then KELVARA_CONFIG, else empty.
    const std::string page_config = !config.empty() ? config : test_config != nullptr ? test_config : "";
    const fs::path base(folder);
    const fs::path root = base / "www";
    const fs::path state = base / "state";
    lock_dir_ = (base / "locks").string();
    fs::create_directories(root);
    fs::create_directories(state);
    fs::create_directories(lock_dir_);
    copy_into(root, bin_dir() + "/kvpage");
    if (page_template.empty())
        copy_into(root, bin_dir() + "/skeleton.html");
    else
        fs::copy_file(page_template, root / "skeleton.html", fs::copy_options::overwrite_existing);
    // The configuration drops to an unprivileged user when started as root:
    // it must reach the page and lock the simulated ports. The private
    // TMPDIR stays unlistable to others.
    using fs::perms;
    const perms readable =
        perms::owner_all | perms::group_read | perms::group_exec | perms::others_read | perms::others_exec;
    set_mode(temp_dir(), perms::owner_all | perms::group_exec | perms::others_exec);
    for (const fs::path& folder : {base, root})
        set_mode(folder, readable);
    // lighttpd opens its error log after dropping to that user.
    set_mode(state, perms::all | perms::sticky_bit);
    set_mode(root / "skeleton.html", perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
    // Writable by all with the sticky bit, like /tmp: the server's user can create lock files
    // there, and no one can remove another's.
    set_mode(lock_dir_, perms::all | perms::sticky_bit);

    // An empty read is taken as a missing template; returning here leaves port_ 0, so ready() is
    // false.
    const std::string config_template = read_whole_file(source_root() + "/cgi/lighttpd.conf");
    if (config_template.empty()) {
        problem_ = "cgi/lighttpd.conf not found under " + source_root();
        return;
    }
    const std::string config_path = (base / "lighttpd.conf").string();
    // The lambda captures by reference and runs once per attempt with that attempt's port,
    // rewriting config_path each time.
    LighttpdRun run = start_lighttpd(lighttpd, config_path, state.string(), "lighttpd-error.log", [&](int port) {
        std::string filled = config_template;
        const std::pair<const char*, std::string> fields[] = {
            {"@PORT@", std::to_string(port)}, {"@BIND_ADDRESS@", "127.0.0.1"},  {"@DOCUMENT_ROOT@", root.string()},
            {"@STATE_DIR@", state.string()},  {"@THERM_SERVER@", therm_server}, {"@THERM_PORT@", ""},
            {"@KELVARA_COM1@", "sim:"},       {"@KELVARA_COM2@", "sim:"},       {"@KELVARA_COM3@", com3},
            {"@KELVARA_COM4@", "sim:"},       {"@TMPDIR@", lock_dir_},          {"@KELVARA_CONFIG@", page_config},
        };
        for (const auto& [field, value] : fields)
            replace_all(filled, field, value);
        // Comments may name the fields; a setting must not keep one.
        std::smatch left;
        // Matches a field left on a line whose text before it has no '#': a field named in a
        // comment passes, while one left in a setting, such as "x = @FOO@", fails the start with
        // its name.
        if (std::regex_search(filled, left, std::regex("(^|\n)[^#\n]*(@[A-Z0-9_]+@)")))
            return "lighttpd.conf has a field the test does not know: " + left.str(2);
        // The file is written only once no field is left.
        std::ofstream(config_path, std::ios::binary) << filled;
        return std::string();
    });
    server_ = std::move(run.server);
    port_ = run.port;
    problem_ = std::move(run.problem);
}

WebServer::~WebServer()
{
    // Stops whatever child the last attempt left, including a failed one.
    if (server_)
        server_->stop();
}

}  // namespace kelvara::test
