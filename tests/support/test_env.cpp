/*
 * ScopedEnv saves the variable's earlier value, if any, then sets or unsets it, and on destruction
 * restores that value or unsets it again. Environment keeps its strings and a pointer to each
 * one's characters, then a null. The entries never change afterwards, so those pointers stay
 * valid. The folder helpers read variables and fall back when one is unset or empty.
 */
#include "tests/support/test_env.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

namespace kelvara::test {

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name))
{
    if (const char* old = std::getenv(name_.c_str()))
        old_ = old;
    if (value)
        ::setenv(name_.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv()
{
    if (old_)
        ::setenv(name_.c_str(), old_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

Environment::Environment(std::vector<std::string> entries) : entries_(std::move(entries))
{
    for (const std::string& entry : entries_)
        pointers_.push_back(entry.c_str());
    pointers_.push_back(nullptr);
}

static std::string env_or(const char* name, const char* fallback)
{
    const char* v = std::getenv(name);
    // An empty value counts as unset: KELVARA_BIN="" gives "build/bin".
    return v && *v ? v : fallback;
}

std::string bin_dir()
{
    return env_or("KELVARA_BIN", "build/bin");
}
std::string program(const std::string& name)
{
    return bin_dir() + "/" + name;
}
std::string source_dir()
{
    return env_or("KELVARA_SOURCE", ".");
}
std::string build_dir()
{
    return env_or("KELVARA_BUILD", "build");
}
std::string temp_dir()
{
    return env_or("TMPDIR", "/tmp");
}

std::string read_whole_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace kelvara::test
