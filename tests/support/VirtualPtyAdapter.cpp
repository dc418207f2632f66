#include "VirtualPtyAdapter.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>

VirtualPtyAdapter::VirtualPtyAdapter(VirtualControllers& bus)
    : AsciiAdapterProtocol(bus)
    , pty(std::make_unique<PtyPair>())
{}

VirtualPtyAdapter::~VirtualPtyAdapter()
{
    StopThread();
}

void VirtualPtyAdapter::StopThread()
{
    stopping = true;
    if (thread.joinable())
        thread.join();
    stopping = false;
}

bool VirtualPtyAdapter::Start()
{
    if (!pty || !pty->Ok())
        return false;
    thread = std::thread([this] { Loop(); });
    return true;
}

void VirtualPtyAdapter::Unplug()
{
    StopThread();
    MutexLock guard(writeLock);
    pty.reset();
}

bool VirtualPtyAdapter::Plug()
{
    StopThread();
    {
        MutexLock guard(writeLock);
        pty = std::make_unique<PtyPair>();
    }
    ForgetConnection();
    return Start();
}

void VirtualPtyAdapter::Write(const std::string& bytes)
{
    MutexLock guard(writeLock);
    if (pty)
        pty->Write(bytes);
}

void VirtualPtyAdapter::Inject(const std::string& bytes)
{
    Write(bytes);
}

void VirtualPtyAdapter::Loop()
{
    while (!stopping) {
        pollfd p{pty->MasterFd(), POLLIN, 0};
        int ready = poll(&p, 1, WaitMs(20));
        if (ready > 0 && (p.revents & POLLIN)) {
            char buffer[512];
            ssize_t got = read(pty->MasterFd(), buffer, sizeof buffer);
            if (got > 0)
                Receive(buffer, static_cast<size_t>(got));
        } else if (ready > 0) {
            // No slave side open at the moment (hang-up): wait like a quiet line.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        SendDue();
    }
}
