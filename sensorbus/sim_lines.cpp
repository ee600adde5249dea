/*
 * Simulates serial ports that bit-bang I2C to DS1621 chips within one process. parse_sim_device
 * turns a "sim:" name into one setup per sensor and the adapter's delays. SimLineDriver::open then
 * takes a free slot in a table of eight ports, locks the name across processes through
 * lock_sim_device and builds the chips, returning the slot as the id the other calls take. Each
 * DTR, RTS or break call becomes start, stop, clock or power events sent to every chip of the
 * port. Each change of the resulting SDA level is noted, so that a lagging CTS can report it
 * later; close releases the lock and frees the slot.
 */
#include "sensorbus/sim_lines.h"

#include <cerrno>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sensorbus/bus_clock.h"
#include "sensorbus/ds1621_registers.h"

namespace kelvara {

// Milliseconds with up to three decimals ("0.125", "2") as microseconds, at most limit_us.
bool parse_sim_ms_as_us(const char* text, std::size_t length, long long limit_us, long long& value_us)
{
    long long whole = 0;
    std::size_t i = 0;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
        whole = whole * 10 + (text[i] - '0');
        // Checked at each digit, so a long run of digits is rejected before whole can overflow.
        if (whole * 1000 > limit_us)
            return false;
    }
    if (i == 0)
        return false;
    long long fraction = 0;
    if (i < length) {
        // After the digits only a point with one to three digits may follow; length - i counts the
        // point, so it must be 2 to 4.
        if (text[i] != '.' || length - i < 2 || length - i > 4)
            return false;
        // Missing decimals count as zeros: "1.5" reads 5, 0, 0 and gives 1000 + 500 = 1500 us, and
        // "0.125" gives 125 us.
        for (std::size_t d = i + 1; d < i + 4; ++d) {
            const char c = d < length ? text[d] : '0';
            if (c < '0' || c > '9')
                return false;
            fraction = fraction * 10 + (c - '0');
        }
    }
    value_us = whole * 1000 + fraction;
    // The fraction can still carry the total past the limit: with a 100000 us limit, "100.001"
    // passes the digit check but fails here.
    return value_us <= limit_us;
}

namespace {

// FNV-1a: a short, stable file name for any device name.
unsigned long long name_hash(const char* text)
{
    unsigned long long hash = 14695981039346656037ull;
    for (; *text != '\0'; ++text) {
        hash ^= static_cast<unsigned char>(*text);
        hash *= 1099511628211ull;
    }
    return hash;
}

}  // namespace

// The lock of a simulated port: a file of this user's own in $TMPDIR, named
// after the user and the device, so that no other user's file can hold a
// port for good. It is never opened through a symbolic link, so a link
// planted under its name cannot make this program create or lock a file
// elsewhere: the port then fails to open as if it were held.
int lock_sim_device(const char* device)
{
    const char* dir = std::getenv("TMPDIR");
    if (dir == nullptr || *dir == '\0')
        dir = "/tmp";
    const uid_t user = ::geteuid();
    char path[4096];
    // The path holds the effective user id and the name's hash as 16 hex digits; a TMPDIR too long
    // for the buffer gives -ENAMETOOLONG rather than a cut path.
    int n = std::snprintf(path, sizeof path, "%s/kelvara-sim-%lu-%016llx.lock", dir, static_cast<unsigned long>(user),
                          name_hash(device));
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof path)
        return -ENAMETOOLONG;
    // O_NOFOLLOW makes a symbolic link in the last component fail with ELOOP, which is reported as
    // EBUSY.
    int fd = ::open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno == ELOOP ? -EBUSY : -errno;
    // Anything but a plain file of this user's, linked once, is not our lock.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != user || info.st_nlink != 1) {
        ::close(fd);
        return -EBUSY;
    }
    // The lock lasts while this descriptor stays open and goes when it is closed, also when the
    // process ends; a lock held elsewhere makes this fail at once with EBUSY.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        return -error;
    }
    return fd;
}

