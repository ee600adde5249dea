/*
 * Starts programs for the tests with fork and execve. run_child runs one to its end, feeding its
 * input and collecting its output. BackgroundChild leaves one running with its output going to
 * files. Both build argv and the environment as pointer arrays before fork, add the test's
 * KELVARA_CONFIG when the command sets none, and let exec_child turn three descriptors into the
 * child's 0, 1 and 2. run_child polls the three pipes until both output pipes close or the
 * deadline passes, then reaps the child with a bounded wait. BackgroundChild keeps the pid until
 * running or stop reaps it; exit_status then reports how it ended.
 */
#include "tests/support/child_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kelvara::test {

namespace {

using Clock = std::chrono::steady_clock;

// Holds the c_str pointers of the given strings, so that vector must outlive this object and stay
// unchanged while the pointers are used; the trailing nullptr ends the array as execve requires.
struct CStrings {
    std::vector<char*> pointers;
    explicit CStrings(const std::vector<std::string>& strings)
    {
        for (const auto& s : strings)
            pointers.push_back(const_cast<char*>(s.c_str()));
        pointers.push_back(nullptr);
    }
};

// In the child after fork: only async-signal-safe calls until exec.
[[noreturn]] void exec_child(const ChildCommand& command, char** argv, char** envp, int in_fd, int out_fd, int err_fd)
{
    ::setpgid(0, 0);
    // The pipe ends carry O_CLOEXEC, but dup2 leaves that flag off the new descriptor, so 0, 1 and
    // 2 survive execve; exit code 126 marks a setup failure and 127 a failed execve.
    if (::dup2(in_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0)
        ::_exit(126);
    if (!command.cwd.empty() && ::chdir(command.cwd.c_str()) != 0)
        ::_exit(126);
    // Descriptors the test holds (a peer's socket, a server's log) stay with the test.
    for (int fd = 3; fd < 1024; ++fd)
        ::close(fd);
    ::execve(argv[0], argv, envp);
    ::_exit(127);
}

// The command's environment, and the test's KELVARA_CONFIG when the command
// sets none: the test main's "none" keeps every child away from the station
// file installed on this machine.
std::vector<std::string> child_environment(const std::vector<std::string>& env)
{
    // When the test process has no KELVARA_CONFIG the command's environment passes unchanged;
    // otherwise a copy gains it unless an entry already sets it. Example: env {"A=1"} under
    // KELVARA_CONFIG=none gives {"A=1", "KELVARA_CONFIG=none"}.
    const char* config = std::getenv("KELVARA_CONFIG");
    if (config == nullptr)
        return env;
    for (const auto& entry : env) {
        if (entry.starts_with("KELVARA_CONFIG="))
            return env;
    }
    std::vector<std::string> with_config = env;
    with_config.push_back(std::string("KELVARA_CONFIG=") + config);
    return with_config;
}

// Gives -1 whenever the child did not exit normally, which matches ChildResult's default for
// exit_status.
int wait_status_to_exit(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::vector<std::string> current_environment()
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        env.emplace_back(*e);
    return env;
}

// Matching on "name=" rather than on name keeps PATH from matching PATH2=...; only the first
// matching entry is replaced. Example: "PATH", "/bin" turns {"PATH=/usr/bin"} into {"PATH=/bin"},
// and appends "PATH=/bin" when no entry matches.
void set_env_entry(std::vector<std::string>& env, const std::string& name, const std::string& value)
{
    const std::string prefix = name + "=";
    for (auto& entry : env) {
        if (entry.compare(0, prefix.size(), prefix) == 0) {
            entry = prefix + value;
            return;
        }
    }
    env.push_back(prefix + value);
}

// Returns a result with started false, and no child, when a pipe or fork fails; each failing step
// first closes every descriptor opened before it.
ChildResult run_child(const ChildCommand& command, std::chrono::milliseconds timeout)
{
    // A child that ends without reading all its input must not kill the test.
    std::signal(SIGPIPE, SIG_IGN);

    ChildResult result;
    int in_pipe[2];
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0)
        return result;
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        ::close(in_pipe[0]);
        ::close(in_pipe[1]);
        return result;
    }
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]})
            ::close(fd);
        return result;
    }

    // The pointer arrays are built before fork because the child may only make async-signal-safe
    // calls until exec, so it must not allocate; took is measured from just before fork.
    CStrings argv(command.argv);
    const std::vector<std::string> env = child_environment(command.env);
    CStrings envp(env);
    const auto began = Clock::now();
    pid_t pid = ::fork();
    if (pid == 0)
        exec_child(command, argv.pointers.data(), envp.pointers.data(), in_pipe[0], out_pipe[1], err_pipe[1]);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    // The parent closed the child's pipe ends just above in every case, so read sees end of file
    // on the output pipes once the child and its copies are gone; on fork failure the parent's
    // ends are closed too.
    if (pid < 0) {
        for (int fd : {in_pipe[1], out_pipe[0], err_pipe[0]})
            ::close(fd);
        return result;
    }
    result.started = true;

    int in_fd = in_pipe[1];
    int out_fd = out_pipe[0];
    int err_fd = err_pipe[0];
    std::size_t written = 0;
    // With no input, closing the write end gives the child end of file on its first read.
    // Otherwise the write end is made non-blocking so a full pipe never stalls the loop while the
    // child waits for its own output to be drained.
    if (command.input.empty()) {
        ::close(in_fd);
        in_fd = -1;
    }
    else {
        ::fcntl(in_fd, F_SETFL, O_NONBLOCK);
    }

    const auto deadline = Clock::now() + timeout;
    // Only the two output pipes keep the loop going, so a child that closes its outputs early can
    // leave part of the input unwritten.
    while (out_fd >= 0 || err_fd >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            break;
        }
        // poll ignores an entry with a negative fd, so a closed pipe keeps its slot and fds[0],
        // fds[1] and fds[2] stay tied to out, err and in.
        pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {in_fd, POLLOUT, 0}};
        // left is at least 1 ms here. An EINTR or a poll timeout (ready 0) goes round again, and
        // the check above then ends the loop once the deadline has passed.
        int ready = ::poll(fds, 3, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        char buffer[4096];
        for (int i = 0; i < 2; ++i) {
            int& fd = i == 0 ? out_fd : err_fd;
            if (fd < 0 || fds[i].revents == 0)
                continue;
            // A hang-up also sets revents, and read then returns 0; end of file and any read error
            // other than EINTR close the descriptor through the reference fd.
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
            }
            else if (n == 0 || errno != EINTR) {
                ::close(fd);
                fd = -1;
            }
        }
        // Each round writes as much of the rest as the pipe takes; EAGAIN and EINTR keep in_fd
        // open for a later round. Example: input "abc" written in one call sets written to 3 and
        // closes in_fd. Any other error also closes it, such as EPIPE from a child that stopped
        // reading, which SIGPIPE being ignored turns into an error return.
        if (in_fd >= 0 && fds[2].revents != 0) {
            ssize_t n = ::write(in_fd, command.input.data() + written, command.input.size() - written);
            if (n > 0)
                written += static_cast<std::size_t>(n);
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == command.input.size()) {
                ::close(in_fd);
                in_fd = -1;
            }
        }
    }
    // Only a timeout or a poll error leaves descriptors open here.
    for (int fd : {in_fd, out_fd, err_fd}) {
        if (fd >= 0)
            ::close(fd);
    }

    int status = 0;
    const auto took = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began); };
    // SIGKILL cannot be caught, so the blocking waitpid returns promptly; exit_status stays -1 for
    // a timed-out child.
    if (result.timed_out) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        result.took = took();
        return result;
    }
    // Output closed: the child is ending; still, never wait without bound.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        // A child that has closed its outputs but keeps running is checked every 10 ms against the
        // same deadline, and is killed and counted as timed out when it passes.
        if (Clock::now() >= deadline) {
            result.timed_out = true;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            result.took = took();
            return result;
        }
        ::usleep(10000);
    }
    result.took = took();
    result.exit_status = wait_status_to_exit(status);
    return result;
}

