#pragma once
// The set and get commands waiting for the bridge's worker, bounded by the
// number of elements whatever the broker delivers: per element at most one
// set (a later one replaces its payload: the last wins) and one get (later
// ones merge into it). Sets go first, since a user waits for their result;
// each kind keeps the order in which its elements first asked.
//
// A set that must wait for its element's write interval is held here too,
// one per element (a later held set replaces it: the last wins), until
// TakeHeld finds it due. Held sets are not in Size(): they wait for a time,
// not for the worker.
//
// Plain data; the bridge guards it with its own lock.
//
//   CommandQueue queue(config.elements.size());
//   queue.AddGet(3);
//   queue.AddSet(1, "45");
//   CommandQueue::Command next;
//   queue.Take(next);   // the set of element 1, then the get of element 3
#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <vector>

class CommandQueue {
public:
    using Clock = std::chrono::steady_clock;

    struct Command {
        enum Kind { set, get } kind = get;
        size_t element = 0;
        std::string payload;  // of a set
    };

    explicit CommandQueue(size_t elements);

    void AddSet(size_t element, std::string payload);
    void AddGet(size_t element);
    // The payload of the element's set that waits for the worker; false
    // when none waits.
    bool PendingSet(size_t element, std::string& payload) const;
    // The next command; false when none waits.
    bool Take(Command& command);

    bool Empty() const { return setOrder.empty() && getOrder.empty(); }
    size_t Size() const { return setOrder.size() + getOrder.size(); }

    // Holds the element's set until due, in place of one held before.
    void Hold(size_t element, std::string payload, Clock::time_point due);
    // The payload of the element's held set; false when none is held.
    bool HeldSet(size_t element, std::string& payload) const;
    // Forgets the element's held set (a later set overtook it).
    void DropHeld(size_t element);
    // The held set due first, when it is due at now; false otherwise.
    bool TakeHeld(Command& command, Clock::time_point now);
    // When the first held set is due; false when none is held.
    bool NextHeld(Clock::time_point& due) const;

private:
    struct Held {
        bool held = false;
        Clock::time_point due{};
        std::string payload;
    };
    std::vector<Held> held;
    size_t heldCount = 0;
    std::vector<bool> setPending;
    std::vector<std::string> setPayload;
    std::vector<bool> getPending;
    std::deque<size_t> setOrder;
    std::deque<size_t> getOrder;
};
