#pragma once
// Tells the service manager about the program's state (READY=1 once the
// program serves, STOPPING=1 when it ends) over the datagram socket named by
// NOTIFY_SOCKET. Nothing happens when the program runs outside a unit of
// Type=notify (no NOTIFY_SOCKET).
#include <string>

// Sends one state text; false when there is no socket or the send failed.
bool NotifyServiceManager(const std::string& state);
