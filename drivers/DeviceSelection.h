#pragma once
// Which driver a device text selects, and creating that driver.
#include <memory>

#include "drivers/DeviceKind.h"
#include "drivers/CanDriver.h"

// The prefix test: "can<N>", "vcan<N>", "slcan<N>" (N decimal) or
// "socketcan:<interface>" gives dk_socketcan; "com..." (any case, more than 3 characters), "/dev/..."
// or any other absolute path that leads to a character device (a symlink of
// the user's own naming to a serial port) gives dk_serial_adapter, "ED0..."
// (any case, more than 3 characters) gives dk_usb_adapter. False when the
// text names neither.
bool ClassifyDevice(const char* text, DeviceKind& kind);

// The driver kind a device text selects: a preset dk_optical stays whatever
// the text; else the prefix test, then the IPv4-host test (dk_tcp_adapter),
// so a text starting with "com" wins over a host name; else `current` stays.
DeviceKind SelectDeviceKind(const char* text, DeviceKind current);

// A new driver of the class for the kind; null for dk_unknown or any other value.
std::unique_ptr<CanDriver> CreateDriver(DeviceKind kind);
