#pragma once
// Tells the service manager how the program stands, over the datagram
// socket that NOTIFY_SOCKET names (a path, or "@name" for an abstract
// socket): ready to serve, a status line, the watchdog's ping, stopping.
// Without NOTIFY_SOCKET (a program started by hand) every call does nothing.
//
// ServiceWatchdog pings at half of the interval the manager asks for
// (WATCHDOG_USEC), from a thread of its own, and only while the program's
// own threads are alive: a program whose accept loop or receive thread has
// ended is left to the manager, which restarts it.
#include <functional>
#include <string>

#include "platform/StoppableThread.h"
#include "platform/WakeEvent.h"

class SystemdNotifier {
public:
    // The socket that NOTIFY_SOCKET names.
    SystemdNotifier();
    // The socket given (null or empty: none).
    explicit SystemdNotifier(const char* socketName);
    ~SystemdNotifier();
    SystemdNotifier(const SystemdNotifier&) = delete;
    SystemdNotifier& operator=(const SystemdNotifier&) = delete;

    bool IsEnabled() const { return enabled; }
    // Sends one message ("READY=1", "STATUS=...", lines of "NAME=value");
    // false when there is no socket or the message could not be sent. Never
    // blocks; any thread may call.
    bool Notify(const std::string& message);
    bool Ready() { return Notify("READY=1"); }
    bool Status(const std::string& text) { return Notify("STATUS=" + text); }
    bool Stopping() { return Notify("STOPPING=1"); }
    bool WatchdogPing() { return Notify("WATCHDOG=1"); }

    // The ping interval the manager asks of this process in milliseconds:
    // half of WATCHDOG_USEC (at least 1); 0 when it asks none (the variable
    // is missing or bad, or WATCHDOG_PID names another process).
    static int WatchdogIntervalMs();

private:
    bool enabled = false;
    int socket = -1;
    std::string address;  // the socket's name; a leading '\0' for an abstract one
};

class ServiceWatchdog {
public:
    // alive is asked before every ping, on the watchdog's thread.
    ServiceWatchdog(SystemdNotifier& notifier, int intervalMs, std::function<bool()> alive);
    // Stops and joins the thread.
    ~ServiceWatchdog();
    ServiceWatchdog(const ServiceWatchdog&) = delete;
    ServiceWatchdog& operator=(const ServiceWatchdog&) = delete;

    // Starts pinging; does nothing when the notifier has no socket or the
    // interval is 0.
    void Start();

private:
    void Run();

    SystemdNotifier& notifier;
    const int intervalMs;
    std::function<bool()> alive;
    WakeEvent wake;
    // Last: stopped and joined before anything it uses goes away.
    StoppableThread thread{[this] { Run(); }, [this] { wake.Signal(); }};
};
