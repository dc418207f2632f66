#include "platform/WakeEvent.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/Deadline.h"

static_assert(waitReadable == POLLIN && waitWritable == POLLOUT, "poll() event numbers");

WakeEvent::WakeEvent() : fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{}

WakeEvent::~WakeEvent()
{
    if (fd != -1)
        ::close(fd);
}

void WakeEvent::Signal()
{
    if (fd == -1)
        return;
    uint64_t one = 1;
    // A full counter (never in practice) still leaves the event readable.
    ssize_t written;
    do {
        written = ::write(fd, &one, sizeof one);
    } while (written < 0 && errno == EINTR);
}

bool WakeEvent::Clear()
{
    if (fd == -1)
        return false;
    uint64_t count = 0;
    ssize_t got;
    do {
        got = ::read(fd, &count, sizeof count);
    } while (got < 0 && errno == EINTR);
    return got == static_cast<ssize_t>(sizeof count) && count != 0;
}

WaitResult WaitForDescriptor(int fd, short events, const WakeEvent* wake, int timeoutMs)
{
    Deadline deadline = timeoutMs < 0 ? Deadline::Never() : Deadline::In(timeoutMs);
    pollfd set[2];
    nfds_t count = 0;
    int own = -1;
    int woke = -1;
    if (fd != -1) {
        set[count] = pollfd{fd, events, 0};
        own = static_cast<int>(count++);
    }
    if (wake != nullptr && wake->IsValid()) {
        set[count] = pollfd{wake->Descriptor(), POLLIN, 0};
        woke = static_cast<int>(count++);
    }
    for (;;) {
        int ready = ::poll(count == 0 ? nullptr : set, count, deadline.RemainingMs());
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return WaitResult::hangUp;
        }
        if (ready == 0)
            return WaitResult::timedOut;
        if (own != -1) {
            short r = set[own].revents;
            if ((r & events) != 0)
                return WaitResult::ready;
            if ((r & (POLLERR | POLLHUP | POLLNVAL)) != 0)
                return WaitResult::hangUp;
        }
        if (woke != -1 && (set[woke].revents & POLLIN) != 0)
            return WaitResult::woken;
    }
}
