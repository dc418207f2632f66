#include "platform/PollSet.h"

#include <poll.h>

#include <cstddef>

static_assert(sizeof(pollfd) == 8 && offsetof(pollfd, fd) == 0 && offsetof(pollfd, events) == 4 &&
                  offsetof(pollfd, revents) == 6,
              "PollSet hands its entries to poll() as they are");

size_t PollSet::Add(int fd, short events)
{
    entries.push_back({fd, events, 0});
    return entries.size() - 1;
}

int PollSet::Wait(int timeoutMs)
{
    for (Entry& entry : entries)
        entry.reported = 0;
    static_assert(sizeof(Entry) == sizeof(pollfd), "PollSet's entry is the system's");
    const int ready = ::poll(reinterpret_cast<pollfd*>(entries.data()), static_cast<nfds_t>(entries.size()), timeoutMs);
    if (ready < 0) {
        for (Entry& entry : entries)
            entry.reported = 0;
        return 0;
    }
    return ready;
}

bool PollSet::Readable(size_t place) const
{
    return place < entries.size() && (entries[place].reported & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool PollSet::Writable(size_t place) const
{
    return place < entries.size() && (entries[place].reported & POLLOUT) != 0;
}

bool PollSet::Failed(size_t place) const
{
    return place < entries.size() && (entries[place].reported & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}
