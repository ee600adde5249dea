/*
 * Simulates the kernel side of an I2C adapter for device names with the simulated I2C prefix. A
 * name is parsed into up to eight chip entries and slash-separated adapter options. Each name gets
 * a slot in a process-wide table of eight adapters, whose chips keep their state between opens.
 * SimI2CKernel takes a slot under a lock from lock_sim_device, then answers adapter queries and
 * transfers with 0 or a positive errno; each transfer first sleeps the configured transfer time
 * and passes the address phase. Tests read a chip's state or change its temperature by device
 * name.
 */
#include "sensorbus/sim_i2c.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/i2c-dev.h>
#include <unistd.h>

#include "sensorbus/bus_clock.h"
#include "sensorbus/sim_i2c_chip.h"
#include "sensorbus/sim_lines.h"

namespace kelvara {

namespace {

constexpr int SIM_I2C_SLOTS = 8;
// The ceiling of the transfer option, in microseconds: 100 ms.
constexpr long long SIM_MAX_TRANSFER_US = 100000;

// An adapter and its chips, kept for the process by name: the chips keep
// their power and EEPROM from one open to the next.
struct SimAdapter {
    // used: the slot holds an adapter of this name; open: a SimI2CKernel holds it now.
    bool used = false;
    bool open = false;
    char name[COM_DEVICE_NAME_MAX + 1] = {};
    SimI2CAdapterSetup setup{};
    SimI2CChip chips[SENSOR_COUNT];
};

SimAdapter adapters[SIM_I2C_SLOTS];

// True only for an exact match over length bytes: "ds1621" matches text of length 6, not a longer
// text that starts with it.
bool equals(const char* text, std::size_t length, const char* word)
{
    return std::strlen(word) == length && std::strncmp(text, word, length) == 0;
}

// Parses kind[.part...], where a part is oneshot or a resolution: "ds1631.10.oneshot" gives a
// one-shot DS1631 at 10 bits. Any other kind or part rejects the entry.
bool parse_chip_kind(const char* text, std::size_t length, SimI2CChipSetup& chip)
{
    const char* dot = static_cast<const char*>(std::memchr(text, '.', length));
    const std::size_t name_length = dot != nullptr ? static_cast<std::size_t>(dot - text) : length;
    if (equals(text, name_length, "ds1621"))
        chip.kind = ChipKind::ds1621;
    else if (equals(text, name_length, "ds1631"))
        chip.kind = ChipKind::ds1631;
    else if (equals(text, name_length, "ds1721"))
        chip.kind = ChipKind::ds1721;
    else
        return false;
    // The resolution before any part is read: 9 bits for a DS1621, 12 for the others.
    chip.resolution = chip.kind == ChipKind::ds1621 ? 9 : 12;
    for (const char* p = dot; p != nullptr;) {
        const char* part = p + 1;
        const char* next =
            static_cast<const char*>(std::memchr(part, '.', static_cast<std::size_t>(text + length - part)));
        const auto part_length = static_cast<std::size_t>((next != nullptr ? next : text + length) - part);
        // Two digits with a value of at most 12 set the resolution of a DS1631 or DS1721 only,
        // while "9" alone is accepted for every kind. An empty part, as a trailing dot leaves,
        // fails.
        if (equals(part, part_length, "oneshot"))
            chip.one_shot = true;
        else if (part_length == 2 && part[0] >= '0' && part[0] <= '1' && part[1] >= '0' && part[1] <= '9' &&
                 chip.kind != ChipKind::ds1621 && (part[0] - '0') * 10 + (part[1] - '0') <= 12)
            chip.resolution = (part[0] - '0') * 10 + (part[1] - '0');
        else if (part_length == 1 && part[0] == '9')
            chip.resolution = 9;
        else
            return false;
        p = next;
    }
    return true;
}

// Parses temp[@ms]. A whole number of milliseconds after '@', at most SIM_MAX_CONVERT_MS, sets the
// conversion time; the text before '@' is degrees Celsius.
bool parse_temperature(const char* text, std::size_t length, SimI2CChipSetup& chip)
{
    if (const void* at = std::memchr(text, '@', length)) {
        const auto before = static_cast<std::size_t>(static_cast<const char*>(at) - text);
        long long us = 0;
        const char* digits = text + before + 1;
        const std::size_t digit_count = length - before - 1;
        if (digit_count == 0 || std::memchr(digits, '.', digit_count) != nullptr ||
            !parse_sim_ms_as_us(digits, digit_count, SIM_MAX_CONVERT_MS * 1000LL, us))
            return false;
        chip.convert_ms = static_cast<int>(us / 1000);
        length = before;
    }
    char number[32];
    // The first character must be a sign, point or digit, which keeps out leading spaces and words
    // that strtod would accept. The text must fit the 32-byte buffer with its terminator.
    if (length == 0 || length >= sizeof number || std::strchr("+-.0123456789", text[0]) == nullptr)
        return false;
    std::memcpy(number, text, length);
    number[length] = '\0';
    char* end = nullptr;
    const double celsius = std::strtod(number, &end);
    if (end == number || *end != '\0' || !std::isfinite(celsius))
        return false;
    // Clamped to -55..125 and rounded to the chip's step: half degrees for a DS1621, sixteenths
    // otherwise. Example: 21.3 on a DS1621 gives 43 half steps, and 43 * 128 = 0x1580 (21.5); on a
    // DS1631 it gives 341 * 16 = 5456 (21.3125).
    const double steps = chip.kind == ChipKind::ds1621 ? 2.0 : 16.0;
    const long step_count = std::lround(std::fmin(125.0, std::fmax(-55.0, celsius)) * steps);
    chip.word = static_cast<std::int16_t>(step_count * static_cast<long>(256 / steps));
    return true;
}

// Reset first, so nothing carries over from an earlier or failed entry.
bool parse_entry(const char* text, std::size_t length, SimI2CChipSetup& chip)
{
    chip = SimI2CChipSetup{};
    const struct {
        const char* word;
        SimI2CPresence presence;
    } words[] = {{"", SimI2CPresence::absent},   {"-", SimI2CPresence::absent},  {"nak", SimI2CPresence::nak},
                 {"hold", SimI2CPresence::hold}, {"busy", SimI2CPresence::busy}, {"timeout", SimI2CPresence::timeout}};
    // A bare word sets only the presence; an empty entry or "-" is an absent chip.
    for (const auto& w : words) {
        if (equals(text, length, w.word)) {
            chip.presence = w.presence;
            return true;
        }
    }
    chip.presence = SimI2CPresence::normal;
    // The text before '=' gives the kind and its parts first, so the temperature after it is
    // rounded to that kind's step.
    if (const void* found = std::memchr(text, '=', length)) {
        const auto kind_length = static_cast<std::size_t>(static_cast<const char*>(found) - text);
        if (!parse_chip_kind(text, kind_length, chip))
            return false;
        text += kind_length + 1;
        length -= kind_length + 1;
    }
    return parse_temperature(text, length, chip);
}

// The options are transfer=<ms> (bounded by SIM_MAX_TRANSFER_US), smbus=block or smbus=word, and
// gone=1. Any other name or value fails the whole device name.
bool parse_option(const char* option, std::size_t length, SimI2CAdapterSetup& adapter)
{
    const char* equals_sign = static_cast<const char*>(std::memchr(option, '=', length));
    if (equals_sign == nullptr)
        return false;
    const auto name_length = static_cast<std::size_t>(equals_sign - option);
    const char* value = equals_sign + 1;
    const std::size_t value_length = length - name_length - 1;
    if (equals(option, name_length, "transfer"))
        return parse_sim_ms_as_us(value, value_length, SIM_MAX_TRANSFER_US, adapter.transfer_us);
    if (equals(option, name_length, "smbus")) {
        adapter.smbus = equals(value, value_length, "block")  ? SimSmbus::block
                        : equals(value, value_length, "word") ? SimSmbus::word
                                                              : SimSmbus::none;
        return adapter.smbus != SimSmbus::none;
    }
    if (equals(option, name_length, "gone") && equals(value, value_length, "1")) {
        adapter.gone = true;
        return true;
    }
    return false;
}

// text starts at a '/', and each option runs to the next '/' or to the end. An empty option, as a
// trailing or doubled slash leaves, has no '=' and fails.
bool parse_options(const char* text, SimI2CAdapterSetup& adapter)
{
    while (*text == '/') {
        const char* option = text + 1;
        const char* next = std::strchr(option, '/');
        const std::size_t length = next != nullptr ? static_cast<std::size_t>(next - option) : std::strlen(option);
        if (!parse_option(option, length, adapter))
            return false;
        if (next == nullptr)
            return true;
        text = next;
    }
    return false;
}

// Maps a 7-bit address to a chip by its offset from the DS1621 base address: the base is sensor 1,
// the next seven addresses are sensors 2 to 8, and any other address gives null.
SimI2CChip* chip_at(SimAdapter& adapter, int address7)
{
    const int n = address7 - (ds1621::BASE_ADDRESS >> 1) + 1;
    return n >= 1 && n <= SENSOR_COUNT ? &adapter.chips[n - 1] : nullptr;
}

// What the adapter makes of a transfer to address7 before any byte: 0 when
// a chip takes its address, else the errno.
int address_phase(const SimAdapter& adapter, const SimI2CChip* chip)
{
    if (adapter.setup.gone)
        return ENODEV;
    // A hold chip anywhere blocks the whole bus. A transfer to any address then fails with EAGAIN,
    // checked after gone and before the address is looked up.
    for (const SimI2CChip& other : adapter.chips) {
        if (other.presence() == SimI2CPresence::hold)
            return EAGAIN;
    }
    if (chip == nullptr || chip->presence() == SimI2CPresence::absent)
        return ENXIO;
    // Busy chips pass this check; set_slave refuses them earlier.
    return chip->presence() == SimI2CPresence::timeout ? ETIMEDOUT : 0;
}

// Returns the slot that already holds this name, even an open one. Otherwise it returns the first
// slot that is not open, which may hold a closed adapter of another name that open then replaces.
// Returns -1 when all eight slots are open.
int find_slot(const char* device)
{
    int free_slot = -1;
    for (int i = 0; i < SIM_I2C_SLOTS; ++i) {
        if (adapters[i].used && std::strcmp(adapters[i].name, device) == 0)
            return i;
        if (free_slot < 0 && !adapters[i].open)
            free_slot = i;
    }
    return free_slot;
}

}  // namespace

bool is_sim_i2c_device(const char* device)
{
    return device != nullptr && std::strncmp(device, SIM_I2C_PREFIX, std::strlen(SIM_I2C_PREFIX)) == 0;
}

// Resets every chip setup and the adapter setup, parses the options after the first '/', then
// parses the comma-separated entries before it in sensor order; sensors without an entry keep the
// defaults. A ninth entry, or any bad entry or option, gives false; with nothing between the
// prefix and the slash, the result is true.
bool parse_sim_i2c_device(const char* device, SimI2CChipSetup (&chips)[SENSOR_COUNT], SimI2CAdapterSetup& adapter)
{
    if (!is_sim_i2c_device(device))
        return false;
    for (SimI2CChipSetup& chip : chips)
        chip = SimI2CChipSetup{};
    adapter = SimI2CAdapterSetup{};
    const char* p = device + std::strlen(SIM_I2C_PREFIX);
    const char* slash = std::strchr(p, '/');
    const char* entries_end = slash != nullptr ? slash : p + std::strlen(p);
    if (slash != nullptr && !parse_options(slash, adapter))
        return false;
    if (p == entries_end)
        return true;
    for (int i = 0;; ++i) {
        if (i == SENSOR_COUNT)
            return false;
        const char* comma = static_cast<const char*>(std::memchr(p, ',', static_cast<std::size_t>(entries_end - p)));
        const char* end = comma != nullptr ? comma : entries_end;
        if (!parse_entry(p, static_cast<std::size_t>(end - p), chips[i]))
            return false;
        if (comma == nullptr)
            return true;
        p = comma + 1;
    }
}

bool sim_i2c_chip_state(const char* device, int sensor, SimI2CChipState& state)
{
    for (SimAdapter& adapter : adapters) {
        // Found by name whether or not the adapter is open now, since the table keeps the adapter
        // after close.
        if (adapter.used && std::strcmp(adapter.name, device) == 0 && sensor >= 1 && sensor <= SENSOR_COUNT) {
            state = adapter.chips[sensor - 1].state();
            return true;
        }
    }
    return false;
}

bool set_sim_i2c_temperature(const char* device, int sensor, std::int16_t word)
{
    for (SimAdapter& adapter : adapters) {
        if (adapter.used && std::strcmp(adapter.name, device) == 0 && sensor >= 1 && sensor <= SENSOR_COUNT) {
            adapter.chips[sensor - 1].measure(word);
            return true;
        }
    }
    return false;
}

SimI2CKernel::~SimI2CKernel()
{
    close();
}

// Returns 0 or a positive errno: ENOENT for a name that is too long or does not parse, EMFILE when
// all slots are open, EBUSY for an adapter already open, or the lock's own error.
int SimI2CKernel::open(const char* device)
{
    // Drops any adapter this object already holds, so one object holds at most one slot and one
    // lock.
    close();
    SimI2CChipSetup chips[SENSOR_COUNT];
    SimI2CAdapterSetup setup;
    if (device == nullptr || std::strlen(device) > COM_DEVICE_NAME_MAX || !parse_sim_i2c_device(device, chips, setup))
        return ENOENT;
    const int slot = find_slot(device);
    if (slot < 0)
        return EMFILE;
    SimAdapter& adapter = adapters[slot];
    if (adapter.open)
        return EBUSY;
    const int lock = lock_sim_device(device);
    if (lock < 0)
        return -lock;
    // A slot taken for a new name is rebuilt from the parsed setup; a name that is opened again
    // keeps its chips, power and EEPROM from the last open.
    if (!adapter.used || std::strcmp(adapter.name, device) != 0) {
        adapter = SimAdapter{};
        adapter.used = true;
        std::snprintf(adapter.name, sizeof adapter.name, "%s", device);  // length checked above
        adapter.setup = setup;
        for (int n = 1; n <= SENSOR_COUNT; ++n)
            adapter.chips[n - 1] = SimI2CChip(chips[n - 1]);
    }
    adapter.open = true;
    slot_ = slot;
    lock_fd_ = lock;
    // No slave is chosen yet, so smbus answers EINVAL until set_slave is called.
    slave_ = -1;
    return 0;
}

// The adapter's state stays in the table; a second call finds both members at -1 and does nothing.
void SimI2CKernel::close()
{
    if (slot_ >= 0)
        adapters[slot_].open = false;
    if (lock_fd_ >= 0)
        ::close(lock_fd_);
    slot_ = -1;
    lock_fd_ = -1;
}

int SimI2CKernel::functions(unsigned long& funcs)
{
    if (slot_ < 0)
        return EBADF;
    const SimSmbus smbus = adapters[slot_].setup.smbus;
    // Capability bits as I2C_FUNCS reports them: smbus=word gives only the byte and word SMBus
    // calls, smbus=block adds the I2C block read, and with no smbus option plain I2C transfers are
    // offered as well.
    funcs = I2C_FUNC_SMBUS_QUICK | I2C_FUNC_SMBUS_BYTE | I2C_FUNC_SMBUS_BYTE_DATA | I2C_FUNC_SMBUS_WORD_DATA;
    if (smbus != SimSmbus::word)
        funcs |= I2C_FUNC_SMBUS_READ_I2C_BLOCK;
    if (smbus == SimSmbus::none)
        funcs |= I2C_FUNC_I2C;
    return 0;
}

int SimI2CKernel::set_slave(int address7)
{
    if (slot_ < 0)
        return EBADF;
    const SimI2CChip* chip = chip_at(adapters[slot_], address7);
    // A busy chip cannot be chosen as slave; any other address, even one with no chip, is accepted
    // here and fails at the transfer.
    if (chip != nullptr && chip->presence() == SimI2CPresence::busy)
        return EBUSY;
    slave_ = address7;
    return 0;
}

int SimI2CKernel::transfer(i2c_msg* messages, unsigned count)
{
    if (slot_ < 0)
        return EBADF;
    SimAdapter& adapter = adapters[slot_];
    // The transfer time is spent once per call, before any check, so failed transfers take it too.
    sleep_us(adapter.setup.transfer_us);
    // An adapter configured as SMBus-only takes no plain I2C messages.
    if (adapter.setup.smbus != SimSmbus::none)
        return EOPNOTSUPP;
    for (unsigned i = 0; i < count; ++i) {
        const i2c_msg& message = messages[i];
        SimI2CChip* chip = chip_at(adapter, message.addr);
        // Messages run in order and stop at the first error; chips keep whatever earlier messages
        // did to them.
        if (int error = address_phase(adapter, chip))
            return error;
        int error = 0;
        // A read takes len bytes. A one-byte write is a bare command, a longer one is a command
        // followed by its data, and an empty message does only the address phase.
        if ((message.flags & I2C_M_RD) != 0)
            error = chip->read(message.buf, message.len);
        else if (message.len == 1)
            error = chip->command(message.buf[0]);
        else if (message.len > 1)
            error = chip->write(message.buf[0], message.buf + 1, message.len - 1U);
        if (error != 0)
            return error;
    }
    return 0;
}

int SimI2CKernel::smbus(std::uint8_t read_write, std::uint8_t command, std::uint32_t size, i2c_smbus_data* data)
{
    // EBADF when the adapter is not open, EINVAL when no slave was set.
    if (slot_ < 0 || slave_ < 0)
        return slot_ < 0 ? EBADF : EINVAL;
    SimAdapter& adapter = adapters[slot_];
    sleep_us(adapter.setup.transfer_us);
    SimI2CChip* chip = chip_at(adapter, slave_);
    if (int error = address_phase(adapter, chip))
        return error;
    // A quick command ends after the address phase.
    if (size == I2C_SMBUS_QUICK)
        return 0;
    if (read_write == I2C_SMBUS_WRITE) {
        if (size == I2C_SMBUS_BYTE)
            return chip->command(command);
        if (size == I2C_SMBUS_BYTE_DATA)
            return chip->write(command, &data->byte, 1);
        if (size == I2C_SMBUS_WORD_DATA) {
            // The low half of the word is sent first.
            const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(data->word & 0xFF),
                                           static_cast<std::uint8_t>(data->word >> 8)};
            return chip->write(command, bytes, 2);
        }
        return EOPNOTSUPP;
    }
    // Each SMBus read first writes the command byte, then reads.
    if (int error = chip->command(command))
        return error;
    std::uint8_t bytes[2] = {};
    if (size == I2C_SMBUS_BYTE_DATA) {
        const int error = chip->read(&data->byte, 1);
        return error;
    }
    if (size == I2C_SMBUS_WORD_DATA) {
        const int error = chip->read(bytes, 2);
        // SMBus words are little-endian, so the first byte received is the low half: a chip
        // sending 0x15, then 0x80, gives 0x8015.
        data->word = static_cast<__u16>(bytes[0] | (bytes[1] << 8));
        return error;
    }
    if (size == I2C_SMBUS_I2C_BLOCK_DATA && adapter.setup.smbus != SimSmbus::word) {
        // block[0] holds the count wanted, cut to 32, and the bytes go after it.
        const std::size_t length = data->block[0] > 32 ? 32 : data->block[0];
        return chip->read(data->block + 1, length);
    }
    return EOPNOTSUPP;
}

}  // namespace kelvara
