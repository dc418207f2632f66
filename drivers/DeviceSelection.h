#pragma once
// Which driver a device text selects, and creating that driver.
#include <memory>

#include "drivers/DeviceKind.h"
#include "drivers/KCanDriver.h"

// The prefix test: "com..." (any case, more than 3 characters) or "/dev/..."
// gives dk_serial_adapter, "ED0..." (any case, more than 3 characters) gives
// dk_usb_adapter. False when the text names neither; the caller then tries
// the IPv4-host test. A text starting with "com" wins over a host name.
bool ClassifyDevice(const char* text, DeviceKind& kind);

// A new driver of the class for the kind; null for dk_unknown or any other value.
std::unique_ptr<KCanDriver> CreateDriver(DeviceKind kind);
