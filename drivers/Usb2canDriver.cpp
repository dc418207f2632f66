#include "drivers/Usb2canDriver.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "can/FrameText.h"
#include "drivers/CanalLibrary.h"
#include "drivers/CanalMessage.h"

Usb2canDriver::Usb2canDriver(uint32_t receiveLimit) : receiveLimitMs(receiveLimit)
{}

Usb2canDriver::~Usb2canDriver()
{
    Close();
}

Status Usb2canDriver::Open(const char* device)
{
    if (device == nullptr || strnlen(device, maxSerialText + 1) > static_cast<size_t>(maxSerialText))
        return Status::Failure(StatusCode::invalid, std::string());
    // The name is kept before the library is bound so that a failure message
    // of the program names the adapter that could not be opened.
    snprintf(deviceName, sizeof deviceName, "%s", device);
    Status bound = LoadCanalLibrary();
    if (!bound.IsOk())
        return bound;
    Close();
    {
        MutexLock guard(cancelLock);
        cancelled = false;
    }

    char configuration[64];
    snprintf(configuration, sizeof configuration, "%s%s", device, busTiming);
    canalHandle.store(CanalApi().open(configuration, 0));
    if (canalHandle.load() == 0)
        return Status::Failure(StatusCode::noDevice, std::string());
    return Status::Ok();
}

void Usb2canDriver::Close()
{
    int32_t handle = canalHandle.exchange(0);
    if (handle != 0)
        CanalApi().close(handle);
}

bool Usb2canDriver::IsOpen()
{
    return canalHandle.load() != 0;
}

bool Usb2canDriver::ReceiveFrame(CanFrame& frame)
{
    if (cancelled)
        return false;
    const Deadline limit = Deadline::In(static_cast<int>(receiveLimitMs));
    int32_t handle = canalHandle.load();
    CanalMessage message{};
    if (handle == 0 || CanalApi().blockingReceive(handle, message.data(), receiveLimitMs) != 0) {
        // The time ran out, or the library failed at once; the two look
        // alike. Asking again at once would only burn a core.
        WaitForCancel(limit);
        return false;
    }
    frame.Clear();
    FrameFromCanalMessage(message, frame);
    LocalTimeStamp(frame.day, frame.timeOfDay);
    return true;
}

void Usb2canDriver::CancelReceive()
{
    {
        MutexLock guard(cancelLock);
        cancelled = true;
    }
    cancelSignal.notify_all();
}

void Usb2canDriver::WaitForCancel(const Deadline& until)
{
    MutexLock guard(cancelLock);
    guard.WaitUntil(cancelSignal, until.When(), [this] { return cancelled.load(); });
}

bool Usb2canDriver::SendFrame(const CanFrame& frame)
{
    CanalMessage message = CanalMessageFromFrame(frame);
    int32_t handle = canalHandle.load();
    if (handle == 0)
        return false;
    return CanalApi().blockingSend(handle, message.data(), sendTimeoutMs) == 0;
}
