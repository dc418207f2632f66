#pragma once
// A set of descriptors to wait on together, each with the events wanted
// (waitReadable, waitWritable from WakeEvent.h): for the threads that serve
// many connections at once. Fill it, Wait, then ask each place what it
// reported. A descriptor of -1 holds its place and is never ready.
//
//   PollSet set;
//   const size_t wakePlace = set.Add(wake.Descriptor(), waitReadable);
//   const size_t clientPlace = set.Add(client.Handle(), waitReadable | waitWritable);
//   if (set.Wait(timeoutMs) > 0 && set.Readable(clientPlace)) ...
#include <cstddef>
#include <vector>

class PollSet {
public:
    void Clear() { entries.clear(); }
    // Appends fd with the events; returns its place.
    size_t Add(int fd, short events);
    size_t Size() const { return entries.size(); }

    // Blocks until a descriptor reports an event, or timeoutMs passes
    // (negative: no limit; 0: only looks). Returns how many places reported
    // something; 0 when the time ran out or a signal interrupted the wait
    // (the caller looks at its work and waits again).
    int Wait(int timeoutMs);

    // What the last Wait reported for the place. Readable includes a
    // hang-up or an error: the read that follows tells them apart.
    bool Readable(size_t place) const;
    bool Writable(size_t place) const;
    // A hang-up, an error or an invalid descriptor.
    bool Failed(size_t place) const;
    bool Reported(size_t place) const { return place < entries.size() && entries[place].reported != 0; }

private:
    // The layout of the system's entry, so that the set is handed over as it is.
    struct Entry {
        int fd;
        short events;
        short reported;
    };
    std::vector<Entry> entries;
};
