#include "ReceiveLoop.h"

#include <chrono>

ReceiveLoop::ReceiveLoop(KCanDriver& driver)
    : driver(driver)
{
    thread = std::thread([this] {
        while (!stop) {
            KCanFrame f;
            f.Clear();
            ++calls;
            if (this->driver.ReceiveFrame(f)) {
                std::lock_guard<std::mutex> guard(lock);
                frames.push_back(f);
            }
        }
    });
}

ReceiveLoop::~ReceiveLoop()
{
    stop = true;
    thread.join();
}

std::vector<KCanFrame> ReceiveLoop::Frames() const
{
    std::lock_guard<std::mutex> guard(lock);
    return frames;
}

bool ReceiveLoop::WaitForFrames(size_t count, int timeoutMs) const
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (frames.size() >= count)
                return true;
        }
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}
