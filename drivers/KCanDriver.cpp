#include "drivers/KCanDriver.h"

#include <cstring>

KCanDriver::KCanDriver()
{
    deviceName[0] = '\0';
}

KCanDriver::~KCanDriver() = default;

bool KCanDriver::Open(const char* device)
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

void KCanDriver::CancelReceive()
{}

bool KCanDriver::SendFrame(const KCanFrame&)
{
    return false;
}

bool KCanDriver::SendTelegram(const ComfortTelegram& telegram)
{
    KCanFrame frame;
    frame.Clear();
    if (!TelegramToFrame(telegram, frame))
        return false;
    return SendFrame(frame);
}
