#include "platform/SerialDevice.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "platform/SystemError.h"

namespace {

// A failed call as its Status: the system's line for the error number.
Status SystemFailure(int err)
{
    const bool missing = err == ENOENT || err == ENODEV || err == ENXIO;
    return Status::Failure(missing ? StatusCode::noDevice : StatusCode::ioError, SystemErrorLine(err), err);
}

bool SpeedCode(int baudRate, speed_t& code)
{
    static const struct {
        int rate;
        speed_t code;
    } speeds[] = {
        {50, B50},         {75, B75},         {110, B110},         {134, B134},       {150, B150},
        {200, B200},       {300, B300},       {600, B600},         {1200, B1200},     {1800, B1800},
        {2400, B2400},     {4800, B4800},     {9600, B9600},       {19200, B19200},   {38400, B38400},
        {57600, B57600},   {115200, B115200}, {230400, B230400},   {460800, B460800}, {500000, B500000},
        {576000, B576000}, {921600, B921600}, {1000000, B1000000},
    };
    for (const auto& s : speeds) {
        if (s.rate == baudRate) {
            code = s.code;
            return true;
        }
    }
    return false;
}

// Errors of a modem-control or counter request that only say the device has
// no such thing.
bool NotSupported(int err)
{
    return err == ENOTTY || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP;
}

tcflag_t ByteSizeFlag(int byteSize)
{
    switch (byteSize) {
        case 5:
            return CS5;
        case 6:
            return CS6;
        case 7:
            return CS7;
        default:
            return CS8;
    }
}

tcflag_t ParityFlags(int parity)
{
    switch (parity) {
        case 1:
            return PARENB | PARODD;
        case 2:
            return PARENB;
        case 3:
            return PARENB | PARODD | CMSPAR;
        case 4:
            return PARENB | CMSPAR;
        default:
            return 0;
    }
}

// Data bits, parity and stop bits; the receiver on, no hardware flow
// control, and the modem's status lines ignored.
void SetFraming(termios& t, const SerialLineSettings& settings)
{
    t.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS);
    t.c_cflag |= CREAD | CLOCAL;
    t.c_cflag |= ByteSizeFlag(settings.byteSize);
    t.c_cflag |= ParityFlags(settings.parity);
    if (settings.stopBits != 0) {
        t.c_cflag |= CSTOPB;
    }
}

// Bytes damaged by parity or framing errors and breaks are dropped by the
// line discipline; the error counters tell the reader that input was lost.
// Reads return at once with what is there.
void SetInputChecks(termios& t, const SerialLineSettings& settings)
{
    t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | PARMRK);
    t.c_iflag |= IGNBRK | IGNPAR;
    if (settings.parity != 0) {
        t.c_iflag |= INPCK;
    }
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
}

}  // namespace

bool IsCharacterDevice(const char* path)
{
    struct stat status;
    return path != nullptr && ::stat(path, &status) == 0 && S_ISCHR(status.st_mode);
}

SerialDevice::~SerialDevice()
{
    Close();
}

Status SerialDevice::Open(const char* path)
{
    Close();
    int handle = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (handle == -1) {
        return SystemFailure(errno);
    }
    termios current;
    if (tcgetattr(handle, &current) != 0) {
        int err = errno;
        ::close(handle);
        return SystemFailure(err);
    }
    // Other programs' opens are refused while the port is ours (root is
    // exempt; devices that do not know the request stay shared).
    ioctl(handle, TIOCEXCL);
    tcflush(handle, TCIFLUSH);
    fd = handle;

    // The first counter reading is the base that later readings are compared with.
    countsErrors = ReadCounts(lastCounts) == 0;
    return Status::Ok();
}

int SerialDevice::Close()
{
    if (fd == -1) {
        return 0;
    }
    int handle = fd;
    fd = -1;
    countsErrors = false;
    return ::close(handle) == 0 ? 0 : errno;
}

Status SerialDevice::ApplyLine(const SerialLineSettings& settings)
{
    if (fd == -1) {
        return SystemFailure(EBADF);
    }
    speed_t speed;
    if (!SpeedCode(settings.baudRate, speed)) {
        return Status::Failure(StatusCode::invalid, SystemErrorLine(EINVAL), EINVAL);
    }
    termios t;
    if (tcgetattr(fd, &t) != 0) {
        return SystemFailure(errno);
    }
    cfmakeraw(&t);
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    SetFraming(t, settings);
    SetInputChecks(t, settings);

    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        return SystemFailure(errno);
    }
    return Status::Ok();
}

Status SerialDevice::SetModemLines(bool dtr, bool rts)
{
    if (fd == -1) {
        return SystemFailure(EBADF);
    }
    int raise = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
    int drop = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
    if (raise != 0 && ioctl(fd, TIOCMBIS, &raise) != 0 && !NotSupported(errno)) {
        return SystemFailure(errno);
    }
    if (drop != 0 && ioctl(fd, TIOCMBIC, &drop) != 0 && !NotSupported(errno)) {
        return SystemFailure(errno);
    }
    return Status::Ok();
}

int SerialDevice::ReadCounts(ErrorCounts& counts)
{
    serial_icounter_struct icount{};
    if (ioctl(fd, TIOCGICOUNT, &icount) != 0) {
        return errno;
    }
    counts.frame = icount.frame;
    counts.overrun = icount.overrun;
    counts.parity = icount.parity;
    counts.brk = icount.brk;
    counts.bufOverrun = icount.buf_overrun;
    return 0;
}

int SerialDevice::FetchLineErrors(unsigned& bits)
{
    bits = 0;
    if (fd == -1) {
        return EBADF;
    }
    if (!countsErrors) {
        return 0;
    }
    ErrorCounts now;
    int err = ReadCounts(now);
    if (err != 0) {
        return err;
    }
    if (now.bufOverrun != lastCounts.bufOverrun)
        bits |= le_rxover;
    if (now.overrun != lastCounts.overrun)
        bits |= le_overrun;
    if (now.parity != lastCounts.parity)
        bits |= le_parity;
    if (now.frame != lastCounts.frame)
        bits |= le_frame;
    if (now.brk != lastCounts.brk)
        bits |= le_break;
    lastCounts = now;
    return 0;
}

WaitResult SerialDevice::WaitForInput(const WakeEvent* wake, int timeoutMs) const
{
    if (fd == -1) {
        return WaitResult::hangUp;
    }
    return WaitForDescriptor(fd, POLLIN, wake, timeoutMs);
}

int SerialDevice::ReadAvailable(uint8_t* buffer, int size, int& count)
{
    count = 0;
    if (fd == -1) {
        return EBADF;
    }
    if (size <= 0) {
        return 0;
    }
    // Raw mode with VMIN and VTIME 0 on a non-blocking descriptor: the read
    // takes what is there and never waits.
    ssize_t n;
    do {
        n = ::read(fd, buffer, static_cast<size_t>(size));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        return errno == EAGAIN ? 0 : errno;
    }
    count = static_cast<int>(n);
    return 0;
}

int SerialDevice::Write(const uint8_t* data, int count, int timeoutMs, int& written)
{
    written = 0;
    if (fd == -1) {
        return EBADF;
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (written < count) {
        ssize_t n = ::write(fd, data + written, static_cast<size_t>(count - written));
        if (n > 0) {
            written += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return errno;
        }
        // The output queue is full: wait until it takes more or the time is up.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return ETIMEDOUT;
        }
        pollfd p{fd, POLLOUT, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno != EINTR) {
            return errno;
        }
        if (ready > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (p.revents & POLLOUT) == 0) {
            return EIO;
        }
    }
    return 0;
}
