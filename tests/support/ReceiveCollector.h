#pragma once
// Calls a driver's receive operation in a thread of its own, as a program's
// receive thread would, and keeps what it delivers for the test to wait on.
//
//   ReceiveCollector<CanFrame> frames([&](CanFrame& f) { f.Clear(); return driver.ReceiveFrame(f); });
//   ASSERT_TRUE(frames.WaitForCount(1, 2000));
//
// A receive operation that blocks is ended by the cancel operation given
// with it (the driver's CancelReceive), called when the collector goes.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <thread>
#include <vector>

#include "platform/Mutex.h"

template <typename Item>
class ReceiveCollector {
public:
    explicit ReceiveCollector(std::function<bool(Item&)> receive, std::function<void()> cancel = nullptr)
        : receiveOne(std::move(receive))
        , cancelReceive(std::move(cancel))
        , worker([this] { Loop(); })
    {}
    ~ReceiveCollector()
    {
        stop = true;
        if (cancelReceive)
            cancelReceive();
        worker.join();
    }
    ReceiveCollector(const ReceiveCollector&) = delete;
    ReceiveCollector& operator=(const ReceiveCollector&) = delete;

    // Waits until at least count items arrived; false after timeoutMs.
    bool WaitForCount(size_t count, int timeoutMs)
    {
        return WaitFor([&](const std::vector<Item>& all) { return all.size() >= count; }, timeoutMs);
    }
    // Waits until the items so far meet the condition (looked at whenever one
    // arrives); false after timeoutMs.
    bool WaitFor(const std::function<bool(const std::vector<Item>&)>& condition, int timeoutMs)
    {
        MutexLock guard(lock);
        return guard.WaitFor(grew, std::chrono::milliseconds(timeoutMs),
                             [&]() REQUIRES(lock) { return condition(items); });
    }
    std::vector<Item> Items()
    {
        MutexLock guard(lock);
        return items;
    }
    size_t Count()
    {
        MutexLock guard(lock);
        return items.size();
    }
    // Receive calls so far, successful or not.
    long Calls() const { return calls; }

private:
    void Loop()
    {
        while (!stop) {
            Item item{};
            ++calls;
            if (receiveOne(item)) {
                MutexLock guard(lock);
                items.push_back(item);
                grew.notify_all();
            }
        }
    }

    std::function<bool(Item&)> receiveOne;
    std::function<void()> cancelReceive;
    std::atomic<bool> stop{false};
    std::atomic<long> calls{0};
    Mutex lock;
    std::condition_variable grew;
    std::vector<Item> items GUARDED_BY(lock);
    std::thread worker;  // last: starts once everything above exists
};
