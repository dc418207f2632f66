#include "PtyPair.h"
#include "WaitUntil.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {
using Clock = std::chrono::steady_clock;

}  // namespace

PtyPair::PtyPair()
{
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master == -1) {
        return;
    }
    if (grantpt(master) != 0 || unlockpt(master) != 0) {
        close(master);
        master = -1;
        return;
    }
    char name[128];
    if (ptsname_r(master, name, sizeof name) != 0) {
        close(master);
        master = -1;
        return;
    }
    slavePath = name;
    keeper = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
}

PtyPair::~PtyPair()
{
    if (keeper != -1) {
        close(keeper);
    }
    if (master != -1) {
        close(master);
    }
}

bool PtyPair::Write(const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (size > 0) {
        ssize_t n = ::write(master, p, size);
        if (n > 0) {
            p += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        }
        if (MsLeft(deadline) == 0) {
            return false;
        }
        pollfd pfd{master, POLLOUT, 0};
        poll(&pfd, 1, 10);
    }
    return true;
}

bool PtyPair::ReadSome(std::string& out, int waitMs)
{
    pollfd pfd{master, POLLIN, 0};
    if (poll(&pfd, 1, waitMs) <= 0 || (pfd.revents & POLLIN) == 0) {
        if (pfd.revents & (POLLHUP | POLLERR)) {
            // No slave open at the moment: wait like a quiet line would.
            usleep(static_cast<useconds_t>(waitMs > 5 ? 5000 : waitMs * 1000));
        }
        return false;
    }
    char buffer[512];
    ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) {
        return false;
    }
    out.append(buffer, static_cast<size_t>(n));
    return true;
}

std::string PtyPair::ReadCount(size_t count, int timeoutMs)
{
    std::string out;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < count) {
        int left = MsLeft(deadline);
        if (left == 0) {
            break;
        }
        ReadSome(out, left);
    }
    return out;
}

std::string PtyPair::ReadUntil(const std::string& text, int timeoutMs)
{
    std::string out;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.find(text) == std::string::npos) {
        int left = MsLeft(deadline);
        if (left == 0) {
            break;
        }
        ReadSome(out, left);
    }
    return out;
}

std::string PtyPair::ReadFor(int ms)
{
    std::string out;
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (int left = MsLeft(deadline); left > 0; left = MsLeft(deadline)) {
        ReadSome(out, left);
    }
    return out;
}

std::string PtyPair::ReadBurst(int timeoutMs, int quietMs)
{
    std::string out;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.empty()) {
        int left = MsLeft(deadline);
        if (left == 0) {
            return out;
        }
        ReadSome(out, left);
    }
    while (ReadSome(out, quietMs)) {
    }
    return out;
}

bool PtyPair::SetSlaveCooked()
{
    termios t;
    if (keeper == -1 || tcgetattr(keeper, &t) != 0) {
        return false;
    }
    t.c_iflag |= ICRNL | IXON;
    t.c_oflag |= OPOST | ONLCR;
    t.c_lflag |= ICANON | ECHO | ECHOE | ISIG | IEXTEN;
    t.c_cc[VMIN] = 1;
    cfsetispeed(&t, B38400);
    cfsetospeed(&t, B38400);
    return tcsetattr(keeper, TCSANOW, &t) == 0;
}

int PtyPair::SlaveWaiting() const
{
    int waiting = 0;
    if (keeper == -1 || ioctl(keeper, FIONREAD, &waiting) != 0) {
        return -1;
    }
    return waiting;
}

bool PtyPair::WaitForSlaveWaiting(int count, int timeoutMs)
{
    return WaitUntil([&] { return SlaveWaiting() == count; }, timeoutMs);
}

bool PtyPair::SlaveSettings(termios& settings) const
{
    return keeper != -1 && tcgetattr(keeper, &settings) == 0;
}

bool PtyPair::WaitForSlaveSpeed(speed_t speed, int timeoutMs)
{
    return WaitUntil(
        [&] {
            termios t{};
            return SlaveSettings(t) && cfgetospeed(&t) == speed;
        },
        timeoutMs);
}
