/*
 * Converts requests and replies between their structs and fixed-size wire bytes. A request is four
 * magic bytes, the command, and the first and last sensor. A reply carries the result, a reserved
 * byte, big-endian 16-bit temperatures, one status byte per slot and text, at the offsets the
 * header names. readings_from_reply and put_readings move a sensor range between a reply and
 * Readings by slot.
 */
#include "net/temp_records.h"

namespace kelvara {

namespace {

// High byte first: -2 is 0xFFFE and goes out as FF FE.
void put_word(std::int16_t word, std::uint8_t* out)
{
    const auto bits = static_cast<std::uint16_t>(word);
    out[0] = static_cast<std::uint8_t>(bits >> 8);
    out[1] = static_cast<std::uint8_t>(bits & 0xFF);
}

std::int16_t get_word(const std::uint8_t* in)
{
    // The two bytes form an unsigned 16-bit value first, which then converts back to signed, so FF
    // FE reads as -2.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>((in[0] << 8) | in[1]));
}

}  // namespace

TempRequest make_request(bool mean, int first, int last)
{
    TempRequest request;
    request.magic = {'T', 'h', 0, 0};
    request.command = mean ? CMD_MEAN : CMD_READINGS;
    // Only the low 8 bits go on the wire: a first of 257 is sent as 1.
    request.first = static_cast<std::uint8_t>(first & 0xFF);
    request.last = static_cast<std::uint8_t>(last & 0xFF);
    return request;
}

void encode_request(const TempRequest& request, std::uint8_t out[REQUEST_SIZE])
{
    for (std::size_t i = 0; i < request.magic.size(); ++i)
        out[i] = request.magic[i];
    out[4] = request.command;
    out[5] = request.first;
    out[6] = request.last;
}

TempRequest decode_request(const std::uint8_t in[REQUEST_SIZE])
{
    TempRequest request;
    for (std::size_t i = 0; i < request.magic.size(); ++i)
        request.magic[i] = in[i];
    request.command = in[4];
    request.first = in[5];
    request.last = in[6];
    return request;
}

void encode_reply(const TempReply& reply, std::uint8_t out[REPLY_SIZE])
{
    out[0] = static_cast<std::uint8_t>(reply.result);
    out[1] = reply.reserved;
    for (std::size_t i = 0; i < reply.temperature.size(); ++i)
        put_word(reply.temperature[i], out + REPLY_TEMPERATURE_OFFSET + 2 * i);
    for (std::size_t i = 0; i < reply.status.size(); ++i)
        out[REPLY_STATUS_OFFSET + i] = static_cast<std::uint8_t>(reply.status[i]);
    for (std::size_t i = 0; i < REPLY_TEXT_SIZE; ++i)
        out[REPLY_TEXT_OFFSET + i] = static_cast<std::uint8_t>(reply.text[i]);
}

TempReply decode_reply(const std::uint8_t in[REPLY_SIZE])
{
    TempReply reply;
    reply.result = static_cast<std::int8_t>(in[0]);
    reply.reserved = in[1];
    for (std::size_t i = 0; i < reply.temperature.size(); ++i)
        reply.temperature[i] = get_word(in + REPLY_TEMPERATURE_OFFSET + 2 * i);
    for (std::size_t i = 0; i < reply.status.size(); ++i)
        reply.status[i] = static_cast<std::int8_t>(in[REPLY_STATUS_OFFSET + i]);
    for (std::size_t i = 0; i < REPLY_TEXT_SIZE; ++i)
        reply.text[i] = static_cast<char>(in[REPLY_TEXT_OFFSET + i]);
    return reply;
}

Readings readings_from_reply(const TempReply& reply, int first, int last)
{
    Readings readings = Readings::of_range(first, last);
    // Only the slots of sensors in first..last are copied from the reply; the rest keep what
    // of_range gave them.
    for (int n : readings.sensors()) {
        const std::size_t slot = Readings::slot(n);
        readings.word[slot] = reply.temperature[slot];
        // A status is a signed byte on the wire: its sign is the code's.
        // NOLINTNEXTLINE(bugprone-signed-char-misuse,cert-str34-c)
        readings.status[slot] = reply.status[slot];
    }
    return readings;
}

void put_readings(const Readings& readings, TempReply& reply)
{
    for (int n : readings.sensors()) {
        const std::size_t slot = Readings::slot(n);
        reply.temperature[slot] = readings.word[slot];
        // A status goes out as its low byte read as signed, so -1 stays -1 and travels as 0xFF.
        // Reply slots of sensors outside readings are left as they were.
        reply.status[slot] = static_cast<std::int8_t>(readings.status[slot] & 0xFF);
    }
}

}  // namespace kelvara