// The child reads /dev/null and writes to the two files, which are created or truncated with mode
// 0600. If any open fails, no fork happens, pid_ stays -1 and started() is false. The parent
// closes its copies after fork in every case; the child keeps the copies dup2 made.
BackgroundChild::BackgroundChild(const ChildCommand& command, const std::string& out_path, const std::string& err_path)
{
    int in_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int out_fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (in_fd >= 0 && out_fd >= 0 && err_fd >= 0) {
        CStrings argv(command.argv);
        const std::vector<std::string> env = child_environment(command.env);
        CStrings envp(env);
        pid_ = ::fork();
        if (pid_ == 0)
            exec_child(command, argv.pointers.data(), envp.pointers.data(), in_fd, out_fd, err_fd);
    }
    for (int fd : {in_fd, out_fd, err_fd}) {
        if (fd >= 0)
            ::close(fd);
    }
}

// stop reaps the child before the object goes, so no zombie is left behind.
BackgroundChild::~BackgroundChild()
{
    stop();
}

// The first call that finds the child ended reaps it and keeps its status in wait_status_ for
// exit_status; a waitpid error (-1) is also taken as ended.
bool BackgroundChild::running()
{
    if (pid_ <= 0)
        return false;
    if (::waitpid(pid_, &wait_status_, WNOHANG) == 0)
        return true;
    reaped_ = true;
    pid_ = -1;
    return false;
}

// Does nothing once the child is reaped. SIGTERM goes to the child alone, and SIGKILL to the whole
// process group that exec_child made with setpgid. The wait is checked every 20 ms, so the default
// grace of 3000 ms allows about 150 checks.
void BackgroundChild::stop(std::chrono::milliseconds grace)
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + grace;
    while (::waitpid(pid_, &wait_status_, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            // Its own process group: takes any child it left behind too.
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, &wait_status_, 0);
            break;
        }
        ::usleep(20000);
    }
    reaped_ = true;
    pid_ = -1;
}

// Depends on reaped_, so it stays empty until running or stop has reaped the child. A child that
// exits with 0 on SIGTERM gives 0; one killed by SIGTERM or SIGKILL gives nothing.
std::optional<int> BackgroundChild::exit_status() const
{
    if (!reaped_ || !WIFEXITED(wait_status_))
        return std::nullopt;
    return WEXITSTATUS(wait_status_);
}

}  // namespace kelvara::test
