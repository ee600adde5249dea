#pragma once
// kvserver of the build, serving in the background on a free loopback port
// with its output in files; stopped and reaped when the object goes away.

#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

#include "tests/support/program_process.h"

namespace kelvara::test {

class KvserverProcess {
public:
    // Starts kvserver with -port (a free one) and extra_args, the environment
    // being this process's with KELVARA_COM3 set to device when that is not
    // empty. errors_path names where its standard error goes (a file in the
    // test's temporary folder when empty). Waits, bounded, for its start-up line.
    explicit KvserverProcess(const std::string& device = "", const std::vector<std::string>& extra_args = {},
                             const std::string& errors_path = "");
    ~KvserverProcess();
    KvserverProcess(const KvserverProcess&) = delete;
    KvserverProcess& operator=(const KvserverProcess&) = delete;

    // It printed its start-up line, so its socket is bound.
    bool started() const { return started_; }
    int port() const { return port_; }
    pid_t pid() const { return process_ ? process_->pid() : -1; }
    bool running() { return process_ && process_->running(); }
    std::string output() const;
    std::string errors() const;
    void stop();

private:
    std::unique_ptr<ProgramProcess> process_;
    int port_ = -1;
    bool started_ = false;
};

}  // namespace kelvara::test
