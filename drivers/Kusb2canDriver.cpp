#include "drivers/Kusb2canDriver.h"

#include <cstdio>
#include <cstring>

#include "can/FrameText.h"
#include "drivers/CanalLibrary.h"
#include "drivers/CanalMessage.h"
#include "platform/Sleep.h"

namespace {

// The vendor library offers no descriptor or event to wait on, only a
// receive that answers at once: the one place that polls, with a 1 ms pause.
constexpr int32_t idlePauseMs = 1;

}  // namespace

Kusb2canDriver::Kusb2canDriver() = default;

Kusb2canDriver::~Kusb2canDriver()
{
    Close();
}

bool Kusb2canDriver::Open(const char* device)
{
    if (device == nullptr || strnlen(device, maxSerialText + 1) > static_cast<size_t>(maxSerialText))
        return false;
    // The name is kept before the library is bound so that a failure message
    // of the program names the adapter that could not be opened.
    snprintf(deviceName, sizeof deviceName, "%s", device);
    if (!LoadCanalLibrary())
        return false;
    Close();

    char configuration[64];
    snprintf(configuration, sizeof configuration, "%s%s", device, busTiming);
    canalHandle.store(CanalApi().open(configuration, 0));
    return canalHandle.load() != 0;
}

void Kusb2canDriver::Close()
{
    int32_t handle = canalHandle.exchange(0);
    if (handle != 0)
        CanalApi().close(handle);
}

bool Kusb2canDriver::IsOpen()
{
    return canalHandle.load() != 0;
}

bool Kusb2canDriver::ReceiveFrame(KCanFrame& frame)
{
    int32_t handle = canalHandle.load();
    CanalMessage message{};
    if (handle == 0 || CanalApi().receive(handle, message.data()) != 0) {
        // An empty queue and a failing receive look alike; either way there
        // is no frame now, and polling again at once would only burn a core.
        SleepMs(idlePauseMs);
        return false;
    }
    frame.Clear();
    FrameFromCanalMessage(message, frame);
    LocalTimeStamp(frame.day, frame.timeOfDay);
    return true;
}

bool Kusb2canDriver::ReadFrame(KCanFrame& frame)
{
    return ReceiveFrame(frame);
}

bool Kusb2canDriver::SendFrame(const KCanFrame& frame)
{
    CanalMessage message = CanalMessageFromFrame(frame);
    int32_t handle = canalHandle.load();
    if (handle == 0)
        return false;
    return CanalApi().blockingSend(handle, message.data(), sendTimeoutMs) == 0;
}
