/*
 * Wraps an open i2c-dev descriptor as an I2CKernel. open keeps the descriptor only after it has
 * taken an exclusive non-blocking lock and the adapter has answered I2C_FUNCS. Each override then
 * issues one ioctl on it and reports 0 or an errno.
 */
#include "sensorbus/i2c_dev.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace kelvara {

namespace {

int ioctl_errno(int result)
{
    // A failed ioctl that left errno at 0 still reports failure, as EIO.
    return result == 0 ? 0 : (errno != 0 ? errno : EIO);
}

}  // namespace

DevI2CKernel::~DevI2CKernel()
{
    close();
}

int DevI2CKernel::open(const char* device)
{
    // Closing first releases any descriptor and lock held from an earlier open.
    close();
    const int fd = ::open(device, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // EWOULDBLOCK means another process holds the lock, reported as EBUSY.
        const int error = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        return error;
    }
    unsigned long funcs = 0;
    if (::ioctl(fd, I2C_FUNCS, &funcs) != 0) {
        ::close(fd);
        return ENOTTY;
    }
    fd_ = fd;
    return 0;
}

void DevI2CKernel::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

int DevI2CKernel::functions(unsigned long& funcs)
{
    return ioctl_errno(::ioctl(fd_, I2C_FUNCS, &funcs));
}

int DevI2CKernel::set_slave(int address7)
{
    return ioctl_errno(::ioctl(fd_, I2C_SLAVE, static_cast<unsigned long>(address7)));
}

int DevI2CKernel::transfer(i2c_msg* messages, unsigned count)
{
    i2c_rdwr_ioctl_data request{messages, count};
    // I2C_RDWR returns the number of messages on success, so any non-negative result becomes 0.
    return ioctl_errno(::ioctl(fd_, I2C_RDWR, &request) < 0 ? -1 : 0);
}

int DevI2CKernel::smbus(std::uint8_t read_write, std::uint8_t command, std::uint32_t size, i2c_smbus_data* data)
{
    i2c_smbus_ioctl_data request{read_write, command, size, data};
    return ioctl_errno(::ioctl(fd_, I2C_SMBUS, &request));
}

}  // namespace kelvara
