#include "tests/support/silent_name_server.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/test_env.h"

namespace kelvara::test {

namespace {

std::string failure(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

bool write_file(const std::string& path, const std::string& text)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    // flush returns the stream, whose state tells whether opening and writing both succeeded.
    return static_cast<bool>(file.flush());
}

// Root of a new user namespace, as the user this process was.
std::string map_user(uid_t uid, gid_t gid)
{
    // setgroups must be denied before an unprivileged process may write gid_map; each map puts
    // inner id 0 onto the one outer id, e.g. "0 1000 1".
    if (!write_file("/proc/self/setgroups", "deny") ||
        !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n") ||
        !write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n"))
        return "cannot map the user into the new user namespace";
    return "";
}

std::string bring_up_loopback()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return failure("socket");
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    std::string problem;
    if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0)
        problem = failure("SIOCGIFFLAGS lo");
    // The flags are read and written back with IFF_UP added, so lo's other flags stay; a new
    // network namespace starts with lo down.
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (problem.empty() && ::ioctl(fd, SIOCSIFFLAGS, &request) != 0)
        problem = failure("SIOCSIFFLAGS lo");
    ::close(fd);
    return problem;
}

// The test's file in place of the system's, seen by this namespace only.
std::string bind_over(const std::string& system_path, const std::string& text)
{
    // The copy takes the system file's last component: "/etc/hosts" becomes temp_dir() + "/hosts".
    const std::string own = temp_dir() + system_path.substr(system_path.rfind('/'));
    if (!write_file(own, text))
        return "cannot write " + own;
    if (::mount(own.c_str(), system_path.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return failure(("bind mount over " + system_path).c_str());
    return "";
}

}  // namespace

SilentNameServer::SilentNameServer()
{
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    // Root may make mount and network namespaces directly; other users need a user namespace in
    // the same call to hold those rights.
    const int flags = CLONE_NEWNS | CLONE_NEWNET | (uid == 0 ? 0 : CLONE_NEWUSER);
    if (::unshare(flags) != 0) {
        problem_ = failure("unshare (mount and network namespaces; a user namespace when not root)");
        return;
    }
    if (uid != 0)
        problem_ = map_user(uid, gid);
    // Nothing mounted here may reach the machine's own mount table.
    if (problem_.empty() && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        problem_ = failure("making the mounts private");
    if (problem_.empty())
        problem_ = bring_up_loopback();
    if (!problem_.empty())
        return;

    socket_fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 53 is privileged; root of the new namespace may bind it.
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (socket_fd_ < 0 || ::bind(socket_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        problem_ = failure("binding 127.0.0.1:53");
        return;
    }
    for (const auto& [path, text] : {std::pair<const char*, const char*>{"/etc/resolv.conf", "nameserver 127.0.0.1\n"},
                                     {"/etc/hosts", "127.0.0.1 localhost\n"},
                                     {"/etc/nsswitch.conf", "passwd: files\ngroup: files\nhosts: files dns\n"}}) {
        problem_ = bind_over(path, text);
        if (!problem_.empty())
            return;
    }
}

SilentNameServer::~SilentNameServer()
{
    if (socket_fd_ >= 0)
        ::close(socket_fd_);
}

int SilentNameServer::queries()
{
    char query[512];
    // MSG_DONTWAIT makes recv fail once the queue is empty, ending the loop; a longer datagram is
    // cut to 512 bytes but still counted once.
    while (socket_fd_ >= 0 && ::recv(socket_fd_, query, sizeof query, MSG_DONTWAIT) >= 0)
        ++queries_;
    return queries_;
}

}  // namespace kelvara::test