namespace {

// At most eight simulated ports can be open at once in a process; one more open fails with EMFILE.
constexpr int SIM_PORT_SLOTS = 8;
// SDA changes kept for a lagging CTS; beyond them CTS reports the oldest
// level kept, which is as stale as such a driver would be.
constexpr int SDA_HISTORY = 256;

// One entry of the ring of SDA levels, stamped with the bus time at which it took effect.
struct SdaChange {
    BusInstant at;
    bool level = false;
};

// A value of SimPort{} is a free slot; open fills one, and close resets it.
struct SimPort {
    bool in_use = false;
    int lock_fd = -1;
    bool dtr = false;
    bool rts = false;
    bool brk = false;
    SimDS1621 chips[SENSOR_COUNT];
    SimAdapterSetup adapter;
    SdaChange changes[SDA_HISTORY];
    // change_count grows to SDA_HISTORY and then stays there; newest indexes the latest entry and
    // is -1 when there is none. level_before_kept is the level before the oldest kept change,
    // false at open since DTR is then off.
    int change_count = 0;
    int newest = -1;
    bool level_before_kept = false;
    bool last_level = false;

    bool sda() const
    {
        // Wired AND: SDA is high only while DTR releases it and no chip pulls it low.
        if (!dtr)
            return false;
        for (const SimDS1621& chip : chips) {
            if (chip.pulls_sda_low())
                return false;
        }
        return true;
    }

    // Keeps a change of SDA for the lagging CTS.
    void note_sda()
    {
        const bool level = sda();
        // Changes are kept only when CTS lags, and only when the level really moved, so the ring
        // spans as much time as it can.
        if (adapter.cts_lag_us == 0 || level == last_level)
            return;
        last_level = level;
        // From -1 the first change goes to entry 0, and the index wraps after the last entry.
        newest = (newest + 1) % SDA_HISTORY;
        if (change_count == SDA_HISTORY)
            level_before_kept = changes[newest].level;
        else
            ++change_count;
        changes[newest] = SdaChange{bus_now(), level};
    }

    // SDA as it was cts_lag_us ago.
    bool lagging_sda() const
    {
        const BusInstant now = bus_now();
        // Walks back from the newest change and returns the first one at least cts_lag_us old.
        // With a 5 ms lag and changes 2 ms and 7 ms ago, it returns the level of the one 7 ms ago.
        for (int i = 0; i < change_count; ++i) {
            const SdaChange& change = changes[(newest - i + SDA_HISTORY) % SDA_HISTORY];
            const std::int64_t real_us = now.real_us - change.at.real_us;
            const long long paused_us = now.paused_us - change.at.paused_us;
            // The age of a change is the larger of the real and paused differences between now and
            // that change.
            if ((real_us > paused_us ? real_us : paused_us) >= adapter.cts_lag_us)
                return change.level;
        }
        // When no kept change is old enough, the level before all of them.
        return level_before_kept;
    }

    void line_call() const { sleep_us(adapter.call_us); }
};

// One table for the whole process; the ids that open hands out index it.
SimPort ports[SIM_PORT_SLOTS];

// Reads the MS of an entry's "@MS" suffix (the text after the @): decimal
// digits only, 0 to SIM_MAX_CONVERT_MS. False when malformed.
bool parse_sim_convert_ms(const char* text, std::size_t length, int& convert_ms)
{
    if (length == 0)
        return false;
    int value = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
        if (value > SIM_MAX_CONVERT_MS)
            return false;  // also keeps the sum far from overflowing
    }
    convert_ms = value;
    return true;
}

