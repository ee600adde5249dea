// The batch of waiting requests answered from one sweep: a scripted sweep
// counts its runs and the range it was asked for, and every reply is compared
// with the bytes written out by hand for that request alone.

#include <array>
#include <cstdint>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "server/request_batch.h"
#include "tests/server/scripted_sweep.h"
#include "tests/support/datagram_bytes.h"

namespace kelvara {
namespace {

using test::Bytes;
using test::request_bytes;
using test::scripted_sweep;
using test::SweepLog;

// Status the scripted bus gives sensor 6; replies carry it unchanged in that sensor's status slot.
constexpr std::int8_t NO_CHIP = -13;

std::int16_t word(int n)
{
    // 256 per degree plus 128 for the half, so word(1) is 384 and word(2) is 640.
    return static_cast<std::int16_t>(n * 256 + 128);
}

// Sensor n reads n + 0.5 degrees; sensor 6 has no chip.
const test::ScriptedBus HALVES = {
    {{word(1), 0}, {word(2), 0}, {word(3), 0}, {word(4), 0}, {word(5), 0}, {0, NO_CHIP}, {word(7), 0}, {word(8), 0}}};

// What each request gets alone, written out by hand.
const Bytes READINGS_2_3 = test::ok_reply({0, word(2), word(3)}, {0, 0, 0});
// Only slots 4 to 6 are filled; sensor 6's slot 5 has word 0 and NO_CHIP, and every slot outside
// the range stays zero.
const Bytes READINGS_5_7 = test::ok_reply({0, 0, 0, 0, word(5), 0, word(7)}, {0, 0, 0, 0, 0, NO_CHIP, 0});
// Slot 0 holds the mean in place of sensor 1's reading: (384 + 640) / 2 = 512, which is 2 degrees.
// Slot 1 keeps sensor 2's own word.
const Bytes MEAN_1_2 = test::ok_reply({static_cast<std::int16_t>((word(1) + word(2)) / 2), word(2)}, {0, 0});
const Bytes MEAN_3_4 =
    test::ok_reply({static_cast<std::int16_t>((word(3) + word(4)) / 2), 0, word(3), word(4)}, {0, 0, 0, 0});
// With chipless sensor 6 in the range, slot 0 has no mean word and status -2, while slot 5 gets
// NO_CHIP.
const Bytes MEAN_5_6 = test::ok_reply({0, 0, 0, 0, word(5), 0}, {-2, 0, 0, 0, 0, NO_CHIP});
// Sensor 8 alone fills slot 7 only.
const Bytes READINGS_8 = test::ok_reply({0, 0, 0, 0, 0, 0, 0, word(8)}, {0, 0, 0, 0, 0, 0, 0, 0});

// A raw request and the reply expected when it is answered by itself.
struct Exchange {
    Bytes request;
    Bytes reply;
};

// One batch and the single sweep it should cause. For example, ranges 2-3 and 5-7 should be read
// as 2-7 in one run.
struct BatchCase {
    const char* name;
    std::vector<Exchange> waiting;
    int sweeps;
    int first;  // the range the one sweep read
    int last;
};

// Lets gtest name each case instead of dumping its byte vectors.
void PrintTo(const BatchCase& c, std::ostream* os)
{
    *os << c.name;
}

class AnswerBatch : public ::testing::TestWithParam<BatchCase> {};

TEST_P(AnswerBatch, OneSweepOverTheUnionGivesEachRequestItsOwnReply)
{
    const BatchCase& c = GetParam();
    std::vector<WaitingRequest> waiting(c.waiting.size());
    for (std::size_t i = 0; i < c.waiting.size(); ++i) {
        // decode_request takes only a pointer, so the size is checked first.
        ASSERT_EQ(c.waiting[i].request.size(), REQUEST_SIZE);
        waiting[i].request = decode_request(c.waiting[i].request.data());
    }
    // Index-aligned with waiting: reply i belongs to request i.
    std::vector<ReplyBytes> replies(waiting.size());
    SweepLog runs;
    answer_batch(waiting.data(), waiting.size(), scripted_sweep(HALVES, runs), replies.data());

    EXPECT_EQ(runs.calls, c.sweeps);
    // The log's range is only meaningful once a sweep has run.
    if (c.sweeps > 0) {
        EXPECT_EQ(runs.first, c.first);
        EXPECT_EQ(runs.last, c.last);
    }
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        const Bytes got(replies[i].begin(), replies[i].end());
        // The hex dump shows where a mismatching reply differs.
        EXPECT_EQ(got, c.waiting[i].reply) << "reply " << i << ": " << test::hex(got);
    }
}

// One case a row.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, AnswerBatch,
    ::testing::Values(
        BatchCase{"lone_request_reads_its_own_range", {{request_bytes(1, 2, 3), READINGS_2_3}}, 1, 2, 3},
        BatchCase{"two_waiting_requests_give_one_sweep",
                  {{request_bytes(1, 2, 3), READINGS_2_3}, {request_bytes(1, 5, 7), READINGS_5_7}}, 1, 2, 7},
        BatchCase{"each_mean_is_its_own",
                  {{request_bytes(2, 1, 2), MEAN_1_2}, {request_bytes(2, 3, 4), MEAN_3_4},
                   {request_bytes(2, 5, 6), MEAN_5_6}},
                  1, 1, 6},
        BatchCase{"readings_and_means_of_overlapping_ranges",
                  {{request_bytes(1, 8, 8), READINGS_8}, {request_bytes(2, 1, 2), MEAN_1_2},
                   {request_bytes(1, 2, 3), READINGS_2_3}},
                  1, 1, 8}));
// clang-format on

// Whatever a request is batched with, its reply is the one it gets alone.
TEST(AnswerBatchAlone, EveryReplyEqualsTheLoneReplyForEveryPairOfRanges)
{
    for (int command = 1; command <= 2; ++command) {
        for (int first = 1; first <= 8; ++first) {
            // Every command and every range with first <= last: 2 × 36 = 72 combinations.
            for (int last = first; last <= 8; ++last) {
                std::array<WaitingRequest, 2> waiting{};
                const Bytes request = request_bytes(static_cast<std::uint8_t>(command),
                                                    static_cast<std::uint8_t>(first), static_cast<std::uint8_t>(last));
                waiting[0].request = decode_request(request.data());
                // The partner always reads 1 to 8, so the batched sweep covers more than the
                // request under test.
                waiting[1].request = decode_request(request_bytes(1, 1, 8).data());

                SweepLog alone_runs;
                std::array<ReplyBytes, 2> alone{};
                // Count 1 answers only waiting[0] and leaves alone[1] untouched.
                answer_batch(waiting.data(), 1, scripted_sweep(HALVES, alone_runs), alone.data());
                SweepLog batch_runs;
                std::array<ReplyBytes, 2> batched{};
                answer_batch(waiting.data(), 2, scripted_sweep(HALVES, batch_runs), batched.data());

                // Only the first reply is compared, since that is the request whose lone answer is
                // known.
                EXPECT_EQ(batched[0], alone[0]) << "command " << command << " range " << first << "-" << last;
                EXPECT_EQ(alone_runs.calls, 1);
                // Both runs must use exactly one sweep; batching adds no extra sweep.
                EXPECT_EQ(batch_runs.calls, 1);
            }
        }
    }
}

}  // namespace
}  // namespace kelvara
