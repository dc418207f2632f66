#pragma once
// The system calls of a raw CAN socket, behind one small interface so that
// the driver can be run on anything that carries 16-byte frame records (a
// test hands it one end of a packet socket pair). The driver is given the
// calls it uses when it is made; the system's unless a test hands in others.
//
// Each call gives a Status, and its result (descriptor, index, byte count)
// through an out-parameter. A failure's code tells the kinds the caller
// needs apart without a system header, "no such interface" from "the
// interface went away"; its text is the system's for the error number.
#include <cstdint>

#include "platform/Status.h"

// The failure of a call that failed with the error number systemError:
//   notSupported  the kernel has no CAN support (EAFNOSUPPORT, EPROTONOSUPPORT)
//   noDevice      no interface of that name, or it was removed (ENODEV, ENXIO)
//   networkDown   the interface is down (ENETDOWN)
//   ended         the other end is gone (EPIPE, ECONNRESET, ENOTCONN)
//   noBuffers     the transmit queue is full (ENOBUFS)
//   wouldBlock    nothing to read now (EAGAIN)
//   ioError       any other failure
Status CanSocketFailure(int systemError);

// The layout of the kernel's classic frame record, and the bits of its
// identifier word and of error frames that the driver looks at. The values
// are checked against the system's headers where the calls are made.
namespace can_record {
constexpr int size = 16;         // struct can_frame
constexpr int idOffset = 0;      // uint32_t in host order
constexpr int lengthOffset = 4;  // data length 0..8
constexpr int dataOffset = 8;
constexpr uint32_t extendedFlag = 0x80000000u;
constexpr uint32_t remoteFlag = 0x40000000u;
constexpr uint32_t errorFlag = 0x20000000u;
constexpr uint32_t standardMask = 0x000007FFu;
constexpr uint32_t extendedMask = 0x1FFFFFFFu;
// Classes in the identifier of an error frame.
constexpr uint32_t errorTxTimeout = 0x001;
constexpr uint32_t errorController = 0x004;  // details in data[1]
constexpr uint32_t errorNoAck = 0x020;
constexpr uint32_t errorBusOff = 0x040;
constexpr uint32_t errorRestarted = 0x100;
// data[1] of a controller problem.
constexpr uint8_t controllerRxWarning = 0x04;
constexpr uint8_t controllerTxWarning = 0x08;
constexpr uint8_t controllerRxPassive = 0x10;
constexpr uint8_t controllerTxPassive = 0x20;
constexpr uint8_t controllerActive = 0x40;
}  // namespace can_record

class CanSocketCalls {
public:
    virtual ~CanSocketCalls();
    // A new raw CAN socket (close-on-exec, blocking): its descriptor.
    virtual Status Open(int& fd) = 0;
    // The index of the named interface.
    virtual Status InterfaceIndex(int fd, const char* name, int& index) = 0;
    // up receives whether the named interface is up.
    virtual Status InterfaceUp(int fd, const char* name, bool& up) = 0;
    virtual Status Bind(int fd, int interfaceIndex) = 0;
    // Which error frames the socket receives (classes of can_record::error*).
    virtual Status SetErrorFilter(int fd, uint32_t errorClasses) = 0;
    // One record without waiting: received is the byte count, 0 at end of file.
    virtual Status Receive(int fd, void* record, int size, int& received) = 0;
    // One record: sent is the byte count.
    virtual Status Send(int fd, const void* record, int size, int& sent) = 0;
    virtual void Close(int fd) = 0;
};

// The system's calls: what a driver uses unless it is given others, and
// what a replacement that changes only some of them passes the rest to.
CanSocketCalls& SystemCanSockets();

// The longest interface name the system takes (IFNAMSIZ less the end byte).
constexpr int canInterfaceNameMax = 15;
