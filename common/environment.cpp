/*
 * Scans NAME=value entries in order and returns a pointer into the first matching entry, just past
 * its '='.
 */
#include "common/environment.h"

namespace kelvara {

const char* environment_value(const char* const* environment, std::string_view name)
{
    for (const char* const* entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // The '=' check keeps a name from matching a longer one that starts with it.
        if (text.size() > name.size() && text.substr(0, name.size()) == name && text[name.size()] == '=')
            return *entry + name.size() + 1;
    }
    return nullptr;
}

}  // namespace kelvara
