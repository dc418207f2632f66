#pragma once
// A raw HTTP/1.1 client for the tests of thermgate's HTTP server: it sends
// exactly the bytes a test gives (oversized or malformed ones included),
// reads the replies one by one and sees the server close the connection.
//
//   HttpPeer peer;
//   ASSERT_TRUE(peer.Connect(port));
//   peer.Send(HttpPeer::Get("/metrics"));
//   HttpReply reply;
//   ASSERT_TRUE(peer.ReadReply(reply));
#include <cstdint>
#include <map>
#include <string>

struct HttpReply {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    // The header's value, empty when absent.
    std::string Header(const std::string& lowerName) const;
};

class HttpPeer {
public:
    HttpPeer() = default;
    ~HttpPeer();
    HttpPeer(const HttpPeer&) = delete;
    HttpPeer& operator=(const HttpPeer&) = delete;

    bool Connect(uint16_t port, const std::string& address = "127.0.0.1");
    // Sends what the connection takes within timeoutMs; false when it ended
    // first (a server that refused the request may close before taking all).
    bool Send(const std::string& bytes, int timeoutMs = 30000);
    // The next reply: status line, headers and the body its Content-Length
    // gives (none for a reply to HEAD). False when the time runs out or the
    // connection ends before a whole reply came.
    bool ReadReply(HttpReply& reply, bool head = false, int timeoutMs = 30000);
    // Waits until the server closes the connection (bytes that come
    // meanwhile are kept for ReadReply); false when the time runs out.
    bool WaitForClose(int timeoutMs = 30000);
    // Waits until text has come after the replies read so far (a streamed
    // body's first bytes); false when the time runs out or the connection ends.
    bool WaitForText(const std::string& text, int timeoutMs = 30000);
    void Close();
    bool IsOpen() const { return fd >= 0; }

    // A request of method for path with Host and any extra header lines
    // (each ending in CRLF), and the body with its Content-Length when given.
    static std::string Request(const std::string& method, const std::string& path, const std::string& extra = "",
                               const std::string& body = "");
    static std::string Get(const std::string& path) { return Request("GET", path); }

    // One request on a connection of its own; false when no reply came.
    static bool Fetch(uint16_t port, const std::string& path, HttpReply& reply,
                      const std::string& address = "127.0.0.1");
    // The value of an unlabelled series of the server's /metrics; -1 when
    // there is no answer or no such series.
    static double Metric(uint16_t port, const std::string& name);

private:
    // One read, waiting up to timeoutMs; false on the end, an error or the time.
    bool ReadSome(int timeoutMs);

    int fd = -1;
    bool ended = false;
    std::string pending;
};
