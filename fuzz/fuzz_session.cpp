// A whole client session of the telegram server in simulation
// (KTcpElsterServer's client handler) on a real loopback TCP connection: the
// client sends the input and closes its side; the session runs to its end.
//
// Input: the first byte picks the framing (bit 0: binary) and the trace
// switch (bit 1); the rest is what the client sends.
//
// Properties:
// - exactly one reply per request, in the session's framing (text: 24
//   lower-case hex digits and one LF; binary: 12 bytes), and the session ends
//   without a reply at the first request it cannot read: a line that is not
//   12 hex byte pairs, a binary telegram without 0x0D or with a wrong
//   checksum, the end of the stream;
// - every reply has a correct checksum;
// - the identification query is answered with the identification value;
//   a request that makes no frame or that the simulated device does not
//   answer gets the negative reply;
// - a read the simulated device answers comes back from the addressed
//   controller to the requester: bytes 0-1 the receiver's id nibbles, byte 2
//   0x0D, byte 3 the answer type 2, byte 4 the requester's low id nibble;
// - the replies are those of the simulated device on the same requests, in
//   order, starting from the same table.
#include <memory>
#include <string>

#include "FramingModel.h"
#include "FuzzSupport.h"
#include "LoopbackLink.h"
#include "can/TextReaders.h"
#include "scan/ScanTable.h"
#include "scan/SimulatedDevice.h"
#include "telegramserver/KTcpElsterServer.h"

namespace {

class SessionServer : public KTcpElsterServer {
public:
    void Serve(KTcpCanClient& client) { HandleClient(client); }
};

SessionServer* server = nullptr;
uint16_t builtInIdentification = 0;

ComfortTelegram Negative() {
    ComfortTelegram t{};
    MakeReply(t, false);
    return t;
}

// The replies the session owes for this stream, and the checks on each.
std::string ExpectedReplies(ScanTable& table, const uint8_t* stream, size_t length, bool binary) {
    std::string replies;
    size_t pos = 0;
    for (;;) {
        ComfortTelegram request{};
        if (binary) {
            const FramedTelegram f = ModelReceiveBinary(stream + pos, length - pos, true);
            if (!f.ok) break;
            std::memcpy(request.bytes, stream + pos, 12);
            pos += f.used;
        } else {
            const FramedTelegram f = ModelReceiveLine(stream + pos, length - pos);
            if (!f.ok) break;
            const ExactText line(std::string(reinterpret_cast<const char*>(stream + pos), f.used).c_str());
            pos += f.used;
            if (!TelegramFromHex(line.c_str(), request)) break;
        }

        ComfortTelegram reply = Negative();
        KCanFrame frame{};
        if (IsIdentificationQuery(request)) {
            MakeIdentificationReply(reply, builtInIdentification);
            FUZZ_CHECK(reply[8] == builtInIdentification >> 8 && reply[9] == (builtInIdentification & 0xFF));
        } else if (SimulateRequest(table, request, reply)) {
            FUZZ_CHECK(TelegramToFrame(request, frame) && request[0] == 0x0D);
            if (ClassifyRequest(request) == rq_read) {
                FUZZ_CHECK(reply[0] == (request[2] & 0x0F) && reply[1] == (request[4] & 0x0F));
                FUZZ_CHECK(reply[2] == 0x0D && reply[3] == 2 && reply[4] == (request[1] & 0x0F));
            }
        } else {
            FUZZ_CHECK(TelegramsEqual(reply, Negative()));
        }
        FUZZ_CHECK(ChecksumOk(reply));

        if (binary) {
            replies.append(reinterpret_cast<const char*>(reply.bytes), 12);
        } else {
            char hex[25];
            TelegramToHex(reply, hex);
            replies += std::string(hex) + "\n";
        }
    }
    return replies;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    LoopbackLink::SilenceStdout();
    LoopbackLink::StartListener();
    server = new SessionServer;  // never listens: sessions are handed to it here
    server->simulation = true;
    const std::shared_ptr<ScanTable> builtIn = ScanTable::BuiltIn();
    FUZZ_CHECK(builtIn != nullptr);
    builtInIdentification = builtIn->Identification();
    server->identification = builtInIdentification;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Requests and replies must fit the socket buffers: nobody reads meanwhile.
    if (size == 0 || size > 4096) return 0;
    const bool binary = data[0] & 1;
    const uint8_t* stream = data + 1;
    const size_t length = size - 1;

    // The model and the session each start from a fresh built-in table, as
    // simulated writes change it.
    const std::shared_ptr<ScanTable> modelTable = ScanTable::BuiltIn();
    FUZZ_CHECK(modelTable != nullptr);
    const std::string expected = ExpectedReplies(*modelTable, stream, length, binary);
    server->SetScanTable(ScanTable::BuiltIn());

    server->binaryProtocol = binary;
    server->trace = data[0] & 2;
    LoopbackLink link;
    FUZZ_CHECK(link.Open());
    FUZZ_CHECK(link.SendAndEnd(stream, length));
    std::string replies;
    {
        KTcpCanClient client;
        client.AdoptSocket(link.server(), AF_INET, SOCK_STREAM, 0);
        client.SetConnected(true);
        server->Serve(client);
        replies = link.ReceiveWaiting();
        link.Abort();
        client.Disconnect();  // as the server's accept step does after a session
    }
    FUZZ_CHECK(replies == expected);
    if (!binary) {
        for (size_t p = 0; p < replies.size(); p += 25) {
            for (size_t i = 0; i < 24; ++i) {
                const char c = replies[p + i];
                FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
            }
            FUZZ_CHECK(replies[p + 24] == '\n');
        }
    }
    return 0;
}
