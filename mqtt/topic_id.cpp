#include "mqtt/topic_id.h"

#include <iterator>

namespace kelvara {

namespace {

constexpr bool ascii_alnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

constexpr char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The ASCII letters of U+00C0 to U+017F, lower-case, as Home Assistant's
// slugs spell them (unidecode's rules: diacritics dropped, ß ss, æ ae, ø o,
// þ th); empty for × ÷, which only separate.
constexpr std::string_view LATIN_LETTERS[] = {
    "a", "a", "a",  "a",  "a", "a", "ae", "c", "e", "e", "e",  "e",  "i", "i", "i",  "i",   // U+00C0
    "d", "n", "o",  "o",  "o", "o", "o",  "x", "o", "u", "u",  "u",  "u", "y", "th", "ss",  // U+00D0
    "a", "a", "a",  "a",  "a", "a", "ae", "c", "e", "e", "e",  "e",  "i", "i", "i",  "i",   // U+00E0
    "d", "n", "o",  "o",  "o", "o", "o",  "",  "o", "u", "u",  "u",  "u", "y", "th", "y",   // U+00F0
    "a", "a", "a",  "a",  "a", "a", "c",  "c", "c", "c", "c",  "c",  "c", "c", "d",  "d",   // U+0100
    "d", "d", "e",  "e",  "e", "e", "e",  "e", "e", "e", "e",  "e",  "g", "g", "g",  "g",   // U+0110
    "g", "g", "g",  "g",  "h", "h", "h",  "h", "i", "i", "i",  "i",  "i", "i", "i",  "i",   // U+0120
    "i", "i", "ij", "ij", "j", "j", "k",  "k", "q", "l", "l",  "l",  "l", "l", "l",  "l",   // U+0130
    "l", "l", "l",  "n",  "n", "n", "n",  "n", "n", "n", "ng", "ng", "o", "o", "o",  "o",   // U+0140
    "o", "o", "oe", "oe", "r", "r", "r",  "r", "r", "r", "s",  "s",  "s", "s", "s",  "s",   // U+0150
    "s", "s", "t",  "t",  "t", "t", "t",  "t", "u", "u", "u",  "u",  "u", "u", "u",  "u",   // U+0160
    "u", "u", "u",  "u",  "w", "w", "y",  "y", "y", "z", "z",  "z",  "z", "z", "z",  "s",   // U+0170
};
constexpr char32_t LATIN_FIRST = 0xC0;

bool continuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The bytes of the UTF-8 sequence at text[i]: 1 for ASCII and for a byte
// that starts no well-formed sequence, else the lead byte's length when
// enough continuation bytes follow.
std::size_t sequence_length(std::string_view text, std::size_t i)
{
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    for (std::size_t k = 1; k < length; ++k) {
        if (i + k >= text.size() || !continuation(text[i + k]))
            return 1;
    }
    return length;
}

// The letters of a two-byte letter from the table at text[i]; empty for
// anything else.
std::string_view latin_letters(std::string_view text, std::size_t i)
{
    if (sequence_length(text, i) != 2)
        return {};
    const auto code = static_cast<char32_t>(((static_cast<unsigned char>(text[i]) & 0x1F) << 6) |
                                            (static_cast<unsigned char>(text[i + 1]) & 0x3F));
    if (code < LATIN_FIRST || code - LATIN_FIRST >= std::size(LATIN_LETTERS))
        return {};
    return LATIN_LETTERS[code - LATIN_FIRST];
}

}  // namespace

std::string topic_id(std::string_view text)
{
    std::string id;
    for (const char c : text.substr(0, TOPIC_ID_MAX))
        id += ascii_alnum(c) || c == '_' || c == '-' ? c : '_';
    return id.empty() ? std::string("_") : id;
}

std::string entity_slug(std::string_view text)
{
    std::string slug;
    bool gap = false;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = sequence_length(text, i);
        const std::string_view letters =
            length == 1 && ascii_alnum(text[i]) ? text.substr(i, 1) : latin_letters(text, i);
        i += length;
        if (letters.empty()) {
            gap = !slug.empty();
            continue;
        }
        // A letter spelt with two is kept whole or not at all.
        if (slug.size() + (gap ? 1 : 0) + letters.size() > TOPIC_ID_MAX)
            break;
        if (gap)
            slug += '_';
        gap = false;
        for (const char c : letters)
            slug += ascii_lower(c);
    }
    return slug;
}

}  // namespace kelvara
