/*
 * Pins the status words to fixed tables: status_text's short names, bus_fault_text's bench-check
 * wording and failure_words' user wording. It also pins the named status constants to their
 * numbers. Each table pairs codes with exact strings. Codes left out of the tables, such as -16,
 * -2 and -1, check each function's fallback: "unknown status", a null pointer, or "unknown
 * failure".
 */
#include "common/status_text.h"

#include <gtest/gtest.h>

namespace kelvara {
namespace {

// The README's table of status codes, written out: a changed name or code
// must fail here before a user sees it.
TEST(StatusText, EveryCodeOfTheReadmeTableAndNoOther)
{
    // Codes -16 and -19 sit between known codes; -16 is listed among the unknown ones so that a
    // gap cannot pick up a name unnoticed.
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {0, "ok"},
        {-11, "bus busy"},
        {-12, "no acknowledge"},
        {-13, "address not acknowledged"},
        {-14, "SDA mismatch"},
        {-15, "SCL timeout"},
        {-17, "timed out"},
        {-18, "driver owns address"},
        {-20, "stop failed"},
        {-30, "no answer from kvserver"},
        {-2, "unknown status"},
        {-1, "unknown status"},
        {1, "unknown status"},
        {-16, "unknown status"},
        {-128, "unknown status"},
    };
    // EXPECT_STREQ compares characters, so status_text must give a real string even for unknown
    // codes.
    for (const auto& c : cases)
        EXPECT_STREQ(status_text(c.code), c.text) << c.code;
}

// The bench check's wording, as kvprobe prints it after each failed chip.
TEST(StatusText, BusFaultsInTheBenchCheckWords)
{
    const struct {
        int code;
        const char* text;  // null: no fault of the bus
    } cases[] = {
        {-11, "bus busy, SDA held low"},
        {-12, "no acknowledge of a data byte"},
        {-13, "no acknowledge of its address"},
        {-14, "SDA did not follow the master"},
        {-15, "SCL did not rise"},
        {-17, "the transfer or the conversion timed out, or the adapter is gone"},
        {-18, "a kernel driver owns the address"},
        {-20, "the stop condition failed"},
        {0, nullptr},
        {-30, nullptr},
        {-16, nullptr},
        {-2, nullptr},
    };
    for (const auto& c : cases) {
        // A null expectation is checked as a pointer. Success (0), kvserver's no-answer code (-30)
        // and unknown codes are not bus faults and have no bench wording.
        if (c.text == nullptr)
            EXPECT_EQ(bus_fault_text(c.code), nullptr) << c.code;
        else
            EXPECT_STREQ(bus_fault_text(c.code), c.text) << c.code;
    }
}

// The names the code uses stand for the documented numbers.
TEST(StatusCodes, NamesHoldTheDocumentedNumbers)
{
    // Literal numbers, not the names, fill the tables above, so a renumbered constant fails here.
    EXPECT_EQ(STATUS_OK, 0);
    EXPECT_EQ(I2C_ERR_BUS_BUSY, -11);
    EXPECT_EQ(I2C_ERR_NO_ACK, -12);
    EXPECT_EQ(I2C_ERR_ADDRESS_NAK, -13);
    EXPECT_EQ(I2C_ERR_SDA_MISMATCH, -14);
    EXPECT_EQ(I2C_ERR_SCL_TIMEOUT, -15);
    EXPECT_EQ(I2C_ERR_TIMEOUT, -17);
    EXPECT_EQ(I2C_ERR_DRIVER_OWNS, -18);
    EXPECT_EQ(I2C_ERR_STOP, -20);
    EXPECT_EQ(STATUS_NO_ANSWER, -30);
}

TEST(FailureWords, TheReadmeTableInWords)
{
    const struct {
        int status;
        const char* words;
    } cases[] = {
        {-11, "the data line is held low"},
        {-12, "the chip did not acknowledge a byte"},
        {-13, "no chip answers at this address"},
        {-14, "the port could not be used, or the data line does not follow"},
        {-15, "the clock line did not rise"},
        {-17, "the adapter timed out or was unplugged"},
        {-18, "the kernel's ds1621 driver owns this chip: read it with kind = hwmon, or unbind the driver"},
        {-20, "the data line did not rise at the stop"},
        {-30, "kvserver did not answer"},
        {-1, "unknown failure"},
        {0, "unknown failure"},
    };
    // Unlike status_text, failure_words has no wording for 0 and gives "unknown failure" for it.
    // The -18 entry tells the user what to do as well as what went wrong.
    for (const auto& c : cases)
        EXPECT_STREQ(failure_words(c.status), c.words) << c.status;
}

}  // namespace

}  // namespace kelvara
