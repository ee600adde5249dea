/*
 * Runs a command through BackgroundChild, with standard output in a file under the temporary
 * folder and standard error in a matching file or a given path. Every wait polls every 20 ms and
 * re-reads the whole file each time, so each check costs all the output so far. stop and the
 * destructor leave ending the child to BackgroundChild's stop.
 */
#include "tests/support/program_process.h"

#include <atomic>
#include <thread>

#include <unistd.h>

#include "tests/support/test_env.h"

namespace kelvara::test {

namespace {

constexpr std::chrono::milliseconds POLL{20};

// The pid plus a counter keeps two objects from sharing log files: the first is
// "<tmp>/program-4242-0", the next "-1".
std::string log_base()
{
    static std::atomic<int> serial{0};
    return temp_dir() + "/program-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
}

ChildCommand command_for(const std::string& path, const std::vector<std::string>& args)
{
    ChildCommand command;
    command.argv = {path};
    command.argv.insert(command.argv.end(), args.begin(), args.end());
    command.env = current_environment();
    return command;
}

}  // namespace

ProgramProcess::ProgramProcess(const std::string& path, const std::vector<std::string>& args)
    : ProgramProcess(command_for(path, args))
{
}

ProgramProcess::ProgramProcess(const ChildCommand& command, const std::string& errors_path)
    : ProgramProcess(command, log_base(), errors_path)
{
}

// out_path_ and err_path_ are declared before child_, so both are set before the child is started
// with them.
ProgramProcess::ProgramProcess(const ChildCommand& command, const std::string& logs, const std::string& errors_path)
    : out_path_(logs + ".out"), err_path_(errors_path.empty() ? logs + ".err" : errors_path),
      child_(command, out_path_, err_path_)
{
}

ProgramProcess::~ProgramProcess()
{
    stop();
}

bool ProgramProcess::wait_for_output(const std::string& text, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (output().find(text) != std::string::npos)
            return true;
        // After the child ends or time runs out the output is read once more, since text may have
        // been written between the first check and the exit.
        if (!child_.running() || std::chrono::steady_clock::now() >= deadline)
            return output().find(text) != std::string::npos;
        std::this_thread::sleep_for(POLL);
    }
}

bool ProgramProcess::wait_for_error(const std::string& text, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (errors().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(POLL);
    }
    return true;
}

std::optional<int> ProgramProcess::wait_exit(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (child_.running()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // A child still running at the deadline is stopped with no grace, SIGTERM then
            // SIGKILL, and no status is returned.
            stop();
            return std::nullopt;
        }
        std::this_thread::sleep_for(POLL);
    }
    // The status comes from BackgroundChild once the loop has seen the child end.
    return child_.exit_status();
}

void ProgramProcess::stop(std::chrono::milliseconds grace)
{
    child_.stop(grace);
}

std::string ProgramProcess::output() const
{
    return read_whole_file(out_path_);
}
std::string ProgramProcess::errors() const
{
    return read_whole_file(err_path_);
}

}  // namespace kelvara::test
