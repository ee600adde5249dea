#include "sensorbus/bus_clock.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>

#include "common/sweep_progress.h"

namespace kelvara {

namespace {

void real_sleep(int milliseconds)
{
    if (milliseconds <= 0)
        return;
    timespec wait{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

// Sleeps until shortly before the deadline, then spins: a plain sleep
// overshoots by the timer slack (50 us by default), which would make a
// simulated 0.125 ms line call 40 % slower than asked.
void real_sleep_us(long long microseconds)
{
    constexpr long long SPIN_US = 80;
    timespec deadline{};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    const long long end_ns =
        static_cast<long long>(deadline.tv_sec) * 1000000000LL + deadline.tv_nsec + microseconds * 1000LL;
    if (microseconds > SPIN_US) {
        const long long sleep_end_ns = end_ns - SPIN_US * 1000LL;
        timespec until{static_cast<time_t>(sleep_end_ns / 1000000000LL),
                       static_cast<long>(sleep_end_ns % 1000000000LL)};
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
        }
    }
    timespec now{};
    do {
        ::clock_gettime(CLOCK_MONOTONIC, &now);
    } while (static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec < end_ns);
}

SleepHook sleep_hook = real_sleep;
std::atomic<long long> paused_total_us{0};

}  // namespace

BusInstant bus_now()
{
    const auto since_epoch = std::chrono::steady_clock::now().time_since_epoch();
    return BusInstant{std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count(), paused_us_total()};
}

std::int64_t bus_us_since(const BusInstant& then)
{
    const BusInstant now = bus_now();
    const std::int64_t real_us = now.real_us - then.real_us;
    const std::int64_t paused_us = now.paused_us - then.paused_us;
    const std::int64_t elapsed = real_us > paused_us ? real_us : paused_us;
    return elapsed > 0 ? elapsed : 0;
}

std::int64_t bus_ms_since(const BusInstant& then)
{
    return bus_us_since(then) / 1000;
}

namespace {

// A real pause while a pause hook is set: one slice a millisecond, each
// ending at its own mark on the monotonic clock, with the hook between them,
// so the pause ends when one sleep would have. The slices are counted rather
// than the clock watched: a sleep that returns early (a signal, a preloaded
// stand-in) never turns the pause into a spin.
void sliced_sleep(int milliseconds)
{
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    const long long start_ns = static_cast<long long>(start.tv_sec) * 1000000000LL + start.tv_nsec;
    for (int slice = 1; slice <= milliseconds; ++slice) {
        const long long until_ns = start_ns + slice * 1000000LL;
        const timespec until{static_cast<time_t>(until_ns / 1000000000LL), static_cast<long>(until_ns % 1000000000LL)};
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
        }
        if (slice < milliseconds)
            bus_progress();
    }
}

}  // namespace

void sleep_ms(int milliseconds)
{
    bus_progress();
    if (milliseconds > 0)
        paused_total_us += milliseconds * 1000LL;
    if (pause_hook_set() && sleep_hook == real_sleep)
        sliced_sleep(milliseconds);
    else
        sleep_hook(milliseconds);
}

void sleep_us(long long microseconds)
{
    if (microseconds <= 0)
        return;
    paused_total_us += microseconds;
    if (sleep_hook == real_sleep)
        real_sleep_us(microseconds);
}

long long paused_us_total()
{
    return paused_total_us.load();
}

SleepHook set_sleep_hook(SleepHook hook)
{
    SleepHook previous = sleep_hook;
    sleep_hook = hook != nullptr ? hook : real_sleep;
    return previous;
}

}  // namespace kelvara
