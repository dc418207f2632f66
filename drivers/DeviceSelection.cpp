#include "drivers/DeviceSelection.h"

#include <strings.h>

#include <cstring>

#include "drivers/AsciiCanDriver.h"
#include "drivers/OpticalDriver.h"
#include "drivers/SerialByteLink.h"
#include "drivers/SerialPort.h"
#include "drivers/TcpByteLink.h"
#include "drivers/SocketCanDriver.h"
#include "drivers/Usb2canDriver.h"
#include "platform/NetHelpers.h"
#include "platform/SerialDevice.h"

bool ClassifyDevice(const char* text, DeviceKind& kind)
{
    if (text == nullptr)
        return false;
    // Kernel CAN interfaces first: "can0" is never taken for a host name.
    if (SocketCanDriver::IsDeviceText(text)) {
        kind = dk_socketcan;
        return true;
    }
    // Linux names serial ports by path; "com" stays for the familiar names.
    if (IsComPortName(text) || strncmp(text, "/dev/", 5) == 0 || (text[0] == '/' && IsCharacterDevice(text))) {
        kind = dk_serial_adapter;
        return true;
    }
    if (strlen(text) > 3 && strncasecmp(text, "ED0", 3) == 0) {
        kind = dk_usb_adapter;
        return true;
    }
    return false;
}

DeviceKind SelectDeviceKind(const char* text, DeviceKind current)
{
    if (current == dk_optical)
        return current;
    DeviceKind kind = current;
    if (ClassifyDevice(text, kind))
        return kind;
    if (IsIpHost(text))
        return dk_tcp_adapter;
    return current;
}

std::unique_ptr<CanDriver> CreateDriver(DeviceKind kind)
{
    switch (kind) {
        case dk_serial_adapter:
            return std::make_unique<AsciiCanDriver>(std::make_unique<SerialByteLink>(SerialByteLink::asciiAdapter));
        case dk_tcp_adapter:
            return std::make_unique<AsciiCanDriver>(std::make_unique<TcpByteLink>());
        case dk_optical:
            return std::make_unique<OpticalDriver>();
        case dk_usb_adapter:
            return std::make_unique<Usb2canDriver>();
        case dk_socketcan:
            return std::make_unique<SocketCanDriver>();
        default:
            return nullptr;
    }
}
