#include "platform/StopSignals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <time.h>

#include <atomic>
#include <cerrno>

namespace {
std::atomic<bool> stopSignal{false};
std::atomic<int> signalDescriptor{-1};

sigset_t StopSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}
}  // namespace

void InstallStopSignals()
{
    sigset_t set = StopSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);

    if (signalDescriptor == -1)
        signalDescriptor = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

int StopSignalDescriptor()
{
    return signalDescriptor;
}

bool WaitForStopSignal(int milliseconds)
{
    if (stopSignal)
        return true;
    sigset_t set = StopSet();
    timespec timeout{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    int result;
    do {
        result = milliseconds < 0 ? sigwaitinfo(&set, nullptr) : sigtimedwait(&set, nullptr, &timeout);
    } while (result < 0 && errno == EINTR);
    if (result == SIGTERM || result == SIGINT)
        stopSignal = true;
    return stopSignal;
}

bool StopSignalReceived()
{
    return WaitForStopSignal(0);
}
