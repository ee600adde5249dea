// The datagram layouts: request bytes, reply bytes with big-endian words at
// odd-looking offsets, and the way back to host values.

#include <array>
#include <cstdint>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "net/temp_records.h"

namespace kelvara {
namespace {

// make_request's arguments, paired with the seven bytes encode_request must write for them.
struct RequestCase {
    bool mean;
    int first;
    int last;
    std::array<std::uint8_t, REQUEST_SIZE> bytes;
};

// gtest uses this to name a failing row: "mean 257-264", for example.
void PrintTo(const RequestCase& c, std::ostream* os)
{
    *os << (c.mean ? "mean " : "readings ") << c.first << '-' << c.last;
}

class MakeRequest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(MakeRequest, EncodesMagicCommandAndLowBytesOfTheRange)
{
    const RequestCase& c = GetParam();
    std::array<std::uint8_t, REQUEST_SIZE> out;
    // Every byte starts as 0xCC, so a byte the encoder fails to write shows up in the comparison.
    out.fill(0xCC);
    encode_request(make_request(c.mean, c.first, c.last), out.data());
    EXPECT_EQ(out, c.bytes);
}

// Bytes 0 to 3 are the magic, 0x54 0x68 0x00 0x00. Byte 4 is the command, 1 for readings and 2 for
// a mean. Bytes 5 and 6 are the first and last index.
INSTANTIATE_TEST_SUITE_P(Cases, MakeRequest,
                         ::testing::Values(RequestCase{false, 1, 3, {0x54, 0x68, 0x00, 0x00, 0x01, 0x01, 0x03}},
                                           RequestCase{true, 2, 4, {0x54, 0x68, 0x00, 0x00, 0x02, 0x02, 0x04}},
                                           RequestCase{false, 8, 8, {0x54, 0x68, 0x00, 0x00, 0x01, 0x08, 0x08}},
                                           // Only the low byte of each index travels.
                                           RequestCase{true, 257, 264, {0x54, 0x68, 0x00, 0x00, 0x02, 0x01, 0x08}},
                                           RequestCase{false, -1, 0, {0x54, 0x68, 0x00, 0x00, 0x01, 0xFF, 0x00}}));

TEST(DecodeRequest, ReadsEveryByteIncludingTheUnexaminedFourth)
{
    // The magic bytes differ from what make_request writes, and the fourth is nonzero.
    // decode_request copies all four as they are.
    const std::uint8_t bytes[REQUEST_SIZE] = {0x54, 0x48, 0x07, 0xAB, 0x03, 0x09, 0x00};
    const TempRequest request = decode_request(bytes);
    EXPECT_EQ(request.magic, (std::array<std::uint8_t, 4>{0x54, 0x48, 0x07, 0xAB}));
    EXPECT_EQ(request.command, 3);
    EXPECT_EQ(request.first, 9);
    EXPECT_EQ(request.last, 0);
}

// A reply with a value in every field, and its exact bytes.
TempReply sample_reply()
{
    TempReply reply;
    reply.result = RESULT_BAD_PARAMETERS;
    reply.reserved = 0;
    // Each word goes out high byte first: 5504 is 0x1580, 6528 is 0x1980, -128 is 0xFF80, -6400 is
    // 0xE700 and -1 is 0xFFFF.
    reply.temperature = {5504, 0, 6528, -128, -6400, 1, -1, 0x7FFF};
    // Status bytes are signed, so -13 goes out as 0xF3, -11 as 0xF5 and -20 as 0xEC.
    reply.status = {0, -13, 0, -11, -12, -14, -15, -20};
    // The braced list zero-fills the rest of text. That leaves "Ok" terminated and matches the
    // zero bytes that follow in sample_bytes.
    reply.text = {'O', 'k'};
    return reply;
}

std::array<std::uint8_t, REPLY_SIZE> sample_bytes()
{
    // Zeroed, so every byte after head, the rest of the text included, is expected to be zero.
    std::array<std::uint8_t, REPLY_SIZE> bytes{};
    // Laid out as the result byte, the reserved byte, eight words in bytes 2 to 17, eight status
    // bytes in 18 to 25, then the text.
    const std::uint8_t head[] = {
        0xFE, 0x00,                                                                                      //
        0x15, 0x80, 0x00, 0x00, 0x19, 0x80, 0xFF, 0x80, 0xE7, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0x7F, 0xFF,  //
        0x00, 0xF3, 0x00, 0xF5, 0xF4, 0xF2, 0xF1, 0xEC,                                                  //
        'O',  'k',
    };
    for (std::size_t i = 0; i < sizeof head; ++i)
        bytes[i] = head[i];
    return bytes;
}

TEST(EncodeReply, PutsWordsBigEndianAndSignedBytesAsTheyAre)
{
    std::array<std::uint8_t, REPLY_SIZE> out;
    // The 0xCC fill exposes any byte encode_reply leaves unwritten.
    out.fill(0xCC);
    encode_reply(sample_reply(), out.data());
    EXPECT_EQ(out, sample_bytes());
}

TEST(DecodeReply, BringsWordsBackToHostOrder)
{
    const std::array<std::uint8_t, REPLY_SIZE> bytes = sample_bytes();
    const TempReply reply = decode_reply(bytes.data());
    const TempReply expected = sample_reply();
    EXPECT_EQ(reply.result, expected.result);
    EXPECT_EQ(reply.reserved, 0);
    EXPECT_EQ(reply.temperature, expected.temperature);
    EXPECT_EQ(reply.status, expected.status);
    // Building a std::string from data() depends on the zero byte that follows "Ok".
    EXPECT_EQ(std::string(reply.text.data()), "Ok");
}

TEST(DecodeReply, KeepsTheLastTextByteEvenWithoutTerminator)
{
    // Every text byte is 'x' and none is zero, so the test reads single bytes instead of building
    // a string.
    std::array<std::uint8_t, REPLY_SIZE> bytes{};
    for (std::size_t i = REPLY_TEXT_OFFSET; i < REPLY_SIZE; ++i)
        bytes[i] = 'x';
    const TempReply reply = decode_reply(bytes.data());
    EXPECT_EQ(reply.text[0], 'x');
    EXPECT_EQ(reply.text[REPLY_TEXT_SIZE - 1], 'x');
}

// Readings into a reply and back: only the range's slots move, a status
// keeps its sign through the byte the wire has for it.
TEST(ReplyReadings, CopiesTheRangeSlotsOnlyAndKeepsTheStatusSign)
{
    // Slots count from 1, so slots 2 and 3 are indices 1 and 2 of each array. The -11 in slot 1
    // and the -20 in slot 4 fall outside the range and must not be copied.
    Readings readings = Readings::of_range(2, 3);
    readings.word = {11, 0x1580, -0x80, 44, 0, 0, 0, 0};
    readings.status = {-11, 0, -13, -20, 0, 0, 0, 0};

    TempReply reply;
    reply.temperature.fill(7);
    put_readings(readings, reply);
    EXPECT_EQ(reply.temperature, (std::array<std::int16_t, 8>{7, 0x1580, -0x80, 7, 7, 7, 7, 7}));
    EXPECT_EQ(reply.status, (std::array<std::int8_t, 8>{0, 0, -13, 0, 0, 0, 0, 0}));

    // Reading back slots 1 to 4 takes the 7s that put_readings left alone in slots 1 and 4. Slots
    // 5 to 8 come back zero, and -13 goes from int8_t to int with its sign kept.
    const Readings back = readings_from_reply(reply, 1, 4);
    EXPECT_EQ(back.first(), 1);
    EXPECT_EQ(back.last(), 4);
    EXPECT_EQ(back.word, (std::array<std::int16_t, 8>{7, 0x1580, -0x80, 7, 0, 0, 0, 0}));
    EXPECT_EQ(back.status, (std::array<int, 8>{0, 0, -13, 0, 0, 0, 0, 0}));
}

// A range beyond the eight slots is cut to them, never read past.
TEST(ReplyReadings, RangeIsKeptWithinTheEightSlots)
{
    TempReply reply;
    reply.status.fill(-12);
    // Asking for 0 to 9 gives slots 1 to 8, and all eight statuses are read.
    const Readings readings = readings_from_reply(reply, 0, 9);
    EXPECT_EQ(readings.first(), 1);
    EXPECT_EQ(readings.last(), 8);
    EXPECT_EQ(readings.status, (std::array<int, 8>{-12, -12, -12, -12, -12, -12, -12, -12}));
}

}  // namespace
}  // namespace kelvara
