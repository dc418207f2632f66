#pragma once
// The one interface through which all CAN traffic of a program passes. A CAN
// server owns exactly one driver; its receive thread calls ReceiveFrame in a
// loop while the serving thread sends through SendFrame or SendTelegram, so
// each driver keeps the state its two paths share under its own guard.
#include <atomic>
#include <cstdint>
#include <string>

#include "can/BusTap.h"
#include "can/ComfortTelegram.h"
#include "can/CanFrame.h"
#include "platform/Status.h"

// The room a device name takes, its end byte included.
constexpr int deviceTextBuffer = 128;

class CanDriver {
public:
    CanDriver();
    virtual ~CanDriver();
    CanDriver(const CanDriver&) = delete;
    CanDriver& operator=(const CanDriver&) = delete;

    // Stores the device text in deviceName; StatusCode::invalid (and
    // deviceName empty) for a missing, empty or over-long text. A leading
    // "COM" in any letter case is stored as "com". Derived drivers open
    // their device on top of this. An Open prints nothing: a failure's text
    // holds the lines the program shows the user (several lines apart by
    // "\n", no line end after the last), empty when the driver has nothing
    // to add to the program's own note that the device did not open.
    virtual Status Open(const char* device);
    // Closes the device; harmless when it is not open.
    virtual void Close() = 0;
    virtual bool IsOpen() = 0;
    // The caller passes a cleared frame. Blocks until a frame arrives, the
    // driver's own time limit passes (at most about 2 s; drivers use the time
    // to their next duty: a partial line's 50 ms, the quiet-adapter report, a
    // reconnect), or CancelReceive is called. True: frame holds one received
    // frame with its time stamp (counter left to the caller). Receive thread
    // only; sends from other threads never wait behind it.
    virtual bool ReceiveFrame(CanFrame& frame) = 0;
    // Ends a ReceiveFrame that is waiting, at once, and makes every later call
    // return false at once, until the next Open. Called from another thread
    // (the stop of the receive thread), before that thread is joined.
    // Default: nothing (drivers that never block long).
    virtual void CancelReceive();
    // True when the frame was handed to the adapter.
    virtual bool SendFrame(const CanFrame& frame);
    // True when the adapter confirms each frame sent once it is on the bus,
    // and ReceiveFrame hands that back as the frame marked frame_own_echo.
    virtual bool EchoesSentFrames() const { return false; }
    // Converts the telegram to a frame (checksum checked) and sends that.
    virtual bool SendTelegram(const ComfortTelegram& telegram);

    // Before the receive thread starts: where the driver reports error
    // frames and bus-state changes it sees (drivers that see none ignore it).
    void SetEventTap(BusTap* tap) { eventTap = tap; }

    const char* DeviceName() const { return deviceName; }
    // True once the device has sent anything since it was opened: an adapter
    // that never answered its set-up commands is not the adapter (wrong port,
    // wrong line speed, or switched off). Drivers that cannot tell say true.
    bool HeardFromDevice() const { return heardFromDevice; }
    // What a user can check when no controller answered the identification
    // probe and this driver knows more than the bus does (an adapter that
    // never answered its set-up); empty when it does not.
    virtual std::string SilenceAdvice() const { return {}; }

    // The longest device text that Open accepts.
    static constexpr int maxDeviceText = 122;

protected:
    char deviceName[deviceTextBuffer];
    // The receive path sets it on the first bytes; Open clears it.
    std::atomic<bool> heardFromDevice{true};
    BusTap* eventTap = nullptr;
};

// Stores the device text in name as CanDriver::Open does; false (and name
// empty) for a missing, empty or over-long text.
bool StoreDeviceText(const char* device, char (&name)[deviceTextBuffer]);