bool parse_entry(const char* text, std::size_t length, SimChipSetup& chip)
{
    // "-" or an empty entry is a sensor without a chip.
    if (length == 0 || (length == 1 && text[0] == '-')) {
        chip = SimChipSetup{};
        return true;
    }
    if (length == 3 && std::strncmp(text, "nak", 3) == 0) {
        chip = SimChipSetup{SimChipKind::nak, 0};
        return true;
    }
    if (length == 4 && std::strncmp(text, "hold", 4) == 0) {
        chip = SimChipSetup{SimChipKind::hold, 0};
        return true;
    }
    int convert_ms = 0;
    // The first '@' splits "21.5@750" into the temperature "21.5" and 750 ms; a malformed suffix
    // fails the whole entry.
    if (const void* at = std::memchr(text, '@', length)) {
        const auto temperature_length = static_cast<std::size_t>(static_cast<const char*>(at) - text);
        if (!parse_sim_convert_ms(text + temperature_length + 1, length - temperature_length - 1, convert_ms))
            return false;
        length = temperature_length;
    }
    char number[32];
    // Temperatures of 32 characters or more are rejected; the rest are copied so strtod sees a
    // terminated string.
    if (length >= sizeof number)
        return false;
    std::memcpy(number, text, length);
    number[length] = '\0';
    char* end = nullptr;
    double celsius = std::strtod(number, &end);
    // strtod skips leading blanks and accepts "inf" and "nan", so a leading space, trailing text
    // or a value that is not finite is rejected here.
    if (end == number || *end != '\0' || !std::isfinite(celsius) || std::isspace(static_cast<unsigned char>(number[0])))
        return false;
    chip = SimChipSetup{SimChipKind::normal, ds1621::word_from_celsius(celsius), convert_ms};
    return true;
}

// "/call=MS/cts-lag=MS" in any order, each at most once.
bool parse_adapter_options(const char* text, SimAdapterSetup& adapter)
{
    bool seen_call = false;
    bool seen_lag = false;
    // Each option runs from after a '/' to the next '/' or the end and needs a '=' inside it. A
    // name given twice, an unknown name, or an empty option such as one left by a trailing '/'
    // fails.
    while (*text == '/') {
        const char* option = text + 1;
        const char* next = std::strchr(option, '/');
        const std::size_t length = next != nullptr ? static_cast<std::size_t>(next - option) : std::strlen(option);
        const char* equals = std::strchr(option, '=');
        if (equals == nullptr || equals >= option + length)
            return false;
        const auto name_length = static_cast<std::size_t>(equals - option);
        const char* value = equals + 1;
        // The value is what follows '=' within the option, so "/call=0.5/cts-lag=20" gives call
        // "0.5" and cts-lag "20".
        const std::size_t value_length = length - name_length - 1;
        if (name_length == 4 && std::strncmp(option, "call", 4) == 0 && !seen_call) {
            seen_call = true;
            if (!parse_sim_ms_as_us(value, value_length, SIM_MAX_CALL_US, adapter.call_us))
                return false;
        }
        else if (name_length == 7 && std::strncmp(option, "cts-lag", 7) == 0 && !seen_lag) {
            seen_lag = true;
            if (!parse_sim_ms_as_us(value, value_length, SIM_MAX_CTS_LAG_US, adapter.cts_lag_us))
                return false;
        }
        else {
            return false;
        }
        if (next == nullptr)
            return true;
        text = next;
    }
    return false;
}

class SimLineDriver final : public LineDriver {
public:
    int open(const char* device) override
    {
        SimChipSetup setup[SENSOR_COUNT];
        SimAdapterSetup adapter;
        // The name is parsed and a slot found before the lock is taken, so a malformed name or a
        // full table takes no lock; a failed lock returns its -errno and leaves the slot free.
        if (!parse_sim_device(device, setup, adapter))
            return -ENOENT;
        int slot = 0;
        while (slot < SIM_PORT_SLOTS && ports[slot].in_use)
            ++slot;
        if (slot == SIM_PORT_SLOTS)
            return -EMFILE;
        int fd = lock_sim_device(device);
        if (fd < 0)
            return fd;
        SimPort& port = ports[slot];
        // The whole port is reset, so nothing left by an earlier user of the slot remains.
        port = SimPort{};
        port.in_use = true;
        port.lock_fd = fd;
        port.adapter = adapter;
        // Sensor n's chip sits at ds1621::address(n) with the n-th entry's setup.
        for (int n = 1; n <= SENSOR_COUNT; ++n)
            port.chips[n - 1] = SimDS1621(ds1621::address(n), setup[n - 1]);
        return slot;
    }

    void close(int id) override
    {
        SimPort& port = ports[id];
        ::close(port.lock_fd);
        port = SimPort{};
    }

