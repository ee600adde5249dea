#pragma once
// The system's lighttpd with a private copy of Debian's own configuration
// (/etc/lighttpd) and Kelvara's snippet enabled in it as lighty-enable-mod
// does, on a free loopback port. Only where the copy would touch the machine
// differs: the port and address, the log, pid and upload paths, the document
// root and the folder the includes name.

#include <memory>
#include <string>

#include "tests/support/child_process.h"

namespace kelvara::test {

class DebianLighttpd {
public:
    // Fills dist/lighttpd-kelvara.conf.in for kvpage and its template copied
    // to folder/cgi-bin, with KELVARA_CONFIG set to page_config (as the
    // snippet's comment shows), from whose [server] kvpage learns where
    // kvserver is. Started as root, lighttpd serves as Debian's www-data.
    DebianLighttpd(const std::string& lighttpd, const std::string& folder, const std::string& page_config);
    ~DebianLighttpd();
    DebianLighttpd(const DebianLighttpd&) = delete;
    DebianLighttpd& operator=(const DebianLighttpd&) = delete;

    bool ready() const { return port_ > 0; }
    int port() const { return port_; }
    // What went wrong while starting, for a failed assertion.
    const std::string& problem() const { return problem_; }
    // The folder the snippet maps its prefix into.
    const std::string& cgi_dir() const { return cgi_dir_; }

private:
    std::unique_ptr<BackgroundChild> server_;
    int port_ = 0;
    std::string problem_;
    std::string cgi_dir_;
};

}  // namespace kelvara::test
