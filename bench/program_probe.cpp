// Preloaded into the programs the bench runs. Every sleep returns at once, so
// a program's own cost is not buried in the jitter of ten pauses; what goes on
// the lines is unchanged. With KVBENCH_PAUSES_SLEPT set the sleeps are real,
// for the rows that count sweeps rather than overheads. When KVBENCH_PROBE_FILE
// names a file, the probe appends to it "pid N" as the program starts and
// "exit NS" (monotonic clock) and "peak KIB" (VmHWM) as it exits; with
// KVBENCH_ROUND_TRIP set, also "round_trip NS" from a request's sendto to the
// recvfrom of its reply.

#include <dlfcn.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

long long now_ns()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void note(const char* key, long long value)
{
    const char* path = std::getenv("KVBENCH_PROBE_FILE");
    if (std::FILE* file = path != nullptr ? std::fopen(path, "a") : nullptr) {
        std::fprintf(file, "%s %lld\n", key, value);
        std::fclose(file);
    }
}

long long peak_kib()
{
    long long kib = 0;
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status) != nullptr && std::sscanf(line, "VmHWM: %lld", &kib) != 1)
            continue;
        std::fclose(status);
    }
    return kib;
}

__attribute__((constructor)) void started()
{
    note("pid", ::getpid());
}

__attribute__((destructor)) void ending()
{
    note("exit", now_ns());
    note("peak", peak_kib());
}

const bool timing_round_trip = std::getenv("KVBENCH_ROUND_TRIP") != nullptr;
long long request_sent = -1;
const bool pauses_slept = std::getenv("KVBENCH_PAUSES_SLEPT") != nullptr;

// The C library's own function that one of ours stands in for.
template <typename F>
F next(F, const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int nanosleep(const timespec* pause, timespec* left)
{
    static const auto real = next(&nanosleep, "nanosleep");
    return pauses_slept ? real(pause, left) : 0;
}

extern "C" int clock_nanosleep(clockid_t clock, int flags, const timespec* pause, timespec* left)
{
    static const auto real = next(&clock_nanosleep, "clock_nanosleep");
    return pauses_slept ? real(clock, flags, pause, left) : 0;
}

extern "C" ssize_t sendto(int fd, const void* buffer, size_t length, int flags, const sockaddr* to, socklen_t to_length)
{
    static const auto real = next(&sendto, "sendto");
    if (timing_round_trip)
        request_sent = now_ns();
    return real(fd, buffer, length, flags, to, to_length);
}

extern "C" ssize_t recvfrom(int fd, void* buffer, size_t length, int flags, sockaddr* from, socklen_t* from_length)
{
    static const auto real = next(&recvfrom, "recvfrom");
    const ssize_t received = real(fd, buffer, length, flags, from, from_length);
    if (received > 0 && request_sent >= 0) {
        note("round_trip", now_ns() - request_sent);
        request_sent = -1;
    }
    return received;
}
