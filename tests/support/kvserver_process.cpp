#include "tests/support/kvserver_process.h"

#include <chrono>

#include "tests/support/test_env.h"
#include "tests/support/udp_socket.h"

namespace kelvara::test {

namespace {

using namespace std::chrono_literals;

// What a test sees after the server is gone: one SIGTERM, then a kill.
constexpr std::chrono::milliseconds STOP_GRACE = 3s;

}  // namespace

KvserverProcess::KvserverProcess(const std::string& device, const std::vector<std::string>& extra_args,
                                 const std::string& errors_path)
{
    ChildCommand command;
    command.env = current_environment();
    if (!device.empty())
        set_env_entry(command.env, "KELVARA_COM3", device);

    // Another process may take the free port first: then try another.
    for (int attempt = 0; attempt < 5 && !started_; ++attempt) {
        if (process_)
            process_->stop(STOP_GRACE);
        port_ = free_udp_port();
        // As a service manager starts it: SIGPIPE at its default, whatever
        // this test process has done with it. env execs in place, so the
        // child's pid is kvserver's.
        command.argv = {"/usr/bin/env", "--default-signal=PIPE", bin_dir() + "/kvserver", "-port",
                        std::to_string(port_)};
        command.argv.insert(command.argv.end(), extra_args.begin(), extra_args.end());
        process_ = std::make_unique<ProgramProcess>(command, errors_path);
        // The line comes after the bind: a server that printed it serves.
        started_ = process_->wait_for_output("Com Port: ", 5s);
    }
}

KvserverProcess::~KvserverProcess()
{
    stop();
}

std::string KvserverProcess::output() const
{
    return process_ ? process_->output() : std::string();
}

std::string KvserverProcess::errors() const
{
    return process_ ? process_->errors() : std::string();
}

void KvserverProcess::stop()
{
    if (process_)
        process_->stop(STOP_GRACE);
}

}  // namespace kelvara::test
