#include "hwmon/hwmon_read.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/status_codes.h"
#include "hwmon/hwmon_paths.h"

namespace kelvara {

namespace {

// A sysfs attribute of the driver is a number and a line feed: anything that
// fills this is not one.
constexpr std::size_t VALUE_BUFFER = 32;
// Digits of a millidegree figure the parser takes; more is not a reading.
constexpr int MAX_DIGITS = 12;
// Interrupted reads retried before the file counts as unreadable.
constexpr int READ_ATTEMPTS = 8;
// Directory batches listed before an hwmon folder counts as unreadable: it
// holds one entry or two, never thousands.
constexpr int LIST_BATCHES = 16;

enum class FileRead { read, missing, failed };

using ValueText = std::array<char, VALUE_BUFFER>;

// Reads the small file at path whole into value, terminated. Nonblocking, so
// that something other than a sysfs attribute placed there cannot stall the
// sweep.
FileRead read_value_file(const char* path, ValueText& value)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? FileRead::missing : FileRead::failed;
    std::size_t used = 0;
    FileRead result = FileRead::failed;
    for (int attempt = 0; attempt < READ_ATTEMPTS; ++attempt) {
        const ssize_t got = ::read(fd, value.data() + used, value.size() - used);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        if (got == 0) {
            result = FileRead::read;
            break;
        }
        used += static_cast<std::size_t>(got);
        // A file that fills the buffer is no value.
        if (used == value.size())
            break;
    }
    ::close(fd);
    value[used < value.size() ? used : 0] = '\0';
    return result;
}

// Reads "-21500\n" (an optional minus, digits, an optional line feed) as a
// number; false for anything else.
bool parse_number(const char* text, long long& number)
{
    const bool negative = *text == '-';
    if (negative)
        ++text;
    long long magnitude = 0;
    int digits = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        if (++digits > MAX_DIGITS)
            return false;
        magnitude = magnitude * 10 + (*text - '0');
    }
    if (*text == '\n')
        ++text;
    if (digits == 0 || *text != '\0')
        return false;
    number = negative ? -magnitude : magnitude;
    return true;
}

// The number in the file path, when it is there and holds one.
std::optional<long long> read_number_file(const char* path)
{
    ValueText value;
    long long number = 0;
    if (read_value_file(path, value) != FileRead::read || !parse_number(value.data(), number))
        return std::nullopt;
    return number;
}

// The N of an entry named hwmonN, or -1 for any other name.
long hwmon_number(const char* name)
{
    if (std::strncmp(name, "hwmon", 5) != 0)
        return -1;
    long long number = 0;
    const char* digits = name + 5;
    if (*digits == '-' || !parse_number(digits, number) || std::strchr(digits, '\n') != nullptr)
        return -1;
    return static_cast<long>(number);
}

// The lowest N of the hwmonN folders in the folder at path (-1 when none).
FileRead lowest_hwmon(const char* path, long& lowest)
{
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? FileRead::missing : FileRead::failed;
    alignas(dirent64) std::array<char, 2048> batch{};
    FileRead result = FileRead::failed;
    lowest = -1;
    for (int listed = 0; listed < LIST_BATCHES; ++listed) {
        const ssize_t got = ::getdents64(fd, batch.data(), batch.size());
        if (got <= 0) {
            result = got == 0 ? FileRead::read : FileRead::failed;
            break;
        }
        for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
            unsigned short record = 0;
            std::memcpy(&record, batch.data() + at + offsetof(dirent64, d_reclen), sizeof record);
            const long number = hwmon_number(batch.data() + at + offsetof(dirent64, d_name));
            if (number >= 0 && (lowest < 0 || number < lowest))
                lowest = number;
            at += record == 0 ? static_cast<std::size_t>(got) : record;
        }
    }
    ::close(fd);
    return result;
}

// The value of an alarm file: 0 or 1.
std::optional<bool> alarm_of(std::optional<long long> number)
{
    if (!number.has_value() || (*number != 0 && *number != 1))
        return std::nullopt;
    return *number == 1;
}

HwmonLimits read_limits(HwmonPathText folder)
{
    const std::size_t base = folder.length;
    const auto read = [&folder, base](const char* name) {
        folder.length = base;
        folder.text[base] = '\0';
        folder.append(name);
        return folder.fits ? read_number_file(folder.text.data()) : std::nullopt;
    };
    HwmonLimits limits;
    limits.min_millidegrees = read("temp1_min");
    limits.max_millidegrees = read("temp1_max");
    limits.min_alarm = alarm_of(read("temp1_min_alarm"));
    limits.max_alarm = alarm_of(read("temp1_max_alarm"));
    limits.alarm = alarm_of(read("temp1_alarm"));
    return limits;
}

// Reads sensor n's instance: its status, its word when the status is 0, its limits.
int read_sensor(const HwmonSource& source, int n, std::int16_t& word, HwmonLimits& limits)
{
    HwmonPathText folder = hwmon_device_folder(source, n);
    folder.append("/hwmon");
    if (!folder.fits)
        return HWMON_READ_FAILED;
    long lowest = -1;
    const FileRead listing = lowest_hwmon(folder.text.data(), lowest);
    if (listing == FileRead::missing || (listing == FileRead::read && lowest < 0))
        return I2C_ERR_ADDRESS_NAK;
    if (listing == FileRead::failed)
        return HWMON_READ_FAILED;
    std::array<char, 32> name{};
    std::snprintf(name.data(), name.size(), "/hwmon%ld/", lowest);
    folder.append(name.data());
    if (!folder.fits)
        return HWMON_READ_FAILED;
    limits = read_limits(folder);
    folder.append("temp1_input");
    const std::optional<long long> millidegrees = folder.fits ? read_number_file(folder.text.data()) : std::nullopt;
    if (!millidegrees.has_value())
        return HWMON_READ_FAILED;
    word = word_from_millidegrees(*millidegrees);
    return STATUS_OK;
}

}  // namespace

std::int16_t word_from_millidegrees(long long millidegrees)
{
    // Beyond this no word differs; the bound keeps the product below within range.
    constexpr long long BOUND = 1000000000000LL;
    const long long bounded = millidegrees > BOUND ? BOUND : (millidegrees < -BOUND ? -BOUND : millidegrees);
    const long long scaled = bounded * 256;
    const long long units = (scaled >= 0 ? scaled + 500 : scaled - 500) / 1000;
    if (units > INT16_MAX)
        return INT16_MAX;
    if (units < INT16_MIN)
        return INT16_MIN;
    return static_cast<std::int16_t>(units);
}

Readings read_hwmon(const HwmonSource& source, int first, int last, HwmonLimitsTable* limits)
{
    Readings readings = Readings::of_range(first, last);
    if (limits != nullptr)
        limits->fill(HwmonLimits{});
    for (int n : readings.sensors()) {
        const std::size_t slot = Readings::slot(n);
        HwmonLimits sensor_limits;
        std::int16_t word = 0;
        const int status = read_sensor(source, n, word, sensor_limits);
        readings.status[slot] = status;
        readings.word[slot] = status == STATUS_OK ? word : 0;
        if (limits != nullptr)
            (*limits)[slot] = sensor_limits;
    }
    return readings;
}

}  // namespace kelvara
