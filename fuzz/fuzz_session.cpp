// A whole client session of the telegram server in simulation
// (TelegramServer's client handler) on a client whose byte stream is the
// input in memory: the session reads it through the client's own framings
// until it ends, and the replies it sends are collected. Nothing waits, so
// the session runs as fast as its code; the same framings on a real socket
// are fuzz_client_receive's.
//
// Input: the first byte picks the framing (bit 0: binary), the trace switch
// (bit 1) and the most bytes one receive hands over (bits 2-7; 0: as many as
// asked); the rest is what the client sends.
//
// Properties:
// - exactly one reply per request, in the session's framing (text: 24
//   lower-case hex digits and one LF; binary: 12 bytes), each in one send,
//   and the session ends without a reply at the first request it cannot
//   read: a line that is not 12 hex byte pairs, a binary telegram without
//   0x0D or with a wrong checksum, the end of the stream;
// - every reply has a correct checksum;
// - the identification query is answered with the identification value;
//   a request that makes no frame or that the simulated device does not
//   answer gets the negative reply;
// - a read the simulated device answers comes back from the addressed
//   controller to the requester: bytes 0-1 the receiver's id nibbles, byte 2
//   0x0D, byte 3 the answer type 2, byte 4 the requester's low id nibble;
// - the replies are those of the simulated device on the same requests, in
//   order, starting from the same table, however the stream is cut into
//   receives; afterwards every row a write addressed holds the same value in
//   the session's table as in the model's.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "FramingModel.h"
#include "FuzzSupport.h"
#include "can/TextReaders.h"
#include "scan/ScanTable.h"
#include "scan/SimulatedAnswerer.h"
#include "scan/SimulatedDevice.h"
#include "telegramserver/TelegramServer.h"

namespace {

// A client whose stream is a block of memory that then ends; what the
// session sends is kept.
class MemoryClient : public TelegramConnection {
public:
    // At most mostPerReceive bytes come with one receive; every send must
    // be one whole reply of replyBytes.
    MemoryClient(ConnectionSettings settings, const uint8_t* bytes, size_t size, size_t mostPerReceive, int replyBytes)
        : TelegramConnection(settings)
        , stream(bytes)
        , length(size)
        , piece(mostPerReceive)
        , replySize(replyBytes)
    {}

    const std::string& Sent() const { return sent; }

protected:
    // What is not there yet never comes: no receive waits.
    int ReceiveBytes(uint8_t* buffer, int size, int) override
    {
        const size_t n = std::min({static_cast<size_t>(size), length - pos, piece});
        std::memcpy(buffer, stream + pos, n);
        pos += n;
        return static_cast<int>(n);
    }

    bool SendBytes(const void* bytes, int count, int) override
    {
        FUZZ_CHECK(count == replySize);
        sent.append(static_cast<const char*>(bytes), static_cast<size_t>(count));
        return true;
    }

private:
    const uint8_t* stream;
    size_t length;
    size_t pos = 0;
    size_t piece;
    int replySize;
    std::string sent;
};

SimulatedAnswerer* answerer = nullptr;
TelegramServer* server = nullptr;
uint16_t builtInIdentification = 0;

// Building the built-in table takes far longer than a session: the model's
// and the session's tables are kept from one input to the next, and the rows
// the requests wrote are put back after each.
std::shared_ptr<ScanTable> modelTable;
std::shared_ptr<ScanTable> sessionTable;

void FreshTables()
{
    modelTable = ScanTable::BuiltIn();
    sessionTable = ScanTable::BuiltIn();
    FUZZ_CHECK(modelTable != nullptr && sessionTable != nullptr);
    if (answerer != nullptr)
        answerer->SetScanTable(sessionTable);
}

// A row that a write request addresses, with its value before the request.
struct Written {
    uint16_t id;
    uint16_t index;
    uint16_t before;
};

// Puts the value back through the same Write the request used; false when
// the row does not take it (it holds value_not_available now).
bool PutBack(ScanTable& table, const Written& w)
{
    return table.Read(w.id, w.index) == w.before ||
           (table.Write(w.id, w.index, w.before) && table.Read(w.id, w.index) == w.before);
}

// Trace lines of the session go to stdout; libFuzzer reports on stderr.
void SilenceStdout()
{
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        close(null);
    }
}

