#include "drivers/DeviceSelection.h"

#include <cctype>
#include <cstring>

#include "drivers/KCan232.h"
#include "drivers/KCan232Tcp.h"
#include "drivers/KCanCS.h"
#include "drivers/Kusb2canDriver.h"

namespace {
// A text of more than 3 characters whose first three equal the prefix, any case.
bool HasPrefix(const char* text, const char* prefix)
{
    if (strlen(text) <= 3)
        return false;
    for (int i = 0; i < 3; ++i) {
        if (tolower(static_cast<unsigned char>(text[i])) != tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}
}  // namespace

bool ClassifyDevice(const char* text, DeviceKind& kind)
{
    if (text == nullptr)
        return false;
    // Linux names serial ports by path; "com" stays for the familiar names.
    if (HasPrefix(text, "com") || strncmp(text, "/dev/", 5) == 0) {
        kind = dk_serial_adapter;
        return true;
    }
    if (HasPrefix(text, "ED0")) {
        kind = dk_usb_adapter;
        return true;
    }
    return false;
}

std::unique_ptr<KCanDriver> CreateDriver(DeviceKind kind)
{
    switch (kind) {
    case dk_serial_adapter:
        return std::make_unique<KCan232>();
    case dk_tcp_adapter:
        return std::make_unique<KCan232Tcp>();
    case dk_optical:
        return std::make_unique<KCanCS>();
    case dk_usb_adapter:
        return std::make_unique<Kusb2canDriver>();
    default:
        return nullptr;
    }
}
