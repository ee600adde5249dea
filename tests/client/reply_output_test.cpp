/*
 * Tests how kvquery prints a reply. print_reply turns the options and a decoded reply into the
 * result line plus one line per asked sensor, and printable_reply_text decides which bytes of the
 * server's text reach the terminal. ReplyCase rows go through reply_bytes and decode_reply first,
 * so the encoding is exercised along with the printing.
 */
#include "client/reply_output.h"

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/client/reply_case.h"

namespace kelvara {
namespace {

using test::ReplyCase;

// The printer adds two line feeds after the text. A text that already ends in one, like the error
// texts, therefore leaves three line feeds before the sensor lines.
const std::string ok_line = "Result: 0 *** Ok\n\n";

// Bytes as they come off the wire, through the decoder, to the printed lines.
TEST(PrintReply, FromReplyBytes)
{
    // One case a row.
    // clang-format off
    const ReplyCase cases[] = {
        {"celsius", false, 1, 4, false, 0, {6016, 0, -2688, -6400}, {}, "Ok",
         ok_line + "Sensor n.1: 23.5 C\nSensor n.2:  0.0 C\nSensor n.3: -10.5 C\n"
                   "Sensor n.4: -25.0 C\n"},
        {"fahrenheit", false, 1, 4, true, 0, {6016, 0, -2688, -6400}, {}, "Ok",
         ok_line + "Sensor n.1: 74.3 F\nSensor n.2: 32.0 F\nSensor n.3: 13.1 F\n"
                   "Sensor n.4: -13.0 F\n"},
        // Half degrees in the low byte: both bytes count, and the sign too.
        {"half degrees", false, 1, 3, false, 0, {128, -128, 32767}, {}, "Ok",
         ok_line + "Sensor n.1:  0.5 C\nSensor n.2: -0.5 C\nSensor n.3: 128.0 C\n"},
        {"error statuses", false, 1, 8, false, 0,
         {5504, 0, 6528, 0, 0, 0, 0, 0}, {0, -13, 0, -11, -12, -14, -15, -20}, "Ok",
         ok_line + "Sensor n.1: 21.5 C\nSensor n.2: Error -13\nSensor n.3: 25.5 C\n"
                   "Sensor n.4: Error -11\nSensor n.5: Error -12\nSensor n.6: Error -14\n"
                   "Sensor n.7: Error -15\nSensor n.8: Error -20\n"},
        {"only the asked range", false, 5, 6, false, 0,
         {100, 200, 300, 400, 1280, -1280, 700, 800}, {-13, -13, -13, -13, 0, 0, -13, -13}, "Ok",
         ok_line + "Sensor n.5:  5.0 C\nSensor n.6: -5.0 C\n"},
        {"last sensor alone", false, 8, 8, false, 0, {0, 0, 0, 0, 0, 0, 0, 2560}, {}, "Ok",
         ok_line + "Sensor n.8: 10.0 C\n"},
        {"bad request", false, 1, 2, false, -1, {}, {}, "Error: bad request\n",
         "Result: -1 *** Error: bad request\n\n\nSensor n.1:  0.0 C\nSensor n.2:  0.0 C\n"},
        {"bad parameters", false, 3, 3, true, -2, {}, {}, "Error: bad parameters\n",
         "Result: -2 *** Error: bad parameters\n\n\nSensor n.3: 32.0 F\n"},
        {"mean", true, 2, 6, false, 0, {5504, 6016, 0, 0, 0, 0, 0, 0}, {}, "Ok",
         ok_line + "Sensor n.1: 21.5 C\n"},
        {"mean failed", true, 1, 3, false, 0, {5504, 0, 6528}, {-2, -13, 0}, "Ok",
         ok_line + "Sensor n.1: Error -2\n"},
        {"mean fahrenheit", true, 3, 3, true, 0, {6528, 0, 6528}, {}, "Ok",
         ok_line + "Sensor n.1: 77.9 F\n"},
        {"text of 128 characters", false, 1, 1, false, 0, {}, {}, std::string(128, 'x'),
         "Result: 0 *** " + std::string(128, 'x') + "\n\nSensor n.1:  0.0 C\n"},
        {"unknown result", false, 1, 1, false, 5, {}, {}, "", "Result: 5 *** \n\nSensor n.1:  0.0 C\n"},
        {"control bytes in the text", false, 1, 1, false, 0, {}, {}, "\x1B[31mOk\x07\r\x7F\xC3\xA9\n",
         "Result: 0 *** ?[31mOk?\?\?\?\?\n\n\nSensor n.1:  0.0 C\n"},
    };
    // clang-format on
    for (const ReplyCase& c : cases) {
        std::ostringstream out;
        // Words are in 1/256 of a degree, printed to one decimal and padded to four characters:
        // -2688 is -10.5 C or 13.1 F, and 32767 rounds to 128.0. A result other than 0 still
        // prints a line per sensor, showing zero degrees. A mean prints one line numbered 1, taken
        // from the first word and status, whatever the range.
        print_reply(out, c.options(), c.reply());
        EXPECT_EQ(out.str(), c.expected) << c.name;
    }
}

// A forged reply must not reach the terminal with control sequences; the
// server's own texts show unchanged.
TEST(PrintableReplyText, ReplacesAllButPrintableAsciiAndTheClosingLineFeeds)
{
    const struct {
        const char* name;
        std::string text;
        std::string shown;
    } cases[] = {
        {"ok", "Ok", "Ok"},
        {"bad request", "Error: bad request\n", "Error: bad request\n"},
        {"bad parameters", "Error: bad parameters\n", "Error: bad parameters\n"},
        {"every printable byte", " ~AZaz09!", " ~AZaz09!"},
        {"escape sequences", "\x1B[2J\x1B]0;title\x07Ok", "?[2J?]0;title?Ok"},
        {"bell, carriage return, delete",
         "a\x07"
         "b\rc\x7F"
         "d",
         "a?b?c?d"},
        {"bytes from 0x80", "\x80\x9B\xB0\xFF", "????"},
        {"tab and vertical controls", "\t\v\f\b", "????"},
        {"line feed inside", "Ok\nSensor n.1: 99.0 C", "Ok?Sensor n.1: 99.0 C"},
        {"line feeds at the end", "Ok\x1B\n\n", "Ok?\n\n"},
        {"only line feeds", "\n\n", "\n\n"},
        {"empty", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(printable_reply_text(c.text.data(), c.text.size()), c.shown) << c.name;
}

}  // namespace
}  // namespace kelvara
