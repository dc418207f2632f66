// The receive line of the ASCII CAN adapters (AsciiCanLine), driven by any
// sequence of received bytes, polls without a byte, clock steps, sends and
// resets, and compared step by step with a plain model of the adapter line.
//
// Input: the first byte picks the clock start (bit 0: just before the clock
// wraps). Every later byte is a received byte, one millisecond after the
// previous one, except 0xFF, which takes the next byte k as a command:
//   k = 0xFF      the byte 0xFF itself is received
//   k % 4 == 0    the clock steps (k >> 2) * 2 ms (0..126 ms)
//   k % 4 == 1    a poll that found no byte
//   k % 4 == 2    a send of the frame in the next 13 bytes (id, length byte
//                 taken as -1..9, data); bit 2 of k fails
//                 the line write, bit 3 the CR write
//   k % 4 == 3    reset (after an open)
//
// Properties:
// - the line never holds more than 126 bytes and is always zero-terminated;
// - the line, the acknowledgement wait and every frame produced agree with
//   the model: a CR completes a line longer than one character that parses
//   (its first 31 characters, as the driver copies it), and "z"/"Z" CR
//   yields the last frame sent once while it is awaited;
// - a frame produced from a received line re-formats to a line that parses back to it;
// - a send writes exactly the frame's line and then one CR.
#include <string>

#include "FrameChecks.h"
#include "FuzzSupport.h"
#include "can/FrameText.h"
#include "drivers/AsciiCanLine.h"

namespace {

constexpr int32_t clockWrap = AsciiCanLine::clockWrapMs;

// The adapter line as the serial adapter driver describes it.
struct Model {
    std::string line;
    int32_t lastByteTime = 0;
    bool awaitingAck = false;
    bool lastWasAck = false;  // the last frame produced was the acknowledged one
    CanFrame lastFrameSent{};

    static int32_t Elapsed(int32_t earlier, int32_t later)
    {
        int32_t d = later - earlier;
        return d < 0 ? d + clockWrap : d;
    }
    void NoByte(int32_t now)
    {
        if (!line.empty() && Elapsed(lastByteTime, now) > AsciiCanLine::defaultByteTimeoutMs)
            line.clear();
    }
    // False when the byte was dropped because the line was full.
    bool Store(uint8_t byte, int32_t now)
    {
        if (Elapsed(lastByteTime, now) > AsciiCanLine::defaultByteTimeoutMs)
            line.clear();
        if (line.size() >= static_cast<size_t>(AsciiCanLine::maxLength)) {
            line.clear();
            return false;
        }
        line.push_back(static_cast<char>(byte));
        lastByteTime = now;
        return true;
    }
    bool Interpret(uint8_t byte, CanFrame& frame)
    {
        if (byte == 0x07) {
            awaitingAck = false;
            return false;
        }
        if (byte == 't' || byte == 'T' || byte == 'r' || byte == 'R') {
            line.assign(1, static_cast<char>(byte));
            return false;
        }
        if (byte != 0x0D)
            return false;
        const std::string text = line.substr(0, line.size() - 1);
        line.clear();
        if (text.size() == 1) {
            if ((text[0] == 'z' || text[0] == 'Z') && awaitingAck) {
                awaitingAck = false;
                frame = lastFrameSent;
                lastWasAck = true;
                return true;
            }
            return false;
        }
        if (text.empty())
            return false;
        const ExactText copied(text.substr(0, 31).c_str());  // stops at a zero byte, as CopyLine does
        lastWasAck = false;
        return ParseAsciiLine(copied.c_str(), frame);
    }
};

void CheckSameState(const AsciiCanLine& line, const Model& model)
{
    FUZZ_CHECK(line.Length() >= 0 && line.Length() <= AsciiCanLine::maxLength);
    FUZZ_CHECK(static_cast<size_t>(line.Length()) == model.line.size());
    FUZZ_CHECK(std::memcmp(line.Text(), model.line.data(), model.line.size()) == 0);
    FUZZ_CHECK(line.Text()[line.Length()] == '\0');
    FUZZ_CHECK(line.AwaitingAck() == model.awaitingAck);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    InputBytes in(data + 1, size - 1);
    int32_t now = (data[0] & 1) ? clockWrap - 300 : 1000;
    auto tick = [&now](int32_t ms) { now = (now + ms) % clockWrap; };

    AsciiCanLine line;
    Model model;
    while (in.RestSize() > 0) {
        uint8_t byte = in.Byte();
        if (byte == 0xFF && in.RestSize() > 0) {
            const uint8_t k = in.Byte();
            if (k != 0xFF) {
                switch (k % 4) {
                    case 0:
                        tick((k >> 2) * 2);
                        break;
                    case 1:
                        line.NoByte(now);
                        model.NoByte(now);
                        break;
                    case 2: {
                        CanFrame f{};
                        f.canId = in.Word32();
                        f.length = static_cast<int32_t>(in.Byte() % 11) - 1;  // -1..9
                        for (auto& b : f.data)
                            b = in.Byte();
                        int writes = 0;
                        std::string written;
                        const bool failWrite = k & 4;
                        const bool sent = line.SendFrame(f, [&](const void* bytes, int count) {
                            ++writes;
                            if (failWrite)
                                return false;
                            written.append(static_cast<const char*>(bytes), static_cast<size_t>(count));
                            return true;
                        });
                        model.awaitingAck = false;
                        if (f.length >= 0 && f.length <= 8) {
                            ExactBuffer expected(27);
                            FormatAsciiLine(f, expected.get());
                            // One write of the line and its CR; the receive line is
                            // emptied whether or not it went out.
                            model.line.clear();
                            model.awaitingAck = !failWrite;
                            FUZZ_CHECK(writes == 1);
                            FUZZ_CHECK(sent == !failWrite);
                            if (sent) {
                                FUZZ_CHECK(written == std::string(expected.get()) + "\r");
                                model.lastFrameSent = f;
                                FUZZ_CHECK(SameFrame(line.LastFrameSent(), f));
                            }
                        } else {
                            FUZZ_CHECK(!sent && writes == 0);
                        }
                        break;
                    }
                    default:
                        line.Reset();
                        model.line.clear();
                        model.awaitingAck = false;
                        break;
                }
                CheckSameState(line, model);
                continue;
            }
        }
        tick(1);
        CanFrame produced{}, expected{};
        const bool got = line.Feed(byte, now, produced);
        bool want = false;
        if (model.Store(byte, now))
            want = model.Interpret(byte, expected);
        FUZZ_CHECK(got == want);
        if (got) {
            FUZZ_CHECK(SameFrame(produced, expected));
            // The acknowledged frame is the record sent, whatever it holds.
            if (!model.lastWasAck)
                CheckAsciiRoundTrip(produced);
        }
        CheckSameState(line, model);
    }
    return 0;
}
