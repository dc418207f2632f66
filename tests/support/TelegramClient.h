#pragma once
// A plain TCP client for the tests of the telegram server: connects to
// 127.0.0.1 (retrying while the server comes up), sends text or raw bytes and
// reads replies with time-outs. Everything received is kept in one buffer, so
// a test can tell "no reply" from "a reply" and "closed".
#include <cstddef>
#include <cstdint>
#include <string>

class TelegramClient {
public:
    TelegramClient() = default;
    ~TelegramClient();
    TelegramClient(const TelegramClient&) = delete;
    TelegramClient& operator=(const TelegramClient&) = delete;

    // Connects to 127.0.0.1:port, retrying every 20 ms until timeoutMs passed.
    bool Connect(uint16_t port = 5524, int timeoutMs = defaultTimeoutMs);
    bool IsConnected() const { return fd >= 0; }

    // Sends all bytes; false when the connection is gone.
    bool Send(const std::string& bytes);
    bool Send(const void* data, size_t length);

    // Reads one line; line receives it without its LF. False on time-out or
    // close before the LF.
    bool ReadLine(std::string& line, int timeoutMs = defaultTimeoutMs);
    // Reads exactly count bytes. False on time-out or close before.
    bool ReadBytes(size_t count, std::string& bytes, int timeoutMs = defaultTimeoutMs);
    // Sends the line with an LF and reads the reply line ("" when none came).
    std::string Request(const std::string& line, int timeoutMs = defaultTimeoutMs);

    // Waits until the server closes (or resets) the connection. Bytes that
    // arrive meanwhile are kept (Pending()). False on time-out.
    bool WaitForClose(int timeoutMs = defaultTimeoutMs);
    // True when the peer has closed the connection (seen by a read).
    bool PeerClosed() const { return peerClosed; }
    // Bytes received and not yet taken by a read.
    const std::string& Pending() const { return pending; }

    // Closes the connection with a reset (SO_LINGER 0) instead of a FIN.
    void Reset();
    void Close();
    int Fd() const { return fd; }

    static constexpr int defaultTimeoutMs = 10000;

private:
    // Receives what is there within timeoutMs into pending; false on
    // time-out, close or error.
    bool Fill(int timeoutMs);

    int fd = -1;
    bool peerClosed = false;
    std::string pending;
};
