#include "tests/cgi/debian_lighttpd.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cgi/web_server.h"
#include "tests/support/test_env.h"

namespace kelvara::test {

namespace fs = std::filesystem;

namespace {

constexpr const char DEBIAN_CONFIG_DIR[] = "/etc/lighttpd";

bool starts_with(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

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
        }
        else if (starts_with(line, "server.document-root")) {
            out << "server.document-root = \"" << root.string() << "\"\n";
        }
        else if (starts_with(line, "server.errorlog")) {
            out << "server.errorlog = \"" << (state / "error.log").string() << "\"\n";
        }
        else if (starts_with(line, "server.pid-file")) {
            out << "server.pid-file = \"" << (state / "lighttpd.pid").string() << "\"\n";
        }
        else if (starts_with(line, "server.upload-dirs")) {
            out << "server.upload-dirs = ( \"" << state.string() << "\" )\n";
        }
        else if (starts_with(line, "include_shell \"/usr/share/lighttpd/use-ipv6.pl")) {
            // It adds a listener on every IPv6 address: the test stays on loopback.
            out << "# " << line << '\n';
        }
        else if (starts_with(line, "include \"/etc/lighttpd/")) {
            out << "include \"" << etc.string() << line.substr(std::string("include \"/etc/lighttpd").size()) << '\n';
            ++changed;
        }
        else {
            out << line << '\n';
        }
    }
    return changed == 2 ? out.str() : "";
}

// Whether a line that is not a comment sets THERM_SERVER.
bool names_a_kvserver(const std::string& snippet)
{
    std::istringstream lines(snippet);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t start = line.find_first_not_of(" \t");
        if (start != std::string::npos && line[start] != '#' && line.find("THERM_SERVER") != std::string::npos)
            return true;
    }
    return false;
}

}  // namespace

DebianLighttpd::DebianLighttpd(const std::string& lighttpd, const std::string& folder, const std::string& page_config)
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
    // As installed, kvpage reads the machine's kelvara.toml, and finds
    // kvserver where its [server] says; here it reads the test's file
    // instead, as the snippet's comment shows how to.
    const std::string commented = "#   setenv.add-environment = ( \"KELVARA_CONFIG\" => \"/path/to/kelvara.toml\" )";
    const std::string page_environment = "setenv.add-environment = ( \"KELVARA_CONFIG\" => \"" + page_config + "\" )";
    if (names_a_kvserver(snippet) || !replace_once(snippet, "@KELVARA_CGIDIR@", cgi_dir_) ||
        !replace_once(snippet, commented, page_environment)) {
        problem_ = "dist/lighttpd-kelvara.conf.in: not one program folder, one commented KELVARA_CONFIG and only "
                   "commented THERM_SERVER settings";
        return;
    }
    std::ofstream(etc / "conf-available" / "50-kelvara.conf", std::ios::binary) << snippet;
    fs::create_symlink("../conf-available/50-kelvara.conf", etc / "conf-enabled" / "50-kelvara.conf", failed);

    // Started as root, lighttpd serves as www-data, who must reach the
    // program; it opens its log after dropping to that user.
    using fs::perms;
    const perms readable =
        perms::owner_all | perms::group_read | perms::group_exec | perms::others_read | perms::others_exec;
    fs::permissions(temp_dir(), perms::owner_all | perms::group_exec | perms::others_exec, failed);
    for (const fs::path& dir : {base, root, fs::path(cgi_dir_)})
        fs::permissions(dir, readable, failed);
    fs::permissions(state, perms::all | perms::sticky_bit, failed);

    const std::string config_path = (etc / "lighttpd.conf").string();
    LighttpdRun run = start_lighttpd(lighttpd, config_path, state.string(), "error.log", [&](int port) {
        const std::string config = private_main_config(debian, etc, state, root, port);
        if (config.empty())
            return std::string("Debian's lighttpd.conf has no single server.port line or include of conf-enabled");
        std::ofstream(config_path, std::ios::binary | std::ios::trunc) << config;
        return std::string();
    });
    server_ = std::move(run.server);
    port_ = run.port;
    problem_ = std::move(run.problem);
}

DebianLighttpd::~DebianLighttpd()
{
    if (server_)
        server_->stop();
}

}  // namespace kelvara::test
