// The session topic's watch: which values on it show a second kvmqtt as the
// same station, over a run of connections.

#include "mqtt/station_session.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kelvara {
namespace {

// Our nonce has sixteen hex digits. Values on the session topic are a nonce, a space and a number.
constexpr const char* OURS = "0123456789abcdef";

// One step: a connection made, or a value arriving on the session topic;
// then whether that value shows another kvmqtt.
struct Step {
    enum Kind { connect, arrives } kind;
    std::string payload;
    // Only arrives steps are checked against other; connect steps leave it at none.
    SessionWatch::Other other = SessionWatch::Other::none;
};

struct Case {
    const char* what;
    std::vector<Step> steps;
};

TEST(SessionWatch, TellsAnotherKvmqttFromItsOwnPastAndAStoppedOne)
{
    // Our own values, with the counts 1 and 2.
    const std::string own1 = std::string(OURS) + " 1";
    const std::string own2 = std::string(OURS) + " 2";
    // A stopped kvmqtt's value seen before our own write, and our own values, are no conflict.
    // Another nonce while connected is alongside. Another nonce first seen after a reconnect is
    // between, reported once for the same value. A nonce that merely begins with ours counts as
    // another.
    const std::vector<Case> cases = {
        {"a stopped kvmqtt's value at the first connection",
         {{Step::connect, ""}, {Step::arrives, "fedcba9876543210 4"}, {Step::arrives, own1}}},
        {"its own value back after a reconnection",
         {{Step::connect, ""},
          {Step::arrives, own1},
          {Step::connect, ""},
          {Step::arrives, own1},
          {Step::arrives, own2}}},
        {"its value lost with the connection: the broker still has the older one",
         {{Step::connect, ""},
          {Step::arrives, "fedcba9876543210 4"},
          {Step::connect, ""},
          {Step::arrives, "fedcba9876543210 4"},
          {Step::arrives, own2}}},
        {"another value written while connected",
         {{Step::connect, ""},
          {Step::arrives, own1},
          {Step::arrives, "fedcba9876543210 1", SessionWatch::Other::alongside}}},
        {"another value written between two connections (the same client id)",
         {{Step::connect, ""},
          {Step::arrives, own1},
          {Step::connect, ""},
          {Step::arrives, "fedcba9876543210 2", SessionWatch::Other::between}}},
        {"the same stale value at every connection is seen once",
         {{Step::connect, ""},
          {Step::arrives, own1},
          {Step::connect, ""},
          {Step::arrives, "fedcba9876543210 2", SessionWatch::Other::between},
          {Step::connect, ""},
          {Step::arrives, "fedcba9876543210 2"}}},
        {"the topic emptied by -forget", {{Step::connect, ""}, {Step::arrives, own1}, {Step::arrives, ""}}},
        {"a value that only starts like ours",
         {{Step::connect, ""},
          {Step::arrives, own1},
          {Step::arrives, std::string(OURS) + "0 1", SessionWatch::Other::alongside}}},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh watch, so no state carries over between cases.
        SessionWatch watch(OURS);
        StationDescription station;
        station.id = "lab";
        int step = 0;
        for (const Step& s : c.steps) {
            ++step;
            if (s.kind == Step::connect) {
                // Each connection yields the retained write of our value to the station's session
                // topic.
                const MqttMessage written = watch.connected(station);
                EXPECT_EQ(written.topic, "kelvara/lab/session") << c.what;
                EXPECT_TRUE(written.retain) << c.what;
                continue;
            }
            // The step number in the failure message points at the step that went wrong.
            EXPECT_EQ(watch.arrived(s.payload), s.other) << c.what << ", step " << step;
        }
    }
}

TEST(SessionWatch, WithoutANonceNothingIsWatched)
{
    // A watch built without a nonce is inactive and reports no conflict even for a foreign value.
    SessionWatch watch;
    EXPECT_FALSE(watch.active());
    EXPECT_EQ(watch.arrived("fedcba9876543210 1"), SessionWatch::Other::none);
}

TEST(SessionWatch, NoncesAreSixteenHexDigitsAndDiffer)
{
    const std::string a = new_session_nonce();
    const std::string b = new_session_nonce();
    EXPECT_EQ(a.size(), 16u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Two calls are expected to give different values.
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace kelvara
