#pragma once
// A client of thermgate's monitor port that keeps every byte it received, for
// tests that look at the exact text (python-can is the other client).
//
//   MonitorClient monitor;
//   ASSERT_TRUE(monitor.Connect(port));
//   ASSERT_TRUE(monitor.ReadUntil("< hi >"));
//   monitor.Send("< open can0 >< rawmode >");
#include <cstdint>
#include <string>

class MonitorClient {
public:
    MonitorClient() = default;
    ~MonitorClient();
    MonitorClient(const MonitorClient&) = delete;
    MonitorClient& operator=(const MonitorClient&) = delete;

    // receiveBuffer > 0 sets the socket's receive buffer before it
    // connects: a client that stalls then holds back little.
    bool Connect(uint16_t port, int receiveBuffer = 0);
    bool Send(const std::string& text);
    // Sends as much of text as the connection takes within timeoutMs: the
    // count of bytes sent, or -1 when the connection failed or ended.
    long SendSome(const std::string& text, int timeoutMs);
    // Reads until the bytes received since the start hold text `count`
    // times; false when the time runs out or the server closes first.
    bool ReadUntil(const std::string& text, int timeoutMs = 30000, size_t count = 1);
    // Reads until the server closes the connection.
    bool WaitForClose(int timeoutMs = 30000);
    void Close();

    const std::string& Received() const { return received; }
    size_t CountOf(const std::string& text) const;

private:
    // One read, waiting up to timeoutMs; false on the end or an error.
    bool ReadSome(int timeoutMs);

    int fd = -1;
    bool closedByServer = false;
    std::string received;
};
