/*
 * Runs a mosquitto broker as a background child process for one test. The constructor picks a free
 * port and writes a configuration into the test's folder. As the access mode asks, it first makes
 * a password file or a CA-signed certificate with command-line tools, then calls start. start
 * launches the broker and polls until it accepts connections on the port or exits; stop ends the
 * child, and start may follow again with the same file and port. Any failure leaves ready_ false
 * with a message in problem_, and connections counts connection lines in the broker's stderr file.
 */
#include "tests/mqtt/mosquitto_broker.h"

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "tests/cgi/web_server.h"
#include "tests/support/test_env.h"

namespace kelvara::test {

namespace {

// Runs one tool in folder with the current environment and a 30 s limit. Exit status 0 gives true;
// otherwise problem gets the program path followed by the tool's captured standard error.
bool run_tool(const std::vector<std::string>& argv, const std::string& folder, std::string& problem)
{
    ChildCommand command;
    command.argv = argv;
    command.env = current_environment();
    command.cwd = folder;
    const ChildResult result = run_child(command, std::chrono::seconds(30));
    if (result.exit_status == 0)
        return true;
    problem = argv[0] + " failed: " + result.err;
    return false;
}

// A CA and a server certificate for names (subjectAltName entries) signed by
// it, made with openssl.
bool make_certificates(const std::string& folder, const std::string& names, std::string& problem)
{
    const std::string openssl = find_program("openssl", {"/usr/bin/openssl"});
    std::ofstream(folder + "/san.ext") << "subjectAltName=" << names << "\n";
    const std::string curve = "ec_paramgen_curve:prime256v1";
    // Three steps, each using files from the one before: a self-signed EC CA, then a server key
    // with a signing request, then that request signed by the CA. The && chain stops at the first
    // failure, so problem holds that step's error output. Keys are written unencrypted (-nodes).
    return run_tool({openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", curve, "-nodes", "-keyout", "ca.key", "-out",
                     "ca.crt", "-days", "2", "-subj", "/CN=Kelvara test CA"},
                    folder, problem) &&
           run_tool({openssl, "req", "-new", "-newkey", "ec", "-pkeyopt", curve, "-nodes", "-keyout", "server.key",
                     "-out", "server.csr", "-subj", "/CN=Kelvara test broker"},
                    folder, problem) &&
           run_tool({openssl, "x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
                     "-CAcreateserial", "-out", "server.crt", "-days", "2", "-extfile", "san.ext"},
                    folder, problem);
}

}  // namespace

std::string mosquitto_program()
{
    return find_program("mosquitto", {"/usr/sbin/mosquitto"});
}

MosquittoBroker::MosquittoBroker(const std::string& folder, Access access, const std::string& tls_names, bool also_ipv6)
    : folder_(folder)
{
    // A port of zero or below means none was found; the constructor returns before writing any
    // file, and ready_ stays false.
    port_ = free_port();
    if (port_ <= 0) {
        problem_ = "no free port";
        return;
    }
    config_ = folder_ + "/mosquitto.conf";
    std::ofstream conf(config_);
    // As root the broker would become user mosquitto, who cannot read the
    // test's private folder.
    conf << "user root\npersistence false\nlog_dest stderr\n"
         << "listener " << port_ << " 127.0.0.1\n";
    if (also_ipv6)
        conf << "listener " << port_ << " ::1\n";
    switch (access) {
    case Access::anonymous:
        conf << "allow_anonymous true\n";
        break;
    case Access::password:
        // mosquitto_passwd -b -c creates passwd in folder_ from USER and PASSWORD given on the
        // command line; on failure the broker is never started.
        if (!run_tool(
                {find_program("mosquitto_passwd", {"/usr/bin/mosquitto_passwd"}), "-b", "-c", "passwd", USER, PASSWORD},
                folder_, problem_))
            return;
        conf << "allow_anonymous false\npassword_file " << folder_ << "/passwd\n";
        break;
    case Access::tls:
        if (!make_certificates(folder_, tls_names, problem_))
            return;
        // TLS still allows anonymous clients; ca_file() returns the same CA path written here.
        conf << "allow_anonymous true\ncafile " << folder_ << "/ca.crt\ncertfile " << folder_ << "/server.crt\nkeyfile "
             << folder_ << "/server.key\n";
        break;
    }
    // Closed before start so the broker reads the complete configuration.
    conf.close();
    ready_ = start();
}

MosquittoBroker::~MosquittoBroker()
{
    stop();
}

bool MosquittoBroker::start()
{
    ChildCommand command;
    command.argv = {mosquitto_program(), "-c", config_};
    command.env = current_environment();
    // Making the child launches the broker; its stderr goes to mosquitto.err, the file
    // connections() reads. On a restart, assigning child_ destroys the previous child.
    child_ = std::make_unique<BackgroundChild>(command, folder_ + "/mosquitto.out", folder_ + "/mosquitto.err");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        // A broker that exits early fails at once instead of waiting out the 10 s.
        if (!child_->running()) {
            problem_ = "mosquitto ended at start";
            return false;
        }
        if (accepts_connections(port_))
            return true;
        // Polling every 20 ms gives at most about 500 checks before the deadline.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    problem_ = "mosquitto did not listen within 10 s";
    return false;
}

int MosquittoBroker::connections() const
{
    const std::string log = read_whole_file(folder_ + "/mosquitto.err");
    int count = 0;
    // Searching again from at + 1 moves past each match, so none is counted twice; a log without
    // the phrase gives 0.
    for (std::size_t at = log.find("New connection from"); at != std::string::npos;
         at = log.find("New connection from", at + 1))
        ++count;
    return count;
}

void MosquittoBroker::stop()
{
    // A second call, or a call after a constructor that never started the broker, finds child_
    // empty and does nothing.
    if (child_)
        child_->stop();
    child_.reset();
}

}  // namespace kelvara::test
