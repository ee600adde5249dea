#pragma once
// Another process holding a port's device, as kvserver or kvpage would during
// a sweep: a child opens the device and keeps it until released.

#include <string>

#include <sys/types.h>

namespace kelvara::test {

class PortHolder {
public:
    // Forks a child that opens device and holds it; returns once the child
    // has tried.
    explicit PortHolder(const std::string& device);
    // Releases the port and reaps the child.
    ~PortHolder();
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

    // The child has the port open.
    bool holding() const { return holding_; }
    // Lets the child close the port and end; waits for it.
    void release();

private:
    pid_t child_ = -1;
    int release_fd_ = -1;
    bool holding_ = false;
};

}  // namespace kelvara::test
