#pragma once
// The server side of a monitor connection as a client reads it: the
// messages of the socketcand raw mode, in angle brackets.
//
//   < hi >                                   the greeting
//   < ok >                                   an open or rawmode done
//   < frame 180 1700000000.123456 6201FA000C0032 >
//                                            a frame: 3 hex digits for an 11-bit
//                                            identifier, 8 for a 29-bit one (with
//                                            bit 29 set: an error frame), the time
//                                            stamp, 0 to 8 data bytes as hex
//                                            pairs without spaces (maybe none)
//   < error TEXT >   < echo >   < statistics ... >   and any other message
//
// Spaces, tabs, CR and LF between messages and between words are ignored,
// and a message may arrive in any number of pieces. Text outside the
// brackets (each word of it) and a frame message that does not read come
// back as such, and reading goes on. A message longer than maxMessage bytes,
// or a byte that is neither printable ASCII nor one of those four blanks,
// ends the reading: the reader is broken and takes nothing more.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "busmonitor/SocketcandFramer.h"
#include "can/CanFrame.h"

struct SocketcandMessage {
    enum class Kind {
        hi,
        ok,
        frame,
        error,  // text: what the server says
        echo,
        statistics,  // text: what follows the word
        other,       // a message of another word; text: the whole message
        malformed,   // a frame message that does not read; text: the whole message
        stray,       // text outside the brackets; text: the word
    };
    Kind kind = Kind::other;
    std::string text;
    // A frame: canId with id_extended (8 digits), length and data; counter
    // and times of day 0.
    CanFrame frame{};
    bool errorFrame = false;  // frame.canId holds the error class bits, without flags
    int64_t seconds = 0;
    int32_t microseconds = 0;  // 0..999999; digits beyond the sixth are dropped
};

class SocketcandMessages {
public:
    static constexpr size_t maxMessage = 1024;

    // Reads the bytes and appends the messages they complete.
    void Feed(const char* bytes, size_t count, std::vector<SocketcandMessage>& messages);
    bool IsBroken() const { return broken; }
    // Why the reading ended, for the user.
    const std::string& BrokenReason() const { return reason; }

private:
    void Complete(const std::string& text, std::vector<SocketcandMessage>& messages);
    void Break(std::string why);

    bool broken = false;
    std::string reason;
    SocketcandFramer framer{maxMessage, SocketcandFramer::Opening::startsAnew};
    std::vector<SocketcandPiece> pieces;  // of one Feed, kept for their room
};

// The words of a message without its brackets ("frame 180 1700000000.000000 62"),
// read as a frame; false when they are none.
bool ReadSocketcandFrame(const std::string& message, SocketcandMessage& frame);

// What a statistics message tells (thermgate's monitor port sends it when
// asked): counters since the server started, the bus load of the last
// seconds in percent, answer times in milliseconds, the server's uptime.
struct SocketcandStatistics {
    uint64_t rx = 0;
    uint64_t tx = 0;
    uint64_t errors = 0;
    double busLoadPercent = 0;
    uint64_t requests = 0;
    uint64_t answered = 0;
    uint64_t unanswered = 0;
    double answerMsMedian = 0;
    double answerMsP95 = 0;
    uint64_t dropped = 0;
    double uptimeSeconds = 0;
};
// The text of a statistics message (what follows the word: "rx=12 tx=3
// errors=0 busload=1.5 ..."), read: every word KEY=VALUE, the counters
// whole numbers, the others decimals ("12", "1.5"). False when a word is
// none of that, a value does not read or one of the keys above is missing;
// a key the reader does not know is passed over, so that a server may tell
// more.
bool ReadSocketcandStatistics(const std::string& text, SocketcandStatistics& statistics);
