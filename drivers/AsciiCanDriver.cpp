#include "drivers/AsciiCanDriver.h"

#include <cstring>

AsciiCanDriver::AsciiCanDriver(std::unique_ptr<ByteLink> byteLink) : link(std::move(byteLink))
{}

AsciiCanDriver::~AsciiCanDriver() = default;

Status AsciiCanDriver::Open(const char* device)
{
    {
        MutexLock guard(lineLock);
        line.Reset();
    }
    heardFromDevice = false;
    Status opened = link->Open(device);
    std::strcpy(deviceName, link->DeviceName());
    if (!opened.IsOk())
        return opened;
    SendSetup();
    link->Started();
    Restart();
    return opened;
}

void AsciiCanDriver::Close()
{
    link->Close();
}

bool AsciiCanDriver::IsOpen()
{
    return link->IsOpen();
}

void AsciiCanDriver::CancelReceive()
{
    link->CancelReceive();
}

bool AsciiCanDriver::SendSetup()
{
    return AsciiCanLine::SendSetup([this](const void* bytes, int count) { return link->Write(bytes, count); },
                                   [this] { return link->SetupPause(); });
}

bool AsciiCanDriver::ReceiveFrame(CanFrame& frame)
{
    receiving = &frame;
    return link->Receive(*this);
}

bool AsciiCanDriver::TakeByte(int byte)
{
    heardFromDevice = true;
    MutexLock guard(lineLock);
    const int stored = line.Store(byte, AsciiCanLine::ClockMs());
    return stored < AsciiCanLine::noByte && line.Interpret(stored, *receiving);
}

int AsciiCanDriver::PartialWaitMs()
{
    MutexLock guard(lineLock);
    return line.MsUntilOverdue(AsciiCanLine::ClockMs());
}

void AsciiCanDriver::NoByte()
{
    MutexLock guard(lineLock);
    line.NoByte(AsciiCanLine::ClockMs());
}

void AsciiCanDriver::Broken()
{
    MutexLock guard(lineLock);
    line.Clear();
}

void AsciiCanDriver::Restart()
{
    MutexLock guard(lineLock);
    line.Reset();
}

bool AsciiCanDriver::SendFrame(const CanFrame& frame)
{
    if (!link->CanSend())
        return false;
    MutexLock guard(lineLock);
    return line.SendFrame(frame, [this](const void* bytes, int count) { return link->Write(bytes, count); });
}

bool AsciiCanDriver::SendTelegram(const ComfortTelegram&)
{
    return false;
}

std::string AsciiCanDriver::SilenceAdvice() const
{
    if (HeardFromDevice())
        return {};
    return link->SilenceAdvice(DeviceName());
}

bool AsciiCanDriver::AwaitingAck()
{
    MutexLock guard(lineLock);
    return line.AwaitingAck();
}

int AsciiCanDriver::LineLength()
{
    MutexLock guard(lineLock);
    return line.Length();
}

int32_t AsciiCanDriver::ByteTimeout()
{
    MutexLock guard(lineLock);
    return line.ByteTimeout();
}

void AsciiCanDriver::SetByteTimeout(int32_t ms)
{
    MutexLock guard(lineLock);
    line.SetByteTimeout(ms);
}
