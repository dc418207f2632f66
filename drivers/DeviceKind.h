#pragma once
// The driver classes a CAN server can create; dk_unknown is its initial kind.
enum DeviceKind {
    dk_unknown = 1,
    dk_serial_adapter = 2,  // AsciiCanDriver on a SerialByteLink: ASCII CAN adapter on a serial port
    dk_tcp_adapter = 3,     // AsciiCanDriver on a TcpByteLink: ASCII CAN adapter over TCP
    dk_optical = 4,         // OpticalDriver: optical service interface
    dk_usb_adapter = 5,     // Usb2canDriver: USB CAN adapter library
    dk_socketcan = 6,       // SocketCanDriver: a CAN interface of the kernel
};
