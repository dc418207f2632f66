#pragma once
// The service manager's side of the notify socket for the tests: a datagram
// socket bound to a path or an abstract name ("@name"), whose Name() goes
// into NOTIFY_SOCKET. Every message received is kept, in order. Each wait
// looks only at the messages after the one the wait before found, so a
// sequence of waits checks the order in which they came.
#include <cstddef>
#include <string>
#include <vector>

class NotifyListener {
public:
    // Binds to name: a path, or "@..." for an abstract socket. IsBound()
    // tells whether that worked.
    explicit NotifyListener(std::string name);
    ~NotifyListener();
    NotifyListener(const NotifyListener&) = delete;
    NotifyListener& operator=(const NotifyListener&) = delete;

    bool IsBound() const { return fd >= 0; }
    const std::string& Name() const { return name; }
    // Receives until a message equal to text arrives (true) or timeoutMs
    // passes (false).
    bool WaitFor(const std::string& text, int timeoutMs = 20000);
    // Receives until a message starting with prefix arrives; the message is
    // handed back.
    bool WaitForPrefix(const std::string& prefix, std::string& message, int timeoutMs = 20000);
    // Every message received so far, in order.
    const std::vector<std::string>& Messages() const { return messages; }
    // The messages joined with " | ", for failure messages.
    std::string Seen() const;

private:
    // Receives one message within timeoutMs into messages; false on time-out.
    bool ReceiveOne(int timeoutMs);

    std::string name;
    int fd = -1;
    std::vector<std::string> messages;
    size_t consumed = 0;  // messages before this one were looked at by a wait that found its own
};
