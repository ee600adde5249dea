#pragma once
// The part of a topic or an id that comes from a setting: only letters,
// digits, '_' and '-', so that no name a user writes can add a topic level
// ('/'), a wildcard ('+', '#') or a character Home Assistant refuses in an id.

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvara {

// Longer ids are cut: topics stay short and every id has a known bound.
inline constexpr std::size_t TOPIC_ID_MAX = 64;

// text with every byte outside [A-Za-z0-9_-] replaced by '_' (a non-ASCII
// letter gives one '_' per byte), cut to TOPIC_ID_MAX bytes; "_" for an
// empty text.
std::string topic_id(std::string_view text);

// text as a Home Assistant entity id part, by Home Assistant's own slug
// rules: Latin letters with diacritics (UTF-8, U+00C0 to U+017F) spelt in
// ASCII ("K\u00fcche" kuche, "Stra\u00dfe" strasse), then lower-case letters and
// digits, each run of anything else one '_', none at either end; empty when
// text holds no letter or digit. Cut to TOPIC_ID_MAX bytes.
std::string entity_slug(std::string_view text);

}  // namespace kelvara
