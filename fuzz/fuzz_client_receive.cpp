// The two telegram framings of a client session (TelegramConnection ReceiveLine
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
#include "FramingModel.h"
#include "FuzzSupport.h"
#include "LoopbackLink.h"
#include "telegramserver/TelegramConnection.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    LoopbackLink::SilenceStdout();
    LoopbackLink::StartListener();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Everything must fit the socket buffers, as it is sent before reading.
    if (size == 0 || size > 4096)
        return 0;
    const bool binary = data[0] & 1;
    const bool trace = data[0] & 2;
    const bool requireStart = !(data[0] & 4);
    const uint8_t* stream = data + 1;
    const size_t length = size - 1;

    LoopbackLink link;
    FUZZ_CHECK(link.Open());
    FUZZ_CHECK(link.SendAndEnd(stream, length));

    {
        TelegramConnection client(ConnectionSettings{binary, trace, requireStart});
        client.Adopt(link.server());

        size_t pos = 0;  // the model's read position
        while (pos < length) {
            if (!binary) {
                ExactBuffer line(TelegramConnection::lineBufferSize);
                const bool ok = client.ReceiveLine(line.get());
                const FramedTelegram expected = ModelReceiveLine(stream + pos, length - pos);
                FUZZ_CHECK(ok == expected.ok);
                if (ok) {
                    FUZZ_CHECK(std::memcmp(line.get(), stream + pos, expected.used) == 0);
                    FUZZ_CHECK(line.get()[expected.used] == '\0');
                }
                pos += expected.used;
            } else {
                ComfortTelegram t{};
                const bool ok = client.ReceiveBinary(t);
                const FramedTelegram expected = ModelReceiveBinary(stream + pos, length - pos, requireStart);
                FUZZ_CHECK(ok == expected.ok);
                if (ok)
                    FUZZ_CHECK(std::memcmp(t.bytes, stream + pos, 12) == 0);
                if (!expected.complete) {
                    ComfortTelegram negative{};
                    MakeReply(negative, false);
                    FUZZ_CHECK(TelegramsEqual(t, negative));
                }
                pos += expected.used;
            }
        }
        // The stream has ended: one more read finds nothing.
        if (binary) {
            ComfortTelegram t{};
            FUZZ_CHECK(!client.ReceiveBinary(t));
        } else {
            ExactBuffer line(TelegramConnection::lineBufferSize);
            FUZZ_CHECK(!client.ReceiveLine(line.get()));
        }
        link.Abort();
    }
    return 0;
}
