#include "common/status_text.h"

#include <string>

#include <gtest/gtest.h>


namespace kelvara {
namespace {

TEST(StatusText, EveryCodeOfTheTable)
{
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
        {-20, "stop failed"},
        {STATUS_NO_ANSWER, "no answer from kvserver"},
        {-30, "no answer from kvserver"},
        {-2, "unknown status"},
        {-1, "unknown status"},
        {1, "unknown status"},
        {-128, "unknown status"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(status_text(c.code), c.text) << c.code;
}

}  // namespace
}  // namespace kelvara
