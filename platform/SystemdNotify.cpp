#include "platform/SystemdNotify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/Deadline.h"

SystemdNotifier::SystemdNotifier() : SystemdNotifier(getenv("NOTIFY_SOCKET"))
{}

SystemdNotifier::SystemdNotifier(const char* socketName)
{
    if (socketName == nullptr || socketName[0] == '\0')
        return;
    // Only a path or an abstract name: the manager offers nothing else to a
    // process of its own.
    if (socketName[0] != '/' && socketName[0] != '@')
        return;
    address = socketName;
    if (address[0] == '@')
        address[0] = '\0';
    if (address.size() >= sizeof(sockaddr_un::sun_path))
        return;
    socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    enabled = socket != -1;
}

SystemdNotifier::~SystemdNotifier()
{
    if (socket != -1)
        close(socket);
}

bool SystemdNotifier::Notify(const std::string& message)
{
    if (!enabled)
        return false;
    sockaddr_un peer{};
    peer.sun_family = AF_UNIX;
    memcpy(peer.sun_path, address.data(), address.size());
    // A path is counted with its terminating zero, an abstract name without.
    const size_t nameLength = address[0] == '\0' ? address.size() : address.size() + 1;
    const auto peerLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + nameLength);
    ssize_t sent;
    do {
        sent = sendto(socket, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                      reinterpret_cast<const sockaddr*>(&peer), peerLength);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(message.size());
}

int SystemdNotifier::WatchdogIntervalMs()
{
    const char* pidText = getenv("WATCHDOG_PID");
    if (pidText != nullptr && pidText[0] != '\0') {
        char* end = nullptr;
        long pid = strtol(pidText, &end, 10);
        if (*end != '\0' || pid != static_cast<long>(getpid()))
            return 0;
    }
    const char* usecText = getenv("WATCHDOG_USEC");
    if (usecText == nullptr || usecText[0] == '\0')
        return 0;
    char* end = nullptr;
    errno = 0;
    unsigned long long usec = strtoull(usecText, &end, 10);
    if (*end != '\0' || errno != 0 || usec == 0 || usecText[0] == '-')
        return 0;
    unsigned long long ms = usec / 2000;
    if (ms < 1)
        ms = 1;
    if (ms > 1000000000ULL)
        ms = 1000000000ULL;
    return static_cast<int>(ms);
}

ServiceWatchdog::ServiceWatchdog(SystemdNotifier& notifierToUse, int interval, std::function<bool()> isAlive)
    : notifier(notifierToUse)
    , intervalMs(interval)
    , alive(std::move(isAlive))
{}

ServiceWatchdog::~ServiceWatchdog()
{
    thread.RequestStop();
    thread.WaitFor();
}

void ServiceWatchdog::Start()
{
    if (notifier.IsEnabled() && intervalMs > 0)
        thread.Start();
}

void ServiceWatchdog::Run()
{
    Deadline next = Deadline::In(intervalMs);
    while (!thread.IsStopRequested()) {
        WaitResult result = WaitForDescriptor(-1, 0, &wake, next.RemainingMs());
        if (thread.IsStopRequested())
            break;
        if (result == WaitResult::woken) {
            wake.Clear();
            continue;
        }
        if (!next.Passed())
            continue;
        if (!alive || alive())
            notifier.WatchdogPing();
        next = Deadline::In(intervalMs);
    }
}
