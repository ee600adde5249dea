#pragma once
// Small helpers shared by the tests: environment variables set for one scope,
// and the folders the build tells the tests about.

#include <optional>
#include <string>
#include <vector>

namespace kelvara::test {

// Sets (or, with nullopt, unsets) an environment variable and restores it on exit.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// An environment to hand a program's logic, as a main hands it environ:
// "NAME=value" entries, then a null pointer.
class Environment {
public:
    explicit Environment(std::vector<std::string> entries);
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

    const char* const* get() const { return pointers_.data(); }

private:
    std::vector<std::string> entries_;
    std::vector<const char*> pointers_;
};

// build/bin, where the programs are, from KELVARA_BIN.
std::string bin_dir();
// The program name of the build: bin_dir()/name.
std::string program(const std::string& name);
// The source tree, from KELVARA_SOURCE.
std::string source_dir();
// The build tree, from KELVARA_BUILD.
std::string build_dir();
// This process's private temporary folder (also $TMPDIR).
std::string temp_dir();
// The whole content of a file; empty when it cannot be read.
std::string read_whole_file(const std::string& path);

}  // namespace kelvara::test
