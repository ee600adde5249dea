#pragma once
// A variable of an environment passed in (NAME=value entries up to a null
// pointer, as environ), so that a program's logic reads the environment its
// main hands it rather than the process's own.

#include <string_view>

namespace kelvara {

// The value of the first entry named name, as getenv finds it; null when the
// environment (which may itself be null) has none.
const char* environment_value(const char* const* environment, std::string_view name);

}  // namespace kelvara
