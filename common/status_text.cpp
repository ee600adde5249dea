#include "common/status_text.h"

namespace kelvara {

namespace {

struct StatusWords {
    int code;
    const char* name;
    const char* fault;  // null: not a fault of the bus
};

constexpr StatusWords STATUS_WORDS[] = {
    {STATUS_OK, "ok", nullptr},
    {I2C_ERR_BUS_BUSY, "bus busy", "bus busy, SDA held low"},
    {I2C_ERR_NO_ACK, "no acknowledge", "no acknowledge of a data byte"},
    {I2C_ERR_ADDRESS_NAK, "address not acknowledged", "no acknowledge of its address"},
    {I2C_ERR_SDA_MISMATCH, "SDA mismatch", "SDA did not follow the master"},
    {I2C_ERR_SCL_TIMEOUT, "SCL timeout", "SCL did not rise"},
    {I2C_ERR_STOP, "stop failed", "the stop condition failed"},
    {STATUS_NO_ANSWER, "no answer from kvserver", nullptr},
};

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
    return words != nullptr ? words->fault : nullptr;
}

}  // namespace kelvara
