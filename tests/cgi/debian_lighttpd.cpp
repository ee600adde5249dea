#include "tests/cgi/debian_lighttpd.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/cgi/web_server.h"
#include "tests/support/test_env.h"

namespace kelvara::test {

namespace fs = std::filesystem;

namespace {

constexpr const char DEBIAN_CONFIG_DIR[] = "/etc/lighttpd";

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Replaces the one occurrence of from; false when there is not exactly one.
bool replace_once(std::string& text, const std::string& from, const std::string& to)
{
    const std::size_t at = text.find(from);
    if (at == std::string::npos || text.find(from, at + 1) != std::string::npos)
        return false;
    text.replace(at, from.size(), to);
    return true;
}

// Debian's lighttpd.conf with only what would reach outside folder changed.
// Empty when a line the change needs is not there.
std::string private_main_config(const std::string& debian, const fs::path& etc, const fs::path& state,
                                const fs::path& root, int port)
{
    std::istringstream lines(debian);
    std::ostringstream out;
    int changed = 0;
    for (std::string line; std::getline(lines, line);) {
        if (starts_with(line, "server.port")) {
            out << "server.port = " << port << "\nserver.bind = \"127.0.0.1\"\n";
            ++changed;
        } else if (starts_with(line, "server.document-root")) {
            out << "server.document-root = \"" << root.string() << "\"\n";
        } else if (starts_with(line, "server.errorlog")) {
            out << "server.errorlog = \"" << (state / "error.log").string() << "\"\n";
        } else if (starts_with(line, "server.pid-file")) {
            out << "server.pid-file = \"" << (state / "lighttpd.pid").string() << "\"\n";
        } else if (starts_with(line, "server.upload-dirs")) {
            out << "server.upload-dirs = ( \"" << state.string() << "\" )\n";
        } else if (starts_with(line, "include_shell \"/usr/share/lighttpd/use-ipv6.pl")) {
            // It adds a listener on every IPv6 address: the test stays on loopback.
            out << "# " << line << '\n';
        } else if (starts_with(line, "include \"/etc/lighttpd/")) {
            out << "include \"" << etc.string() << line.substr(std::string("include \"/etc/lighttpd").size()) << '\n';
            ++changed;
        } else {
            out << line << '\n';
        }
    }
    return changed == 2 ? out.str() : "";
}

}  // namespace

DebianLighttpd::DebianLighttpd(const std::string& lighttpd, const std::string& folder,
                               const std::string& therm_server)
{
    const fs::path base(folder);
    const fs::path etc = base / "etc";
    const fs::path state = base / "state";
    const fs::path root = base / "www";
    cgi_dir_ = (base / "cgi-bin").string();
    std::error_code failed;
    fs::remove_all(base, failed);
    fs::create_directories(base);
    fs::copy(DEBIAN_CONFIG_DIR, etc, fs::copy_options::recursive | fs::copy_options::copy_symlinks, failed);
    const std::string debian = read_whole_file(std::string(DEBIAN_CONFIG_DIR) + "/lighttpd.conf");
    if (failed || debian.empty()) {
        problem_ = std::string("no Debian lighttpd configuration in ") + DEBIAN_CONFIG_DIR;
        return;
    }
    for (const fs::path& dir : {state, root, fs::path(cgi_dir_)})
        fs::create_directories(dir);
    for (const char* name : {"kvpage", "skeleton.html"})
        fs::copy_file(bin_dir() + "/" + name, fs::path(cgi_dir_) / name, fs::copy_options::overwrite_existing);

    // Installed as conf-available/50-kelvara.conf, then enabled as
    // lighty-enable-mod does: a link in conf-enabled.
    std::string snippet = read_whole_file(source_root() + "/dist/lighttpd-kelvara.conf.in");
    // As installed, kvpage reads the machine's kelvara.toml; here it reads
    // the test's setting instead, as the snippet's comment shows how to.
    const char* test_config = std::getenv("KELVARA_CONFIG");
    const std::string page_environment =
        "\"THERM_SERVER\" => \"" + therm_server + "\"" +
        (test_config != nullptr ? std::string(",\n    \"KELVARA_CONFIG\" => \"") + test_config + "\"" : "");
    if (!replace_once(snippet, "@KELVARA_CGIDIR@", cgi_dir_) ||
        !replace_once(snippet, "\"THERM_SERVER\" => \"127.0.0.1:7323\"", page_environment)) {
        problem_ = "dist/lighttpd-kelvara.conf.in: not one program folder and one THERM_SERVER of 127.0.0.1:7323";
        return;
    }
    std::ofstream(etc / "conf-available" / "50-kelvara.conf", std::ios::binary) << snippet;
    fs::create_symlink("../conf-available/50-kelvara.conf", etc / "conf-enabled" / "50-kelvara.conf", failed);

    // Started as root, lighttpd serves as www-data, who must reach the
    // program; it opens its log after dropping to that user.
    using fs::perms;
    const perms readable = perms::owner_all | perms::group_read | perms::group_exec | perms::others_read |
                           perms::others_exec;
    fs::permissions(temp_dir(), perms::owner_all | perms::group_exec | perms::others_exec, failed);
    for (const fs::path& dir : {base, root, fs::path(cgi_dir_)})
        fs::permissions(dir, readable, failed);
    fs::permissions(state, perms::all | perms::sticky_bit, failed);

    // A port can be taken between choosing and binding it: try a few.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int port = free_port();
        const std::string config = private_main_config(debian, etc, state, root, port);
        if (config.empty()) {
            problem_ = "Debian's lighttpd.conf has no single server.port line or include of conf-enabled";
            return;
        }
        const std::string config_path = (etc / "lighttpd.conf").string();
        std::ofstream(config_path, std::ios::binary | std::ios::trunc) << config;

        ChildCommand command;
        command.argv = {lighttpd, "-D", "-f", config_path};
        command.env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
        server_ = std::make_unique<BackgroundChild>(command, (state / "stdout.log").string(),
                                                    (state / "stderr.log").string());
        if (!server_->started()) {
            problem_ = "could not start " + lighttpd;
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline && server_->running()) {
            if (accepts_connections(port)) {
                port_ = port;
                problem_.clear();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        server_->stop();
        problem_ = "lighttpd did not listen on port " + std::to_string(port) + ": " +
                   read_whole_file((state / "stderr.log").string()) + read_whole_file((state / "error.log").string());
    }
}

DebianLighttpd::~DebianLighttpd()
{
    if (server_)
        server_->stop();
}

}  // namespace kelvara::test
