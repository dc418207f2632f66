#include "drivers/CanDriver.h"

#include <cstring>

CanDriver::CanDriver()
{
    deviceName[0] = '\0';
}

CanDriver::~CanDriver() = default;

bool StoreDeviceText(const char* device, char (&name)[deviceTextBuffer])
{
    name[0] = '\0';
    if (device == nullptr || device[0] == '\0' || strlen(device) > CanDriver::maxDeviceText)
        return false;
    strcpy(name, device);
    // Each position by itself, so COM1, Com1 and cOM1 all become com1.
    if (name[0] == 'C')
        name[0] = 'c';
    if (name[0] != '\0' && name[1] == 'O')
        name[1] = 'o';
    if (name[0] != '\0' && name[1] != '\0' && name[2] == 'M')
        name[2] = 'm';
    return true;
}

Status CanDriver::Open(const char* device)
{
    if (!StoreDeviceText(device, deviceName))
        return Status::Failure(StatusCode::invalid, std::string());
    return Status::Ok();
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