    bool set_dtr(int id, bool on) override
    {
        SimPort& port = ports[id];
        // Every line call sleeps for the adapter's call time first.
        port.line_call();
        bool before = port.sda();
        port.dtr = on;
        bool after = port.sda();
        // SDA moving while SCL is high is a start (falling) or a stop (rising).
        if (port.rts && before != after) {
            for (SimDS1621& chip : port.chips) {
                if (after)
                    chip.stop();
                else
                    chip.start();
            }
        }
        port.note_sda();
        return true;
    }

    bool set_rts(int id, bool on) override
    {
        SimPort& port = ports[id];
        port.line_call();
        // An unchanged level is no edge, so the chips are not clocked, though the call has still
        // taken its time.
        if (port.rts == on)
            return true;
        port.rts = on;
        // Read before the edge, since that is the level a rising clock samples.
        bool sda = port.sda();
        for (SimDS1621& chip : port.chips) {
            if (on)
                chip.scl_rise(sda);
            else
                chip.scl_fall();
        }
        // Noted after the edge, since a chip's pull on SDA can change with the clock.
        port.note_sda();
        return true;
    }

    bool set_break(int id, bool on) override
    {
        SimPort& port = ports[id];
        port.line_call();
        port.brk = on;
        // Each chip follows the break: turning it off cuts the power to all of them at once.
        for (SimDS1621& chip : port.chips)
            chip.power(on);
        port.note_sda();
        return true;
    }

    CtsLevel read_cts(int id) override
    {
        const SimPort& port = ports[id];
        port.line_call();
        // With no lag, CTS reads SDA as it is now; with one, it reads the level kept in the ring.
        const bool sda = port.adapter.cts_lag_us == 0 ? port.sda() : port.lagging_sda();
        return sda ? CtsLevel::on : CtsLevel::off;
    }
};

}  // namespace

bool parse_sim_device(const char* device, SimChipSetup (&chips)[SENSOR_COUNT], SimAdapterSetup& adapter)
{
    // The setups and the adapter are reset before parsing, so unlisted sensors have no chip; after
    // a failure they may hold part of the name.
    std::size_t prefix = std::strlen(SIM_DEVICE_PREFIX);
    if (device == nullptr || std::strncmp(device, SIM_DEVICE_PREFIX, prefix) != 0)
        return false;
    for (SimChipSetup& chip : chips)
        chip = SimChipSetup{};
    adapter = SimAdapterSetup{};
    const char* p = device + prefix;
    const char* slash = std::strchr(p, '/');
    const char* entries_end = slash != nullptr ? slash : p + std::strlen(p);
    // Options start at the first '/' and run to the end of the name, and the entries end there.
    if (slash != nullptr && !parse_adapter_options(slash, adapter))
        return false;
    // "sim:" or "sim:/call=1" alone means no chip at any sensor.
    if (p == entries_end)
        return true;
    // "sim:21.5,,nak" puts a chip at 21.5 C at sensor 1, none at sensor 2, a nak chip at sensor 3
    // and none after; an entry beyond SENSOR_COUNT fails the name.
    for (int i = 0;; ++i) {
        if (i == SENSOR_COUNT)
            return false;  // more entries than sensors
        const void* found = std::memchr(p, ',', static_cast<std::size_t>(entries_end - p));
        const char* comma = static_cast<const char*>(found);
        const char* end = comma != nullptr ? comma : entries_end;
        if (!parse_entry(p, static_cast<std::size_t>(end - p), chips[i]))
            return false;
        if (comma == nullptr)
            return true;
        p = comma + 1;
    }
}

bool parse_sim_device(const char* device, SimChipSetup (&chips)[SENSOR_COUNT])
{
    // Parses the same way for callers that do not need the adapter's options.
    SimAdapterSetup adapter;
    return parse_sim_device(device, chips, adapter);
}

LineDriver& sim_line_driver()
{
    // One driver for the process; all of its state lives in the shared ports table.
    static SimLineDriver driver;
    return driver;
}

}  // namespace kelvara
