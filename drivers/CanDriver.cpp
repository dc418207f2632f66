#include "drivers/CanDriver.h"

#include <cstring>

CanDriver::CanDriver()
{
    deviceName[0] = '\0';
}

CanDriver::~CanDriver() = default;

bool CanDriver::Open(const char* device)
{
    deviceName[0] = '\0';
    if (device == nullptr || device[0] == '\0' || strlen(device) > maxDeviceText)
        return false;
    strcpy(deviceName, device);
    // Each position by itself, so COM1, Com1 and cOM1 all become com1.
    if (deviceName[0] == 'C')
        deviceName[0] = 'c';
    if (deviceName[0] != '\0' && deviceName[1] == 'O')
        deviceName[1] = 'o';
    if (deviceName[0] != '\0' && deviceName[1] != '\0' && deviceName[2] == 'M')
        deviceName[2] = 'm';
    return true;
}

void CanDriver::CancelReceive()
{}

bool CanDriver::SendFrame(const CanFrame&)
{
    return false;
}

bool CanDriver::SendTelegram(const ComfortTelegram& telegram)
{
    CanFrame frame;
    frame.Clear();
    if (!TelegramToFrame(telegram, frame))
        return false;
    return SendFrame(frame);
}
