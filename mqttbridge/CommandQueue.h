#pragma once
// The set and get commands waiting for the bridge's worker, bounded by the
// number of elements whatever the broker delivers: per element at most one
// set (a later one replaces its payload: the last wins) and one get (later
// ones merge into it). Sets go first, since a user waits for their result;
// each kind keeps the order in which its elements first asked.
//
// Plain data; the bridge guards it with its own lock.
//
//   CommandQueue queue(config.elements.size());
//   queue.AddGet(3);
//   queue.AddSet(1, "45");
//   CommandQueue::Command next;
//   queue.Take(next);   // the set of element 1, then the get of element 3
#include <cstddef>
#include <deque>
#include <string>
#include <vector>

class CommandQueue {
public:
    struct Command {
        enum Kind { set, get } kind = get;
        size_t element = 0;
        std::string payload;  // of a set
    };

    explicit CommandQueue(size_t elements);

    void AddSet(size_t element, std::string payload);
    void AddGet(size_t element);
    // The next command; false when none waits.
    bool Take(Command& command);

    bool Empty() const { return setOrder.empty() && getOrder.empty(); }
    size_t Size() const { return setOrder.size() + getOrder.size(); }

private:
    std::vector<bool> setPending;
    std::vector<std::string> setPayload;
    std::vector<bool> getPending;
    std::deque<size_t> setOrder;
    std::deque<size_t> getOrder;
};
