/*
 * Checks reply_json and print_reply_json on replies built from ReplyCase rows. Each row's fields
 * are encoded to bytes and decoded back into a TempReply, and both functions must then produce the
 * row's exact JSON. Every document must also parse as JSON, and print_reply_json must write the
 * same text followed by one line feed. The rows cover sensor errors, means, failed results and a
 * text that is not valid UTF-8.
 */
#include "client/reply_json.h"

#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/client/reply_case.h"

namespace kelvara {
namespace {

using test::ReplyCase;

// Bytes as they come off the wire, through the decoder, to the document.
TEST(ReplyJson, FromReplyBytes)
{
    // One case a row.
    // clang-format off
    const ReplyCase cases[] = {
        {"present, absent, nak", false, 1, 3, false, 0, {5504, 0, 0}, {0, -13, -12}, "Ok",
         R"({"sensors":[{"sensor":1,"status":0,"celsius":21.5,"fahrenheit":70.7},)"
         R"({"sensor":2,"status":-13,"error":"address not acknowledged"},)"
         R"({"sensor":3,"status":-12,"error":"no acknowledge"}]})"},
        {"-far changes nothing", false, 1, 1, true, 0, {-128}, {}, "Ok",
         R"({"sensors":[{"sensor":1,"status":0,"celsius":-0.5,"fahrenheit":31.1}]})"},
        {"hold", false, 4, 5, false, 0, {}, {0, 0, 0, -11, -11}, "Ok",
         R"({"sensors":[{"sensor":4,"status":-11,"error":"bus busy"},)"
         R"({"sensor":5,"status":-11,"error":"bus busy"}]})"},
        {"port busy", false, 8, 8, false, 0, {}, {0, 0, 0, 0, 0, 0, 0, -14}, "Ok",
         R"({"sensors":[{"sensor":8,"status":-14,"error":"SDA mismatch"}]})"},
        {"no answer code", false, 2, 2, false, 0, {}, {0, -30}, "Ok",
         R"({"sensors":[{"sensor":2,"status":-30,"error":"no answer from kvserver"}]})"},
        {"mean", true, 2, 6, false, 0, {6016}, {}, "Ok",
         R"({"sensors":[{"mean_of":{"first":2,"last":6},"status":0,"celsius":23.5,"fahrenheit":74.3}]})"},
        {"mean of a fraction", true, 1, 2, false, 0, {5536}, {}, "Ok",
         R"({"sensors":[{"mean_of":{"first":1,"last":2},"status":0,"celsius":21.625,"fahrenheit":70.9}]})"},
        {"mean failed", true, 1, 3, false, 0, {0, 0, 6528}, {-2, -13, 0}, "Ok",
         R"({"sensors":[{"mean_of":{"first":1,"last":3},"status":-2,"error":"a sensor of the range failed"}]})"},
        {"bad request", false, 1, 2, false, -1, {}, {}, "Error: bad request\n",
         R"({"result":-1,"error":"Error: bad request","sensors":[]})"},
        {"bad parameters to a mean", true, 3, 3, false, -2, {}, {}, "Error: bad parameters\n",
         R"({"result":-2,"error":"Error: bad parameters","sensors":[]})"},
        {"a text that is not UTF-8", false, 1, 1, false, -1, {}, {}, "bad\xFF",
         "{\"result\":-1,\"error\":\"bad\xEF\xBF\xBD\",\"sensors\":[]}"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClientOptions options = c.options();
        // Only the json flag is added to the case's options. The -far row shows that the unit
        // option leaves the document unchanged, since both units are always written.
        options.json = true;
        const TempReply reply = c.reply();
        // Words are in 1/256 of a degree: 5536 is 21.625 C, which is kept exact, while its
        // Fahrenheit value of 70.925 is rounded to 70.9. A nonzero result gives an empty sensor
        // list and the text without its line feed, with byte 0xFF replaced by the UTF-8
        // replacement character.
        EXPECT_EQ(reply_json(options, reply), c.expected);
        // accept only checks that the text parses, as a second check alongside the exact match
        // above.
        EXPECT_TRUE(nlohmann::json::accept(reply_json(options, reply)));
        std::ostringstream out;
        print_reply_json(out, options, reply);
        EXPECT_EQ(out.str(), c.expected + "\n");
    }
}

}  // namespace
}  // namespace kelvara
