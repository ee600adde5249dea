/*
 * A forked child opens the device as a SerialLinePort, sends one byte on a ready pipe to say
 * whether that worked, then blocks reading a release pipe. The parent keeps only the release
 * pipe's write end. Closing it gives the child end-of-file, so the child drops the port and exits,
 * and release reaps it.
 */
#include "tests/support/port_holder.h"

#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "sensorbus/serial_line_port.h"

namespace kelvara::test {

PortHolder::PortHolder(const std::string& device)
{
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0)
        return;
    if (::pipe(release) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return;
    }
    child_ = ::fork();
    if (child_ == 0) {
        // Holds the port until the parent closes its end of the pipe (or exits).
        ::close(ready[0]);
        ::close(release[1]);
        SerialLinePort holder(LineDevice{device.c_str()});
        char byte = holder.is_open() ? 'y' : 'n';
        if (::write(ready[1], &byte, 1) != 1)
            ::_exit(3);
        (void)!::read(release[0], &byte, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    if (child_ < 0) {
        ::close(ready[0]);
        ::close(release[1]);
        return;
    }
    release_fd_ = release[1];
    char byte = 0;
    // Holding needs exactly the byte 'y'; a child that died before writing gives end-of-file, so
    // holding stays false.
    holding_ = ::read(ready[0], &byte, 1) == 1 && byte == 'y';
    ::close(ready[0]);
}

PortHolder::~PortHolder()
{
    release();
}

void PortHolder::release()
{
    if (release_fd_ >= 0)
        ::close(release_fd_);
    release_fd_ = -1;
    if (child_ > 0) {
        int status = 0;
        ::waitpid(child_, &status, 0);
    }
    child_ = -1;
    holding_ = false;
}

}  // namespace kelvara::test
