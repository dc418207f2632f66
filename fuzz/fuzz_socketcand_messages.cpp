// SocketcandMessages (the client side of a monitor port) on any bytes, fed
// in pieces of any size.
//
// Properties:
// - the messages do not depend on how the bytes are split into pieces;
// - every text a message carries is printable;
// - a frame has 0 to 8 bytes, an 11-bit identifier or a flagged 29-bit one
//   (or an error class), microseconds below a million, and reads back the
//   same from the message a server would send for it;
// - every message's text may be read as statistics; counters that read
//   are written back in the server's form and read back the same;
// - the reader breaks at once on a byte that is neither printable nor a
//   blank, and takes nothing more after it breaks.
#include <cstdio>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "busmonitor/SocketcandMessages.h"

namespace {

using Kind = SocketcandMessage::Kind;

struct Outcome {
    std::vector<SocketcandMessage> messages;
    bool broken = false;
};

Outcome Read(const uint8_t* data, size_t size, size_t firstPiece)
{
    SocketcandMessages reader;
    Outcome outcome;
    size_t at = 0;
    size_t piece = firstPiece;
    while (at < size) {
        const size_t n = piece < size - at ? piece : size - at;
        reader.Feed(reinterpret_cast<const char*>(data) + at, n, outcome.messages);
        at += n;
        piece = piece * 5 % 11 + 1;
    }
    outcome.broken = reader.IsBroken();
    return outcome;
}

bool Same(const SocketcandMessage& a, const SocketcandMessage& b)
{
    if (a.kind != b.kind || a.text != b.text || a.errorFrame != b.errorFrame || a.seconds != b.seconds ||
        a.microseconds != b.microseconds || a.frame.canId != b.frame.canId || a.frame.length != b.frame.length)
        return false;
    for (int i = 0; i < a.frame.length && i < 8; ++i) {
        if (a.frame.data[i] != b.frame.data[i])
            return false;
    }
    return true;
}

bool SameOutcome(const Outcome& a, const Outcome& b)
{
    if (a.broken != b.broken || a.messages.size() != b.messages.size())
        return false;
    for (size_t i = 0; i < a.messages.size(); ++i) {
        if (!Same(a.messages[i], b.messages[i]))
            return false;
    }
    return true;
}

bool Printable(const std::string& text)
{
    for (char c : text) {
        if (c < 0x20 || c > 0x7E)
            return false;
    }
    return true;
}

// The statistics text a server sends for the counters (the decimals are
// not compared: any will do).
std::string StatisticsText(const SocketcandStatistics& s)
{
    char text[512];
    std::snprintf(text, sizeof text,
                  "rx=%llu tx=%llu errors=%llu busload=0.0 requests=%llu answered=%llu unanswered=%llu "
                  "answer_ms_median=0.0 answer_ms_p95=0.0 dropped=%llu uptime=0",
                  static_cast<unsigned long long>(s.rx), static_cast<unsigned long long>(s.tx),
                  static_cast<unsigned long long>(s.errors), static_cast<unsigned long long>(s.requests),
                  static_cast<unsigned long long>(s.answered), static_cast<unsigned long long>(s.unanswered),
                  static_cast<unsigned long long>(s.dropped));
    return text;
}

// The frame message a server sends for the frame.
std::string MessageOf(const SocketcandMessage& m)
{
    char text[96];
    const bool extended = (m.frame.canId & id_extended) != 0;
    unsigned id = m.frame.canId & 0x1FFFFFFFu;
    if (m.errorFrame)
        id |= 0x20000000u;
    int at =
        std::snprintf(text, sizeof text, extended || m.errorFrame ? "frame %08X %lld.%06d " : "frame %03X %lld.%06d ",
                      id, static_cast<long long>(m.seconds), static_cast<int>(m.microseconds));
    for (int i = 0; i < m.frame.length; ++i)
        at += std::snprintf(text + at, sizeof text - static_cast<size_t>(at), "%02X", m.frame.data[i]);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Outcome whole = Read(data, size, size);
    FUZZ_CHECK(SameOutcome(whole, Read(data, size, size > 0 ? data[0] % 7 + 1 : 1)));

    for (const SocketcandMessage& m : whole.messages) {
        FUZZ_CHECK(Printable(m.text));
        SocketcandStatistics counted;
        if (ReadSocketcandStatistics(m.text, counted)) {
            SocketcandStatistics back;
            FUZZ_CHECK(ReadSocketcandStatistics(StatisticsText(counted), back));
            FUZZ_CHECK(back.rx == counted.rx && back.tx == counted.tx && back.errors == counted.errors &&
                       back.requests == counted.requests && back.answered == counted.answered &&
                       back.unanswered == counted.unanswered && back.dropped == counted.dropped);
        }
        if (m.kind != Kind::frame)
            continue;
        FUZZ_CHECK(m.frame.length >= 0 && m.frame.length <= 8);
        FUZZ_CHECK(m.microseconds >= 0 && m.microseconds < 1000000);
        FUZZ_CHECK((m.frame.canId & id_remote) == 0);
        if (m.errorFrame || (m.frame.canId & id_extended) != 0)
            FUZZ_CHECK((m.frame.canId & ~id_extended) <= 0x1FFFFFFFu);
        else
            FUZZ_CHECK(m.frame.canId <= 0x7FF);
        SocketcandMessage back;
        FUZZ_CHECK(ReadSocketcandFrame(MessageOf(m), back));
        FUZZ_CHECK(Same(back, m));
    }

    // A byte that is neither printable nor blank breaks the reader: nothing
    // of what follows it is read.
    for (size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if ((c >= 0x20 && c <= 0x7E) || c == '\t' || c == '\r' || c == '\n')
            continue;
        FUZZ_CHECK(whole.broken);
        FUZZ_CHECK(SameOutcome(whole, Read(data, i + 1, i + 1)));
        break;
    }
    return 0;
}
