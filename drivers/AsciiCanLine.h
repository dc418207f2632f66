#pragma once
// The receive line and acknowledgement state of an ASCII CAN adapter, apart
// from the transport: the serial and the TCP adapter drivers feed it the
// bytes they read and hand it their write operation for a send.
//
// Receiving: bytes are gathered into a line of at most 126 bytes. A frame
// letter (t, T, r, R) restarts the line; a CR ends it and a complete line is
// parsed as a frame; a partial line whose next byte is more than 50 ms late is
// discarded. A lone "z" or "Z" line while a sent frame awaits its
// acknowledgement yields a copy of that frame once; BEL (the adapter refused
// something) clears the wait.
//
// Not thread-safe: the driver holds its own lock around every call, so that
// its receive path sees the new last frame sent whenever it sees the wait.
#include <cstdint>
#include <functional>

#include "can/CanFrame.h"

class AsciiCanLine {
public:
    // Results of Store besides a stored byte (0..255).
    static constexpr int noByte = 0x1000;
    static constexpr int lineFull = 0x2000;
    static constexpr int maxLength = 126;
    static constexpr int32_t defaultByteTimeoutMs = 50;
    // ClockMs counts milliseconds modulo this and wraps to 0.
    static constexpr int32_t clockWrapMs = 1000000000;

    // Writes count bytes to the adapter; true when all were handed over.
    using Writer = std::function<bool(const void* bytes, int count)>;
    // Waits one set-up pause; false when a stop ended it early.
    using Pause = std::function<bool()>;

    AsciiCanLine();

    // The adapter's set-up, one command per piece, each followed by a pause
    // (setupPauseMs unless the driver says otherwise): end any partial
    // command, close the channel, forward received frames and acknowledge
    // sent ones, ask the version, 20 kbit/s, open the channel.
    static constexpr const char* setupPieces[] = {"\r", "C\r", "X1\r", "V\r", "S1\r", "O\r"};
    static constexpr int setupPauseMs = 100;
    // Writes the set-up, each piece followed by pause(). The adapter's
    // replies (CR, the version line) are not awaited: the receive path drops
    // them. A pause that a stop ends early ends the set-up there (false):
    // the pieces not yet written are left out.
    static bool SendSetup(const Writer& write, const Pause& pause);

    // The line assembly alone (the serial driver's byte reader): r is a
    // received byte or noByte. Discards an overdue partial line, then stores
    // the byte. Results: the byte when stored; noByte when none was given;
    // lineFull when the line already held 126 bytes (line emptied, byte dropped).
    int Store(int r, int32_t nowMs);
    // Acts on a byte that Store has just stored; true when it completed a
    // frame (a parsed line, time-stamped, or the acknowledged frame sent).
    bool Interpret(int byte, CanFrame& frame);
    // Store and Interpret of one received byte.
    bool Feed(uint8_t byte, int32_t nowMs, CanFrame& frame);
    // A poll that found no byte: an overdue partial line is discarded.
    void NoByte(int32_t nowMs);
    // Milliseconds from nowMs until a partial line becomes overdue (a wait
    // for its next byte may end then, at least 0); -1 when the line is empty.
    int32_t MsUntilOverdue(int32_t nowMs) const;
    void Clear();

    // The send algorithm of the adapter: the frame line ended by a single
    // CR, in one write. While it is under way the frame is awaited; after it
    // the frame is the last frame sent, time-stamped. False when the write
    // failed.
    bool SendFrame(const CanFrame& frame, const Writer& write);
    // Forgets any awaited acknowledgement and empties the line (after open).
    void Reset();

    int Length() const { return length; }
    // The line gathered so far, zero-terminated.
    const char* Text() const { return line; }
    bool AwaitingAck() const { return awaitingAck; }
    const CanFrame& LastFrameSent() const { return lastFrameSent; }
    int32_t ByteTimeout() const { return byteTimeout; }
    void SetByteTimeout(int32_t ms) { byteTimeout = ms; }

    // Milliseconds of a monotonic clock, wrapping at 10^9.
    static int32_t ClockMs();
    // later - earlier on that clock, across the wrap.
    static int32_t Elapsed(int32_t earlier, int32_t later);

private:
    int32_t byteTimeout = defaultByteTimeoutMs;
    int32_t lastByteTime = 0;
    int length = 0;
    char line[128];
    CanFrame lastFrameSent;
    bool awaitingAck = false;
};
