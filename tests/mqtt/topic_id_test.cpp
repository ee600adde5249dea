#include "mqtt/topic_id.h"

#include <string>

#include <gtest/gtest.h>

namespace kelvara {
namespace {

struct IdCase {
    std::string text;
    std::string topic_id;
    std::string slug;
};

TEST(TopicId, KeepsOnlyLettersDigitsUnderscoreAndDash)
{
    const IdCase cases[] = {
        {"greenhouse", "greenhouse", "greenhouse"},
        {"Rack-7_b", "Rack-7_b", "rack_7_b"},
        {"a/b", "a_b", "a_b"},
        {"+#", "__", ""},
        {"", "_", ""},
        {"caf\xC3\xA9", "caf__", "caf"},
        {"  Rack \"inlet\"\n", "__Rack__inlet__", "rack_inlet"},
        {"x<&>y", "x___y", "x_y"},
        {"--a--", "--a--", "a"},
    };
    for (const IdCase& c : cases) {
        EXPECT_EQ(topic_id(c.text), c.topic_id) << c.text;
        EXPECT_EQ(entity_slug(c.text), c.slug) << c.text;
    }
}

TEST(TopicId, LongTextsAreCutTo64Bytes)
{
    const std::string long_text(200, 'a');
    EXPECT_EQ(topic_id(long_text), std::string(64, 'a'));
    EXPECT_EQ(entity_slug(long_text), std::string(64, 'a'));
    // A cut never leaves a separator at the end of a slug.
    EXPECT_EQ(entity_slug(std::string(63, 'b') + " c"), std::string(63, 'b'));
}

}  // namespace
}  // namespace kelvara
