#pragma once
// Reading a file a setting names (kelvara.toml, the MQTT password, a PEM
// file) without ever waiting on it: a FIFO, a terminal or a device could
// block an open or a read for ever, and /dev/zero or a huge file would grow
// the program without end. Only a regular file of a bounded size is read; a
// symbolic link is followed and counts as its target.

#include <cstddef>
#include <string>

#include <sys/types.h>

namespace kelvara {

inline constexpr std::size_t MIB = 1024 * 1024;

struct SettingsFile {
    bool read = false;     // text holds the whole file
    bool missing = false;  // no such file (or a link to none)
    // Why it was not read, in words to follow the path: "is a directory",
    // "is not a regular file", "is larger than 1 MiB", "cannot be read: ...".
    std::string problem;
    std::string text;
    mode_t mode = 0;  // the file's type and permissions, once opened
};

// Opens path without blocking (O_NONBLOCK, O_NOCTTY), refuses anything but a
// regular file of at most max_bytes, and reads it whole.
SettingsFile read_settings_file(const std::string& path, std::size_t max_bytes);

// "1 MiB", "4096 bytes": a size limit as the messages say it.
std::string size_in_words(std::size_t bytes);

}  // namespace kelvara
