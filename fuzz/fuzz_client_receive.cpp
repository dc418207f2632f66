// The two telegram framings of a client session (KTcpCanClient ReceiveLine
// and ReceiveBinary) on a real loopback TCP connection: the peer sends the
// input and closes its side, the session reads until the stream ends.
//
// Input: the first byte picks the framing (bit 0: binary), the trace switch
// (bit 1) and, for binary, whether the start byte 0x0D is required (bit 2
// clear). The rest is what the client sends.
//
// Properties, against a plain model of the framings on that stream:
// - text: a line is accepted only with 1 to 35 characters before its LF; the
//   line buffer (37 bytes, exactly) holds those characters and the LF,
//   zero-terminated; a lone LF, 36 characters without LF or the end of the
//   stream refuse it; nothing is read beyond the LF;
// - binary: a telegram is accepted only as 12 bytes (starting 0x0D when
//   required) with a correct checksum, and then holds them; a refused
//   telegram that ended early leaves the negative reply;
// - each result and each consumed byte matches the model, so the session
//   neither skips nor re-reads bytes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "FuzzSupport.h"
#include "telegramserver/KTcpCanClient.h"

namespace {

int listener = -1;
sockaddr_in listenAddress{};

// The peer's socket; closed with a reset so that no connection lingers in
// TIME_WAIT and the fuzzer never runs out of ports.
void CloseWithReset(int fd) {
    linger hard{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(fd);
}

struct Connection {
    int peer = -1;
    int server = -1;
    bool Open() {
        peer = socket(AF_INET, SOCK_STREAM, 0);
        if (peer < 0) return false;
        if (connect(peer, reinterpret_cast<const sockaddr*>(&listenAddress), sizeof listenAddress) != 0) return false;
        server = accept(listener, nullptr, nullptr);
        return server >= 0;
    }
};

bool SendAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The trace messages go to stdout; libFuzzer reports on stderr.
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    listener = socket(AF_INET, SOCK_STREAM, 0);
    listenAddress.sin_family = AF_INET;
    listenAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    listenAddress.sin_port = 0;
    socklen_t length = sizeof listenAddress;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&listenAddress), sizeof listenAddress) != 0 ||
        listen(listener, 16) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&listenAddress), &length) != 0) {
        std::fprintf(stderr, "no loopback listener\n");
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Everything must fit the socket buffers, as it is sent before reading.
    if (size == 0 || size > 4096) return 0;
    const bool binary = data[0] & 1;
    const bool trace = data[0] & 2;
    const bool requireStart = !(data[0] & 4);
    const uint8_t* stream = data + 1;
    const size_t length = size - 1;

    Connection c;
    FUZZ_CHECK(c.Open());
    FUZZ_CHECK(SendAll(c.peer, stream, length));
    shutdown(c.peer, SHUT_WR);

    {
        KTcpCanClient client;
        client.AdoptSocket(c.server, AF_INET, SOCK_STREAM, 0);
        client.SetConnected(true);
        client.SetSessionFlag(trace);
        client.requireStartByte = requireStart;

        size_t pos = 0;  // the model's read position
        while (pos < length) {
            if (!binary) {
                ExactBuffer line(KTcpCanClient::lineBufferSize);
                const bool ok = client.ReceiveLine(line.get());
                // The model: 1 byte; LF refuses; then up to 35 more until LF.
                bool expected = false;
                size_t n = 0;
                if (stream[pos] != '\n') {
                    for (n = 1; n < 36 && pos + n < length; ++n) {
                        if (stream[pos + n] == '\n') {
                            expected = true;
                            ++n;
                            break;
                        }
                    }
                } else {
                    n = 1;
                }
                FUZZ_CHECK(ok == expected);
                if (ok) {
                    FUZZ_CHECK(std::memcmp(line.get(), stream + pos, n) == 0);
                    FUZZ_CHECK(line.get()[n] == '\0');
                }
                pos += n;
            } else {
                ComfortTelegram t{};
                const bool ok = client.ReceiveBinary(t);
                size_t n = 1;
                bool expected = false;
                bool complete = false;
                if (!requireStart || stream[pos] == 0x0D) {
                    complete = pos + 12 <= length;
                    n = complete ? 12 : length - pos;
                    if (complete) {
                        ComfortTelegram sent{};
                        std::memcpy(sent.bytes, stream + pos, 12);
                        expected = ChecksumOk(sent);
                    }
                }
                FUZZ_CHECK(ok == expected);
                if (ok) FUZZ_CHECK(std::memcmp(t.bytes, stream + pos, 12) == 0);
                if (!complete) {
                    ComfortTelegram negative{};
                    MakeReply(negative, false);
                    FUZZ_CHECK(TelegramsEqual(t, negative));
                }
                pos += n;
            }
        }
        // The stream has ended: one more read finds nothing.
        if (binary) {
            ComfortTelegram t{};
            FUZZ_CHECK(!client.ReceiveBinary(t));
        } else {
            ExactBuffer line(KTcpCanClient::lineBufferSize);
            FUZZ_CHECK(!client.ReceiveLine(line.get()));
        }
        CloseWithReset(c.peer);
    }
    return 0;
}
