#pragma once
// A display or room controller on the virtual bus: from its own CAN id it
// reads a list of elements of one controller, one after the other, at once
// when started and then every interval, and the virtual controllers answer
// it on the bus. The gateway sees both frames of each read without having
// asked: the read (0x301 -> 0x180) and the answer addressed to the display
// (0x180 -> 0x301).
//
// The frames go to the gateway through a delivery of the test's choice: a
// virtual adapter's wire (IntoAdapter) or an in-process driver. The
// controllers count the display's reads with every other (ReadCount); what
// the gateway itself sent is on the adapter's record alone.
//
//   VirtualDisplay display(bus, VirtualDisplay::IntoAdapter(adapter),
//                          {0x301, 0x180, {0x000C, 0x0011}, std::chrono::milliseconds(200)});
//   display.Start();
//   ASSERT_TRUE(display.WaitForRounds(2, std::chrono::seconds(20)));
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "VirtualControllers.h"
#include "platform/Mutex.h"

class AsciiAdapterProtocol;
class VirtualTcpAdapter;
class VirtualPtyAdapter;

class VirtualDisplay {
public:
    using Delivery = std::function<void(const CanFrame&)>;

    struct Settings {
        uint16_t displayId = 0x301;  // the room controller's id
        uint16_t controller = 0x180;
        std::vector<uint16_t> elements;
        std::chrono::milliseconds interval{5000};
    };

    // bus outlives the display; deliver is called on the display's thread.
    VirtualDisplay(VirtualControllers& bus, Delivery deliver, Settings settings);
    // Stops and joins the display's thread.
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    void Start();
    // Ends the current wait at once; a round under way is not finished.
    void Stop();

    // Rounds done: every element read and its answer (if any) delivered.
    int Rounds() const;
    // Waits until at least that many rounds are done; false when the
    // time ran out first.
    bool WaitForRounds(int rounds, std::chrono::milliseconds timeout) const;
    // The frames delivered so far: reads and answers.
    std::vector<CanFrame> Delivered() const;

    // The frames as lines on a virtual adapter's wire to the gateway.
    static Delivery IntoAdapter(VirtualTcpAdapter& adapter);
    static Delivery IntoAdapter(VirtualPtyAdapter& adapter);

private:
    void Loop();
    // Waits until the moment or the stop; false on the stop.
    bool WaitUntilOrStop(std::chrono::steady_clock::time_point when);
    void Deliver(const CanFrame& frame);

    VirtualControllers& bus;
    const Delivery deliver;
    const Settings settings;

    mutable Mutex lock;
    mutable std::condition_variable changed;
    bool stopping GUARDED_BY(lock) = false;
    int rounds GUARDED_BY(lock) = 0;
    std::vector<CanFrame> delivered GUARDED_BY(lock);
    std::thread thread;
};
