#pragma once
// A CAN interface of the kernel (a CAN HAT's can0, vcan0, an ASCII adapter
// attached as slcan0): a raw CAN socket bound to the interface, one 16-byte
// frame record per read or write. The interface's bit rate is set by the
// system (ip link), never here.
//
// The receive thread reads and the serving thread writes on the one socket.
// ioLock guards the descriptor; it is held for calls that do not wait, never
// across the receive side's poll(), which also watches a wake event that a
// stop (CancelReceive) and a close signal.
//
// The socket asks for error frames; a change of the controller's standing
// (warning, passive, bus-off, restarted, active) is printed once per change.
// While the controller is off the bus, sends fail at once.
//
// An interface that goes down or away is noticed by the receive path: one
// message, then attempts to open it again after 1, 2, 4 and then every 8 s,
// and one message when it is back. Meanwhile sends fail at once.
#include <atomic>
#include <cstdint>

#include "drivers/CanDriver.h"
#include "drivers/SocketCanFrame.h"
#include "platform/CanSocket.h"
#include "platform/LinkSupervisor.h"
#include "platform/Mutex.h"
#include "platform/WakeEvent.h"

class SocketCanDriver : public CanDriver {
public:
    // The socket calls are the system's unless others are handed in (a
    // test's packet socket pair); they must outlive the driver.
    explicit SocketCanDriver(CanSocketCalls& socketCalls = SystemCanSockets());
    ~SocketCanDriver() override;

    // Opens the interface the device text names ("can0", "socketcan:name").
    // A failure's text is one line naming the cause; its code tells it too:
    // StatusCode::invalid (no usable interface name), notSupported (no CAN
    // in the kernel), noDevice (no such interface), networkDown (the
    // interface is down), or the failed socket call's code.
    Status Open(const char* device) override;
    // Closes the socket for good: no attempts to reopen follow.
    void Close() override;
    // Open, or waiting to reopen a lost interface.
    bool IsOpen() override;
    bool ReceiveFrame(CanFrame& frame) override;
    // Writes one record; a full transmit queue is tried again within the
    // send budget. False at once while the interface is lost or bus-off.
    bool SendFrame(const CanFrame& frame) override;
    void CancelReceive() override;

    // The interface name of a device text: the text itself for can<N>,
    // vcan<N>, slcan<N>, the part after "socketcan:" otherwise. False when
    // the text is neither form or the name is empty or too long.
    static bool InterfaceNameOf(const char* text, char (&name)[canInterfaceNameMax + 1]);
    // The text has one of the forms that select this driver (the name may
    // still be unusable, which Open then reports).
    static bool IsDeviceText(const char* text);

    const char* InterfaceName() const { return interfaceName; }
    bool IsLinkLost() const { return link.IsLost(); }
    CanBusState BusState() const { return busState; }

    // The longest a receive waits before it returns without a frame.
    static constexpr int receiveLimitMs = 2000;
    // How long a send keeps trying while the transmit queue is full.
    static constexpr int sendBudgetMs = 200;
    // The error frames asked for.
    static constexpr uint32_t errorClasses = can_record::errorTxTimeout | can_record::errorController |
                                             can_record::errorNoAck | can_record::errorBusOff |
                                             can_record::errorRestarted;

private:
    // Socket, index, flags, error filter, bind; handle is the descriptor
    // when Ok. A failure's text is the line Open answers with.
    Status OpenInterface(int& handle);
    // The receive path while the interface is lost: a wait on the wake
    // event until an attempt is due, or the attempt.
    void Recover();
    // One attempt to open the interface again (receive thread, ioLock not held).
    LinkSupervisor::Attempt Reopen();
    // Closes the socket and starts the attempts.
    void LinkLost() REQUIRES(ioLock);
    // Prints a change of the bus state (receive thread).
    void ChangeState(CanBusState state);
    void SetState(CanBusState state);

    CanSocketCalls& calls;
    Mutex ioLock;
    int fd GUARDED_BY(ioLock) = -1;
    bool closedByOwner GUARDED_BY(ioLock) = false;
    char interfaceName[canInterfaceNameMax + 1] = {};
    WakeEvent wake;  // ends the receive side's waits: stop, close
    std::atomic<bool> cancelled{false};
    std::atomic<bool> busOff{false};
    std::atomic<CanBusState> busState{CanBusState::active};
    // The receive thread recovers the interface; whether it is lost is read
    // by both paths.
    LinkSupervisor link;
};
