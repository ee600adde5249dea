#pragma once
// One reply as kvquery receives it, for the tests of its lines and of its
// JSON: the options that asked for it, the fields the reply carries, and what
// the output must be.

#include <array>
#include <cstdint>
#include <string>

#include "client/client_options.h"
#include "common/sensor_count.h"
#include "net/temp_records.h"
#include "tests/support/datagram_bytes.h"

namespace kelvara::test {

struct ReplyCase {
    const char* name;
    bool mean;
    int first;
    int last;
    bool fahrenheit;
    std::int8_t result;
    std::array<std::int16_t, SENSOR_COUNT> words;
    std::array<std::int8_t, SENSOR_COUNT> status;
    std::string text;
    std::string expected;

    // The options the case's request was sent with.
    ClientOptions options() const
    {
        ClientOptions asked;
        asked.mean = mean;
        asked.first_sensor = first;
        asked.last_sensor = last;
        asked.fahrenheit = fahrenheit;
        return asked;
    }

    // The reply as it comes off the wire, through the decoder.
    TempReply reply() const
    {
        const Bytes bytes = reply_bytes(result, words, status, text);
        return decode_reply(bytes.data());
    }
};

}  // namespace kelvara::test
