#pragma once
// An in-process driver for the CAN server tests: frames sent go to the
// virtual controllers (and, with echo on, come straight back like an
// adapter's acknowledgement); their answers are delivered by ReceiveFrame
// when due. Thread-safe: the receive thread and the test thread meet here.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <string>
#include <vector>

#include "drivers/CanDriver.h"
#include "platform/Mutex.h"
#include "support/VirtualControllers.h"

class FakeBusDriver : public CanDriver {
public:
    explicit FakeBusDriver(VirtualControllers* controllers = nullptr) : bus(controllers) {}

    Status Open(const char* device) override
    {
        ++opens;
        (void)CanDriver::Open(device);
        return openResult ? Status::Ok() : Status::Failure(StatusCode::noDevice, std::string());
    }
    ~FakeBusDriver() override
    {
        if (lifeLog != nullptr)
            *lifeLog += "destroyed;";
    }
    void Close() override
    {
        ++closes;
        if (lifeLog != nullptr)
            *lifeLog += "closed;";
    }
    bool IsOpen() override { return isOpen; }

    // Blocks until a frame is due or the receive is cancelled, as the
    // adapters' drivers do.
    bool ReceiveFrame(CanFrame& frame) override
    {
        MutexLock guard(lock);
        auto due = [&]() REQUIRES(lock) { return !queue.empty() && queue.front().due <= Clock::now(); };
        while (!due() && !cancelled) {
            if (queue.empty())
                guard.Wait(wake);
            else
                guard.WaitUntil(wake, queue.front().due);
        }
        if (cancelled)
            return false;
        frame = queue.front().frame;
        frame.day = 1;  // stamped
        queue.erase(queue.begin());
        return true;
    }

    void CancelReceive() override
    {
        MutexLock guard(lock);
        cancelled = true;
        wake.notify_all();
    }

    bool SendFrame(const CanFrame& frame) override
    {
        if (onSend)
            onSend(frame);
        std::vector<VirtualControllers::Output> answers;
        if (sendResult && bus != nullptr)
            answers = bus->Handle(frame);
        MutexLock guard(lock);
        sent.push_back(frame);
        if (!sendResult)
            return false;
        if (echo)
            Queue(frame, 0);
        for (const auto& answer : answers)
            Queue(answer.frame, answer.delayMs);
        wake.notify_all();
        return true;
    }

    // A frame from the bus, delivered after delayMs.
    void Deliver(const CanFrame& frame, int delayMs = 0)
    {
        MutexLock guard(lock);
        Queue(frame, delayMs);
        wake.notify_all();
    }

    std::vector<CanFrame> Sent() const
    {
        MutexLock guard(lock);
        return sent;
    }

    std::atomic<bool> openResult{true};
    std::atomic<bool> isOpen{true};
    std::atomic<bool> sendResult{true};
    std::atomic<bool> echo{false};
    std::atomic<int> opens{0};
    std::atomic<int> closes{0};
    // Close and destruction are noted here when set (the test owns the text).
    std::string* lifeLog = nullptr;
    // Runs at every send before anything else (set before the engine starts).
    std::function<void(const CanFrame&)> onSend;

private:
    using Clock = std::chrono::steady_clock;
    struct Due {
        Clock::time_point due;
        CanFrame frame;
    };

    void Queue(const CanFrame& frame, int delayMs) REQUIRES(lock)
    {
        Due d{Clock::now() + std::chrono::milliseconds(delayMs), frame};
        auto at =
            std::upper_bound(queue.begin(), queue.end(), d, [](const Due& a, const Due& b) { return a.due < b.due; });
        queue.insert(at, d);
    }

    VirtualControllers* bus;
    mutable Mutex lock;
    std::condition_variable wake;
    std::vector<Due> queue GUARDED_BY(lock);
    bool cancelled GUARDED_BY(lock) = false;
    std::vector<CanFrame> sent GUARDED_BY(lock);
};