ComfortTelegram Negative()
{
    ComfortTelegram t{};
    MakeReply(t, false);
    return t;
}

// The replies the session owes for this stream, and the checks on each.
std::string ExpectedReplies(ScanTable& table, const uint8_t* stream, size_t length, bool binary,
                            std::vector<Written>& writes)
{
    std::string replies;
    size_t pos = 0;
    for (;;) {
        ComfortTelegram request{};
        if (binary) {
            const FramedTelegram f = ModelReceiveBinary(stream + pos, length - pos, true);
            if (!f.ok)
                break;
            std::memcpy(request.bytes, stream + pos, 12);
            pos += f.used;
        } else {
            const FramedTelegram f = ModelReceiveLine(stream + pos, length - pos);
            if (!f.ok)
                break;
            const ExactText line(std::string(reinterpret_cast<const char*>(stream + pos), f.used).c_str());
            pos += f.used;
            if (!TelegramFromHex(line.c_str(), request))
                break;
        }

        ComfortTelegram reply = Negative();
        CanFrame frame{};
        const RequestClass kind = ClassifyRequest(request);
        if ((kind == rq_write_extended || kind == rq_write_short) && TelegramToFrame(request, frame)) {
            const auto id = static_cast<uint16_t>(frame.ReceiverId());
            const auto index = static_cast<uint16_t>(frame.ElementIndex());
            writes.push_back({id, index, table.Read(id, index)});
        }
        if (IsIdentificationQuery(request)) {
            MakeIdentificationReply(reply, builtInIdentification);
            FUZZ_CHECK(reply[8] == builtInIdentification >> 8 && reply[9] == (builtInIdentification & 0xFF));
        } else if (SimulateRequest(table, request, reply)) {
            FUZZ_CHECK(TelegramToFrame(request, frame) && request[0] == 0x0D);
            if (kind == rq_read) {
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

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SilenceStdout();
    FreshTables();
    builtInIdentification = modelTable->Identification();
    answerer = new SimulatedAnswerer(sessionTable);
    FUZZ_CHECK(answerer->Identification() == builtInIdentification);
    // Never listens: sessions are handed to it here, each on a connection
    // with its own framing and trace switch.
    TelegramServerSettings settings;
    // The rest after each reply would only make the runs slow.
    settings.replyPauseMs = 0;
    server = new TelegramServer(settings, *answerer);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Longer streams only repeat what shorter ones reach, more slowly.
    if (size == 0 || size > 4096)
        return 0;
    const bool binary = data[0] & 1;
    const size_t piece = data[0] >> 2;
    const uint8_t* stream = data + 1;
    const size_t length = size - 1;

    // The model and the session each start from a table with the built-in
    // values, as simulated writes change it.
    std::vector<Written> writes;
    const std::string expected = ExpectedReplies(*modelTable, stream, length, binary, writes);

    const bool trace = (data[0] & 2) != 0;
    MemoryClient client(ConnectionSettings{binary, trace, true}, stream, length, piece == 0 ? length : piece,
                        binary ? 12 : 25);
    server->Serve(client);
    const std::string& replies = client.Sent();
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

    for (const Written& w : writes)
        FUZZ_CHECK(sessionTable->Read(w.id, w.index) == modelTable->Read(w.id, w.index));
    // Backwards, so that a row written twice ends with its first value.
    bool putBack = true;
    for (auto w = writes.rbegin(); w != writes.rend() && putBack; ++w) {
        putBack = PutBack(*modelTable, *w) && PutBack(*sessionTable, *w);
    }
    if (!putBack)
        FreshTables();
    return 0;
}
