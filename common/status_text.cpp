/*
 * Keeps one table mapping each status code to three wordings: a short name, a bench fault and page
 * words. The three lookups share one linear search over it. Each lookup picks its own fallback
 * when a code is absent or its field is null, so status_text and failure_words never return null.
 */
#include "common/status_text.h"

namespace kelvara {

namespace {

struct StatusWords {
    int code;
    const char* name;
    const char* fault;  // null: not a fault of the bus
    const char* page;   // for a person reading the page; null for 0
};

// Each code appears once, and find_words returns the first match.
constexpr StatusWords STATUS_WORDS[] = {
    {STATUS_OK, "ok", nullptr, nullptr},
    {I2C_ERR_BUS_BUSY, "bus busy", "bus busy, SDA held low", "the data line is held low"},
    {I2C_ERR_NO_ACK, "no acknowledge", "no acknowledge of a data byte", "the chip did not acknowledge a byte"},
    {I2C_ERR_ADDRESS_NAK, "address not acknowledged", "no acknowledge of its address",
     "no chip answers at this address"},
    {I2C_ERR_SDA_MISMATCH, "SDA mismatch", "SDA did not follow the master",
     "the port could not be used, or the data line does not follow"},
    {I2C_ERR_SCL_TIMEOUT, "SCL timeout", "SCL did not rise", "the clock line did not rise"},
    {I2C_ERR_TIMEOUT, "timed out", "the transfer or the conversion timed out, or the adapter is gone",
     "the adapter timed out or was unplugged"},
    {I2C_ERR_DRIVER_OWNS, "driver owns address", "a kernel driver owns the address",
     "the kernel's ds1621 driver owns this chip: read it with kind = hwmon, or unbind the driver"},
    {I2C_ERR_STOP, "stop failed", "the stop condition failed", "the data line did not rise at the stop"},
    {STATUS_NO_ANSWER, "no answer from kvserver", nullptr, "kvserver did not answer"},
};

// Returns null for a code not in the table.
const StatusWords* find_words(int code)
{
    for (const StatusWords& words : STATUS_WORDS) {
        if (words.code == code)
            return &words;
    }
    return nullptr;
}

}  // namespace

const char* status_text(int code)
{
    const StatusWords* words = find_words(code);
    return words != nullptr ? words->name : "unknown status";
}

const char* bus_fault_text(int code)
{
    const StatusWords* words = find_words(code);
    // Null both for codes outside the table and for 0 and STATUS_NO_ANSWER, whose fault field is
    // null.
    return words != nullptr ? words->fault : nullptr;
}

const char* failure_words(int status)
{
    const StatusWords* words = find_words(status);
    // STATUS_OK is in the table but has no page words, so it falls back to "unknown failure" too.
    return words != nullptr && words->page != nullptr ? words->page : "unknown failure";
}

}  // namespace kelvara
