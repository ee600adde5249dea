#include "mqtt/topic_id.h"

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
    for (const char c : text) {
        if (!ascii_alnum(c)) {
            gap = !slug.empty();
            continue;
        }
        if (slug.size() + (gap ? 2 : 1) > TOPIC_ID_MAX)
            break;
        if (gap)
            slug += '_';
        gap = false;
        slug += ascii_lower(c);
    }
    return slug;
}

}  // namespace kelvara
