#include "drivers/AsciiCanLine.h"

#include <chrono>
#include <cstring>

#include "can/FrameText.h"

namespace {
constexpr char bel = 0x07;
constexpr char cr = 0x0D;
}  // namespace

AsciiCanLine::AsciiCanLine()
{
    line[0] = '\0';
    lastFrameSent.Clear();
}

bool AsciiCanLine::SendSetup(const Writer& write, const Pause& pause)
{
    for (const char* piece : setupPieces) {
        write(piece, static_cast<int>(std::strlen(piece)));
        if (!pause())
            return false;
    }
    return true;
}

int32_t AsciiCanLine::ClockMs()
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                  .count();
    return static_cast<int32_t>(ms % clockWrapMs);
}

int32_t AsciiCanLine::Elapsed(int32_t earlier, int32_t later)
{
    int32_t difference = later - earlier;
    if (difference < 0)
        difference += clockWrapMs;
    return difference;
}

void AsciiCanLine::Clear()
{
    length = 0;
    line[0] = '\0';
}

void AsciiCanLine::Reset()
{
    Clear();
    awaitingAck = false;
}

int AsciiCanLine::Store(int r, int32_t nowMs)
{
    if (r == noByte && length == 0)
        return noByte;
    if (Elapsed(lastByteTime, nowMs) > byteTimeout)
        Clear();
    if (r == noByte)
        return noByte;
    if (length >= maxLength) {
        Clear();
        return lineFull;
    }
    line[length++] = static_cast<char>(r);
    line[length] = '\0';
    lastByteTime = nowMs;
    return r;
}

void AsciiCanLine::NoByte(int32_t nowMs)
{
    Store(noByte, nowMs);
}

int32_t AsciiCanLine::MsUntilOverdue(int32_t nowMs) const
{
    if (length == 0)
        return -1;
    // Overdue means later than byteTimeout, so one millisecond more.
    int32_t left = byteTimeout + 1 - Elapsed(lastByteTime, nowMs);
    return left > 0 ? left : 0;
}

bool AsciiCanLine::Interpret(int byte, CanFrame& frame)
{
    switch (byte) {
        case bel:
            awaitingAck = false;
            return false;
        case 'R':
        case 'T':
        case 'r':
        case 't':
            // Whatever came before the frame letter was noise.
            line[0] = static_cast<char>(byte);
            line[1] = '\0';
            length = 1;
            return false;
        case cr:
            break;
        default:
            return false;
    }
    if (length == 2) {
        bool ack = (line[0] == 'z' || line[0] == 'Z') && awaitingAck;
        Clear();
        if (!ack)
            return false;
        awaitingAck = false;
        frame = lastFrameSent;
        frame.driverFlags |= frame_own_echo;
        return true;
    }
    if (length > 2) {
        line[length - 1] = '\0';
        char copy[32];
        CopyLine(copy, line);
        bool parsed = ParseAsciiLine(copy, frame);
        Clear();
        if (!parsed)
            return false;
        LocalTimeStamp(frame.day, frame.timeOfDay);
        return true;
    }
    Clear();
    return false;
}

bool AsciiCanLine::Feed(uint8_t byte, int32_t nowMs, CanFrame& frame)
{
    int r = Store(byte, nowMs);
    if (r >= noByte)
        return false;
    return Interpret(r, frame);
}

bool AsciiCanLine::SendFrame(const CanFrame& frame, const Writer& write)
{
    awaitingAck = false;
    // The line holds at most 8 data bytes; a longer record is no CAN frame.
    if (frame.length < 0 || frame.length > 8)
        return false;
    char text[32];
    CopyLine(text, nullptr);
    FormatAsciiLine(frame, text);
    // Line and CR in one write: one system call, and the adapter gets the
    // frame whole. The caller holds its lock over the send, so the receive
    // path sees the wait only together with the frame it belongs to.
    size_t size = strlen(text);
    text[size++] = cr;
    Clear();
    awaitingAck = true;
    if (!write(text, static_cast<int>(size))) {
        awaitingAck = false;
        return false;
    }
    lastFrameSent = frame;
    LocalTimeStamp(lastFrameSent.day, lastFrameSent.timeOfDay);
    return true;
}
