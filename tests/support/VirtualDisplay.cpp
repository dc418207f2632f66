#include "VirtualDisplay.h"

#include "VirtualPtyAdapter.h"
#include "VirtualTcpAdapter.h"

VirtualDisplay::VirtualDisplay(VirtualControllers& controllers, Delivery delivery, Settings displaySettings)
    : bus(controllers)
    , deliver(std::move(delivery))
    , settings(std::move(displaySettings))
{}

VirtualDisplay::~VirtualDisplay()
{
    Stop();
    if (thread.joinable())
        thread.join();
}

void VirtualDisplay::Start()
{
    if (!thread.joinable())
        thread = std::thread([this] { Loop(); });
}

void VirtualDisplay::Stop()
{
    MutexLock guard(lock);
    stopping = true;
    changed.notify_all();
}

int VirtualDisplay::Rounds() const
{
    MutexLock guard(lock);
    return rounds;
}

bool VirtualDisplay::WaitForRounds(int wanted, std::chrono::milliseconds timeout) const
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    MutexLock guard(lock);
    return guard.WaitUntil(changed, until, [&]() REQUIRES(lock) { return rounds >= wanted; });
}

std::vector<CanFrame> VirtualDisplay::Delivered() const
{
    MutexLock guard(lock);
    return delivered;
}

VirtualDisplay::Delivery VirtualDisplay::IntoAdapter(VirtualTcpAdapter& adapter)
{
    return [&adapter](const CanFrame& frame) { adapter.Inject(AsciiAdapterProtocol::LineOf(frame)); };
}

VirtualDisplay::Delivery VirtualDisplay::IntoAdapter(VirtualPtyAdapter& adapter)
{
    return [&adapter](const CanFrame& frame) { adapter.Inject(AsciiAdapterProtocol::LineOf(frame)); };
}

bool VirtualDisplay::WaitUntilOrStop(std::chrono::steady_clock::time_point when)
{
    MutexLock guard(lock);
    guard.WaitUntil(changed, when, [&]() REQUIRES(lock) { return stopping; });
    return !stopping;
}

void VirtualDisplay::Deliver(const CanFrame& frame)
{
    deliver(frame);
    MutexLock guard(lock);
    delivered.push_back(frame);
}

void VirtualDisplay::Loop()
{
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        for (uint16_t index : settings.elements) {
            const CanFrame read = VirtualControllers::MakeRead(settings.displayId, settings.controller, index);
            Deliver(read);
            // The controllers hear the read on the bus as they would the
            // gateway's, and answer the display after their delay.
            const auto heard = std::chrono::steady_clock::now();
            for (const VirtualControllers::Output& answer : bus.Handle(read)) {
                if (!WaitUntilOrStop(heard + std::chrono::milliseconds(answer.delayMs)))
                    return;
                Deliver(answer.frame);
            }
        }
        {
            MutexLock guard(lock);
            ++rounds;
            changed.notify_all();
        }
        next += settings.interval;
        if (!WaitUntilOrStop(next))
            return;
    }
}
