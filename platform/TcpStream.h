#pragma once
// A connected TCP client with whole-buffer transfers.
#include "platform/NetSocket.h"

class TcpStream : public NetSocket {
public:
    TcpStream();
    ~TcpStream() override;

    // Connects to the remote host and port; false (socket closed, message
    // printed) when refused, unreachable or not done within timeoutMs.
    bool Connect(int timeoutMs);
    void Disconnect();
    // Reads exactly count bytes (buffer holds count + 1; a zero byte follows them).
    bool ReadBuffer(void* buffer, int count);
    // Sends count bytes, at most 10240 per send call.
    bool SendBuffer(const void* data, int count, int timeoutMs);

    bool IsConnected() const { return connected; }
    void SetConnected(bool value) { connected = value; }
    int ReadTimeout() const { return readTimeout; }
    void SetReadTimeout(int ms) { readTimeout = ms; }

    // The report of a read that ended with `missing` of `count` bytes not
    // received within the read time-out.
    void ReportReadFailure(int error, int missing, int count) const;

protected:
    bool connected = false;
    int readTimeout = 2000;

private:
    // After a non-blocking connect became writable: did it succeed?
    bool ConnectSucceeded();
};
