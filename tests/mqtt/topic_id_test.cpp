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
        {"caf\xC3\xA9", "caf__", "cafe"},
        {"  Rack \"inlet\"\n", "__Rack__inlet__", "rack_inlet"},
        {"x<&>y", "x___y", "x_y"},
        {"--a--", "--a--", "a"},
    };
    for (const IdCase& c : cases) {
        EXPECT_EQ(topic_id(c.text), c.topic_id) << c.text;
        EXPECT_EQ(entity_slug(c.text), c.slug) << c.text;
    }
}

// Home Assistant's own slugs spell Latin letters with diacritics in ASCII;
// anything else outside ASCII separates, as punctuation does.
TEST(TopicId, EntitySlugsSpellLatinLettersAsHomeAssistantDoes)
{
    const struct {
        const char* text;
        const char* slug;
    } cases[] = {
        // The source is UTF-8: these literals are the bytes a UTF-8 settings
        // file gives.
        {"Küche", "kuche"},
        {"Gewächshaus Süd", "gewachshaus_sud"},
        {"Straße", "strasse"},
        {"Ægir øl Øst", "aegir_ol_ost"},
        {"Þing ða", "thing_da"},
        {"Łódź", "lodz"},
        {"Œuvre œil", "oeuvre_oeil"},
        {"České Budějovice", "ceske_budejovice"},
        {"Àÿ Āſ", "ay_as"},  // the table's ends
        {"2×3", "2x3"},
        {"a÷b", "a_b"},
        {"€uro αlpha", "uro_lpha"},  // no ASCII spelling: separators
        {"x\xC3", "x"},              // a cut sequence
        {"\xC3\xA9\xC3\xA9", "ee"},
        {"\xC2\xA0ä\xC2\xA0", "a"},  // no-break spaces around ä
    };
    for (const auto& c : cases)
        EXPECT_EQ(entity_slug(c.text), c.slug) << c.text;
    // A spelling of two letters is not cut in half at the bound.
    EXPECT_EQ(entity_slug(std::string(63, 'b') + "\xC3\x9F"), std::string(63, 'b'));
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
