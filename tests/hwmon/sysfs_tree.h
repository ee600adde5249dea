#pragma once
// A sysfs tree of driver instances made in a temporary folder, for the tests
// of the hwmon reader.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <stdlib.h>

#include "hwmon/hwmon_read.h"

namespace kelvara::test {

// A sysfs root of its own in the test's private TMPDIR, removed afterwards.
class SysfsTree {
public:
    SysfsTree()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/sysfs-XXXXXX";
        const char* made = ::mkdtemp(pattern.data());
        if (made == nullptr)
            throw std::runtime_error("cannot make a folder " + pattern);
        root_ = made;
    }
    ~SysfsTree() { std::filesystem::remove_all(root_); }
    SysfsTree(const SysfsTree&) = delete;
    SysfsTree& operator=(const SysfsTree&) = delete;

    const std::string& root() const { return root_; }
    HwmonSource source(int adapter = 1) const { return HwmonSource{adapter, root_}; }

    // Writes text into relative (below the root), making its folders.
    void put(const std::string& relative, const std::string& text) const
    {
        const std::filesystem::path path = std::filesystem::path(root_) / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }

private:
    std::string root_;
};

}  // namespace kelvara::test
