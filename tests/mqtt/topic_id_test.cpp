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
        {"K\xC3\xBC" "che", "kuche"},                                        // Küche
        {"Gew\xC3\xA4" "chshaus S\xC3\xBC" "d", "gewachshaus_sud"},        // Gewächshaus Süd
        {"Stra\xC3\x9F" "e", "strasse"},                                    // Straße
        {"\xC3\x86" "gir \xC3\xB8l \xC3\x98st", "aegir_ol_ost"},           // Ægir øl Øst
        {"\xC3\x9E" "ing \xC3\xB0" "a", "thing_da"},                        // Þing ða
        {"\xC5\x81\xC3\xB3" "d\xC5\xBA", "lodz"},                           // Łódź
        {"\xC5\x92" "uvre \xC5\x93" "il", "oeuvre_oeil"},                    // Œuvre œil
        {"\xC4\x8C" "esk\xC3\xA9 Bud\xC4\x9B" "jovice", "ceske_budejovice"}, // České Budějovice
        {"\xC3\x80\xC3\xBF\xC4\x80\xC5\xBF", "ayas"},                       // Àÿ Ā ſ: the table's ends
        {"2\xC3\x97" "3", "2x3"},                                         // 2×3
        {"a\xC3\xB7" "b", "a_b"},                                         // a÷b
        {"\xE2\x82\xAC" "uro \xCE\xB1" "lpha", "uro_lpha"},                 // €uro αlpha: no ASCII spelling
        {"x\xC3", "x"},                                                   // a cut sequence
        {"\xC3\xA9\xC3\xA9", "ee"},
        {"\xC2\xA0\xC3\xA4\xC2\xA0", "a"},                                 // no-break spaces around ä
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
