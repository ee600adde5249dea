// One exchange with kvserver against a scripted peer on loopback: what each
// reply, or the lack of one, gives; and the wait a program takes from its
// test-only setting.

#include "net/server_exchange.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/datagram_bytes.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/udp_socket.h"

namespace kelvara {
namespace {

using namespace std::chrono_literals;
using test::PeerStep;
using test::ScriptedPeer;

// Null, empty, non-numeric, zero and negative texts all fall back to 5000 ms; only a positive
// number is taken, as milliseconds, so "250" gives 250.
TEST(ServerReplyWait, FiveSecondsUnlessAPositiveNumberIsGiven)
{
    const struct {
        const char* text;
        long long ms;
    } cases[] = {{nullptr, 5000}, {"", 5000}, {"abc", 5000}, {"0", 5000}, {"-20", 5000}, {"250", 250}, {"1", 1}};
    for (const auto& c : cases)
        EXPECT_EQ(server_reply_wait(c.text).count(), c.ms) << (c.text ? c.text : "(null)");
}

TEST(AskKvserver, OnlyAGoodReplyFromThatServerGivesReadings)
{
    // mean picks the request kind; answered says whether readings come back; statuses and words
    // are per slot, slot n at index n-1, so {0, 5504, 0} puts 5504 on sensor 2.
    struct Case {
        const char* what;
        PeerStep step;
        bool mean;
        bool answered;
        std::array<int, 8> statuses;
        std::array<std::int16_t, 8> words;
    } cases[] = {
        {"readings",
         {PeerStep::server, test::ok_reply({0, 5504, 0}, {0, 0, -12})},
         false,
         true,
         {0, 0, -12},
         {0, 5504, 0}},
        {"mean in slot 1", {PeerStep::server, test::ok_reply({5504}, {0})}, true, true, {}, {5504}},
        {"refused", {PeerStep::server, test::bad_parameters_reply()}, false, false, {}, {}},
        {"short", {PeerStep::server, test::Bytes(100, 0)}, false, false, {}, {}},
        {"from another port", {PeerStep::stranger_port, test::ok_reply({0, 5504}, {0, 0})}, false, false, {}, {}},
    };
    for (const Case& c : cases) {
        // 3000 ms bounds the peer's own wait for the request; the client gives up much sooner, at
        // 500 ms.
        ScriptedPeer peer({c.step}, 3000ms);
        // The sensor range is 2..3 in every case.
        const auto readings = ask_kvserver(test::loopback_address(peer.port()), c.mean, 2, 3, 500ms);
        ASSERT_EQ(readings.has_value(), c.answered) << c.what;
        // The request is seven bytes: 'T', 'h', two zero bytes, kind 2 for a mean or 1 for
        // readings, then the first and last sensor.
        EXPECT_EQ(peer.request(), test::Bytes({'T', 'h', 0, 0, static_cast<std::uint8_t>(c.mean ? 2 : 1), 2, 3}))
            << c.what;
        if (!readings)
            continue;
        // A mean's readings report their range as 1..1, its value sitting in slot 1, while plain
        // readings keep 2..3.
        EXPECT_EQ(readings->first(), c.mean ? 1 : 2) << c.what;
        EXPECT_EQ(readings->last(), c.mean ? 1 : 3) << c.what;
        EXPECT_EQ(readings->status, c.statuses) << c.what;
        EXPECT_EQ(readings->word, c.words) << c.what;
    }
}

// A good answer for sensors 2 and 3 (21.5 and a -12), then one change.
test::Bytes answer_with(const std::function<void(test::Bytes&)>& change)
{
    // Built by ok_reply, this is the one answer the change is applied to before it is sent.
    test::Bytes bytes = test::ok_reply({0, 5504, 0}, {0, 0, -12});
    change(bytes);
    return bytes;
}

// Words are big-endian, two bytes per slot from offset 2: slot 1 is bytes 2 and 3, slot 2 bytes 4
// and 5, slot 8 bytes 16 and 17.
void put_word(test::Bytes& bytes, int n, std::int16_t word)
{
    // The cast through uint16_t keeps the two's-complement bits, so -16 is written as 0xFF 0xF0.
    const auto bits = static_cast<std::uint16_t>(word);
    bytes[2 + 2 * (n - 1)] = static_cast<std::uint8_t>(bits >> 8);
    bytes[3 + 2 * (n - 1)] = static_cast<std::uint8_t>(bits & 0xFF);
}

// One status byte per slot from offset 18: slot 1 at byte 18, slot 3 at byte 20.
void put_status(test::Bytes& bytes, int n, int status)
{
    // Only the low 8 bits are stored, so -13 goes out as 0xF3.
    bytes[18 + (n - 1)] = static_cast<std::uint8_t>(status & 0xFF);
}

// What kvpage and kvmqtt take from kvserver's address: only a datagram of a
// reply's size and shape, whatever else comes from there.
TEST(AskKvserver, OnlyKvserversAnswerGivesReadings)
{
    // Offsets are indexed like words, index 1 being sensor 2, and in the words' unit of 1/256
    // degree (5504 is 21.5): 77/256 is about 0.30, 5120/256 is 20, 13/256 is about 0.05.
    const WordOffsets none{};
    WordOffsets sensor2_up{};
    sensor2_up[1] = 77;  // +0.3 degrees
    WordOffsets sensor2_up20{};
    sensor2_up20[1] = 5120;  // +20 degrees
    WordOffsets sensor2_up_little{};
    sensor2_up_little[1] = 13;  // +0.05 degrees
    // Leaves the answer exactly as ok_reply built it.
    const auto same = [](test::Bytes&) {};
    const struct Case {
        const char* what;
        test::Bytes bytes;
        // Null stands for offsets unknown; the cases show that with it, a word off the chip's step
        // of 16 is still accepted.
        const WordOffsets* offsets;
        bool answered;
    } cases[] = {
        {"the answer", answer_with(same), &none, true},
        {"the answer, offsets unknown", answer_with(same), nullptr, true},
        // Sizes: only 154 bytes.
        {"254 bytes whose first 154 are an answer", answer_with([](test::Bytes& b) { b.resize(254, 0); }), nullptr,
         false},
        {"254 bytes, the forged 127.99609375", answer_with([](test::Bytes& b) {
             // The forged top word is written first, then padding with 0x55 makes 254 bytes; the
             // datagram is refused for its size, whatever its first 154 bytes hold.
             put_word(b, 2, 0x7FFF);
             b.resize(254, 0x55);
         }),
         nullptr, false},
        {"155 bytes", answer_with([](test::Bytes& b) { b.push_back(0); }), nullptr, false},
        {"1000 bytes", answer_with([](test::Bytes& b) { b.resize(1000, 0); }), nullptr, false},
        {"153 bytes", answer_with([](test::Bytes& b) { b.pop_back(); }), nullptr, false},
        {"7 bytes", test::request_bytes(1, 2, 3), nullptr, false},
        {"empty", test::Bytes{}, nullptr, false},
        // Result, reserved byte and text.
        {"result 1", answer_with([](test::Bytes& b) { b[0] = 1; }), nullptr, false},
        {"result -3", answer_with([](test::Bytes& b) { b[0] = 0xFD; }), nullptr, false},
        {"bad request", test::bad_request_reply(), nullptr, false},
        {"bad parameters", test::bad_parameters_reply(), nullptr, false},
        {"reserved byte 1", answer_with([](test::Bytes& b) { b[1] = 1; }), nullptr, false},
        {"text OK", answer_with([](test::Bytes& b) { b[27] = 'K'; }), nullptr, false},
        {"text empty", answer_with([](test::Bytes& b) { b[26] = 0; }), nullptr, false},
        {"text Ok!", answer_with([](test::Bytes& b) { b[28] = '!'; }), nullptr, false},
        {"a byte after the text's NUL", answer_with([](test::Bytes& b) { b[153] = 'x'; }), nullptr, false},
        // Slots outside the range 2..3.
        {"a word in slot 1", answer_with([](test::Bytes& b) { put_word(b, 1, 5504); }), nullptr, false},
        {"a status in slot 4", answer_with([](test::Bytes& b) { put_status(b, 4, -13); }), nullptr, false},
        {"a word in slot 8", answer_with([](test::Bytes& b) { put_word(b, 8, 128); }), nullptr, false},
        // Statuses: 0 or a bus code.
        {"status -11", answer_with([](test::Bytes& b) {
             // Sensor 2 gets a bus status with its word cleared to 0; a failed sensor with a word
             // left in it is refused by a later case.
             put_word(b, 2, 0);
             put_status(b, 2, -11);
         }),
         nullptr, true},
        {"status -15", answer_with([](test::Bytes& b) { put_status(b, 3, -15); }), nullptr, true},
        {"status -17", answer_with([](test::Bytes& b) { put_status(b, 3, -17); }), nullptr, true},
        {"status -18", answer_with([](test::Bytes& b) { put_status(b, 3, -18); }), nullptr, true},
        {"status -20", answer_with([](test::Bytes& b) { put_status(b, 3, -20); }), nullptr, true},
        {"status -30, no bus code", answer_with([](test::Bytes& b) { put_status(b, 3, -30); }), nullptr, false},
        {"status -2 of a mean in a reading", answer_with([](test::Bytes& b) { put_status(b, 3, -2); }), nullptr, false},
        {"status 1", answer_with([](test::Bytes& b) { put_status(b, 3, 1); }), nullptr, false},
        {"status -19", answer_with([](test::Bytes& b) { put_status(b, 3, -19); }), nullptr, false},
        {"a failed sensor's word", answer_with([](test::Bytes& b) { put_word(b, 3, 5504); }), nullptr, false},
        // Words a chip holds: multiples of 16 (a DS1621's 128 among them), with
        // the file's offset added.
        {"word -128 degrees", answer_with([](test::Bytes& b) { put_word(b, 2, -32768); }), &none, true},
        {"word 127.5 degrees", answer_with([](test::Bytes& b) { put_word(b, 2, 32640); }), &none, true},
        {"word 127.9375 degrees", answer_with([](test::Bytes& b) { put_word(b, 2, 32752); }), &none, true},
        {"word 0x7FF8", answer_with([](test::Bytes& b) { put_word(b, 2, 0x7FF8); }), &none, false},
        {"word 0x7FFF", answer_with([](test::Bytes& b) { put_word(b, 2, 0x7FFF); }), &none, false},
        {"word 21.5 + 1/256", answer_with([](test::Bytes& b) { put_word(b, 2, 5505); }), &none, false},
        {"word 21.5 + 8/256", answer_with([](test::Bytes& b) { put_word(b, 2, 5504 + 8); }), &none, false},
        {"word 21.5 + 1/16", answer_with([](test::Bytes& b) { put_word(b, 2, 5504 + 16); }), &none, true},
        {"word 21.5 + 64/256", answer_with([](test::Bytes& b) { put_word(b, 2, 5504 + 64); }), &none, true},
        {"word -0.0625", answer_with([](test::Bytes& b) { put_word(b, 2, -16); }), &none, true},
        {"word -55 - 8/256", answer_with([](test::Bytes& b) { put_word(b, 2, -14080 - 8); }), &none, false},
        {"word 21.0625 + 0.3 with that offset", answer_with([](test::Bytes& b) { put_word(b, 2, 5392 + 77); }),
         &sensor2_up, true},
        {"word 21.0625 + 0.3 with no offset", answer_with([](test::Bytes& b) { put_word(b, 2, 5392 + 77); }), &none,
         false},
        {"word 21.5 + 0.3 with that offset", answer_with([](test::Bytes& b) { put_word(b, 2, 5504 + 77); }),
         &sensor2_up, true},
        {"word 21.5 without the offset", answer_with(same), &sensor2_up, true},
        {"word 21.5 + 0.3 with no offset", answer_with([](test::Bytes& b) { put_word(b, 2, 5504 + 77); }), &none,
         false},
        {"word 21.5 + 0.3, offsets unknown", answer_with([](test::Bytes& b) { put_word(b, 2, 5504 + 77); }), nullptr,
         true},
        {"127.5 + 20 kept at 0x7FFF", answer_with([](test::Bytes& b) { put_word(b, 2, 0x7FFF); }), &sensor2_up20, true},
        {"127.9375 + 0.3 kept at 0x7FFF", answer_with([](test::Bytes& b) { put_word(b, 2, 0x7FFF); }), &sensor2_up,
         true},
        {"0x7FFF where +0.05 cannot reach it", answer_with([](test::Bytes& b) { put_word(b, 2, 0x7FFF); }),
         &sensor2_up_little, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case sends exactly one datagram, from the server's own port.
        ScriptedPeer peer({{PeerStep::server, c.bytes}}, 3000ms);
        const auto readings = ask_kvserver(test::loopback_address(peer.port()), false, 2, 3, 500ms, c.offsets);
        // Whatever the answer, the request is a plain read of sensors 2..3.
        EXPECT_EQ(peer.request(), test::request_bytes(1, 2, 3));
        // ASSERT stops this case on a mismatch, so the lines below never index a reply that was
        // refused.
        ASSERT_EQ(readings.has_value(), c.answered);
        if (!readings)
            continue;
        // The word comes back as it was sent, bytes 4 and 5 read big-endian: the offsets only
        // decide acceptance and are not taken off; for example, 5504 + 77 stays 5581.
        EXPECT_EQ(readings->word[1], static_cast<std::int16_t>((c.bytes[4] << 8) | c.bytes[5]));
        // Slot 3's status is byte 20 read as signed, so 0xF4 comes back as -12.
        EXPECT_EQ(readings->status[2], static_cast<std::int8_t>(c.bytes[20]));
    }
}

// A mean's slot 0: its status 0 or -2 and any word.
TEST(AskKvserver, AMeanCarriesAnyWordInSlotZero)
{
    const struct {
        const char* what;
        int status;
        std::int16_t word;
        bool answered;
    } cases[] = {
        {"mean", 0, 5505, true},
        {"a sensor failed", -2, 0, true},
        {"a bus code", -13, 0, false},
        {"status 1", 1, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Sensors 2 and 3 carry good readings; only slot 1, the mean's own slot, is rewritten
        // below.
        test::Bytes bytes = test::ok_reply({0, 5504, 5632}, {0, 0, 0});
        put_word(bytes, 1, c.word);
        put_status(bytes, 1, c.status);
        ScriptedPeer peer({{PeerStep::server, bytes}}, 3000ms);
        const WordOffsets none{};
        // A mean request with zero offsets, for the same range 2..3.
        const auto readings = ask_kvserver(test::loopback_address(peer.port()), true, 2, 3, 500ms, &none);
        // The request is kind 2, a mean, for sensors 2..3.
        EXPECT_EQ(peer.request(), test::request_bytes(2, 2, 3));
        EXPECT_EQ(readings.has_value(), c.answered);
    }
}

// What a page or a broker gets: kvserver's readings, or -30 for each sensor
// when there are none.
TEST(ReadThroughServer, OnlyAGoodReplyFromThatServerGivesReadings)
{
    struct Case {
        const char* what;
        test::Bytes reply;
        // When set, the good reply comes from another port on the same address, which must count
        // as no reply.
        bool from_elsewhere;
        std::array<int, 8> statuses;
        std::array<std::int16_t, 8> words;
    } cases[] = {
        {"readings", test::ok_reply({0, 5504, 0}, {0, 0, -12}), false, {0, 0, -12}, {0, 5504, 0}},
        {"254 bytes that begin with an answer",
         [] {
             // The first 154 bytes form a good answer; padding to 254 must still be refused.
             test::Bytes b = test::ok_reply({0, 5504, 0}, {0, 0, -12});
             b.resize(254, 0);
             return b;
         }(),
         false,
         {0, -30, -30},
         {}},
        {"refused", test::bad_parameters_reply(), false, {0, -30, -30}, {}},
        {"short", test::Bytes(100, 0), false, {0, -30, -30}, {}},
        {"from another port", test::ok_reply({0, 5504, 0}, {0, 0, 0}), true, {0, -30, -30}, {}},
    };
    for (const Case& c : cases) {
        ScriptedPeer peer({{c.from_elsewhere ? PeerStep::stranger_port : PeerStep::server, c.reply}}, 3000ms);
        // Unlike ask_kvserver, this always gives Readings: with no accepted answer, sensors 2 and
        // 3 get status -30, slot 1 stays 0, and every word stays 0.
        const Readings result = read_through_server(test::loopback_address(peer.port()), 2, 3, 500ms);
        EXPECT_EQ(result.first(), 2) << c.what;
        EXPECT_EQ(result.last(), 3) << c.what;
        // Both sides are copied into vectors of int so the two are compared, and printed on
        // failure, as plain numbers element by element.
        EXPECT_EQ(std::vector<int>(result.status.begin(), result.status.end()),
                  std::vector<int>(c.statuses.begin(), c.statuses.end()))
            << c.what;
        EXPECT_EQ(std::vector<int>(result.word.begin(), result.word.end()),
                  std::vector<int>(c.words.begin(), c.words.end()))
            << c.what;
    }
}

}  // namespace
}  // namespace kelvara
