#include "common/settings_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvara {

namespace {

// Closes the descriptor on every way out.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

SettingsFile refused(std::string problem, mode_t mode = 0)
{
    SettingsFile file;
    file.problem = std::move(problem);
    file.mode = mode;
    return file;
}

}  // namespace

std::string size_in_words(std::size_t bytes)
{
    if (bytes >= MIB && bytes % MIB == 0)
        return std::to_string(bytes / MIB) + " MiB";
    return std::to_string(bytes) + " bytes";
}

SettingsFile read_settings_file(const std::string& path, std::size_t max_bytes)
{
    // O_NONBLOCK: opening a FIFO for reading waits for a writer otherwise.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        SettingsFile file = refused(std::string("cannot be read: ") + std::strerror(errno));
        file.missing = errno == ENOENT;
        return file;
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        return refused(std::string("cannot be read: ") + std::strerror(errno));
    if (S_ISDIR(status.st_mode))
        return refused("is a directory", status.st_mode);
    if (!S_ISREG(status.st_mode))
        return refused("is not a regular file", status.st_mode);
    const std::string too_large = "is larger than " + size_in_words(max_bytes);
    if (status.st_size < 0 || static_cast<std::size_t>(status.st_size) > max_bytes)
        return refused(too_large, status.st_mode);

    // The size can change under us (a file being written, /proc): read at
    // most one byte past the bound, never more. The buffer starts at the
    // size fstat gave and grows only as bytes come: a bound of 1 MiB filled
    // in advance would cost every start-up a megabyte of fresh pages.
    SettingsFile file;
    file.mode = status.st_mode;
    const std::size_t limit = max_bytes + 1;
    file.text.resize(std::min(limit, std::max<std::size_t>(static_cast<std::size_t>(status.st_size) + 1, 4096)));
    std::size_t have = 0;
    while (have < limit) {
        if (have == file.text.size())
            file.text.resize(std::min(limit, 2 * file.text.size()));
        const ssize_t got = ::read(fd.get(), file.text.data() + have, file.text.size() - have);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            file.text.clear();
            file.problem = std::string("cannot be read: ") + std::strerror(errno);
            return file;
        }
        if (got == 0)
            break;
        have += static_cast<std::size_t>(got);
    }
    if (have > max_bytes) {
        file.text.clear();
        file.problem = too_large;
        return file;
    }
    file.text.resize(have);
    file.read = true;
    return file;
}

}  // namespace kelvara
