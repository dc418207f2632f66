#pragma once
// The framing of the socketcand protocol, as both ends read it: messages in
// angle brackets, "< open can0 >", "< frame 180 1700000000.123456 62 >".
// Spaces, tabs, CR and LF between messages are ignored, and a message may
// arrive in any number of pieces. Text outside the brackets comes back as
// stray words, one per word (a word ends at a blank or a '<', which then
// opens a message). A message or word longer than the cap, or a byte that is
// neither printable ASCII nor one of those four blanks, ends the reading:
// the framer is broken and takes nothing more.
//
// The monitor port reads its clients' commands with it (a short cap: they
// are short), and a client reads the port's messages (a cap that takes the
// longest of them, the statistics line). The two differ in one more rule:
// a '<' inside a message either opens a new one (the client: a message that
// never ended does not read) or is part of its text (the port: the command
// it spoils is refused as unknown).
#include <cstddef>
#include <string>
#include <vector>

struct SocketcandPiece {
    enum class Kind {
        message,  // text: what came between '<' and '>', as it came
        stray,    // text: one word outside the brackets
        unended,  // a '<' opened a new message inside one; text: what came of the old one
        tooLong,  // the reading ends: a message or word over the cap
        notText,  // the reading ends: a byte neither printable nor blank
    };
    Kind kind;
    std::string text;

    bool operator==(const SocketcandPiece& other) const { return kind == other.kind && text == other.text; }
};

bool IsSocketcandBlank(char c);
bool IsSocketcandPrintable(char c);
// The words of a message, split at blanks.
std::vector<std::string> SocketcandWords(const std::string& text);

class SocketcandFramer {
public:
    enum class Opening {
        startsAnew,  // a '<' inside a message ends it unended and opens another
        isText,      // a '<' inside a message is part of its text
    };

    SocketcandFramer(size_t maxMessage, Opening opening) : cap(maxMessage), inside(opening) {}

    // Reads the bytes and appends the pieces they complete; after a tooLong
    // or notText piece nothing more is read.
    void Feed(const char* bytes, size_t count, std::vector<SocketcandPiece>& pieces);
    bool IsBroken() const { return broken; }
    size_t MaxMessage() const { return cap; }

private:
    enum class State { between, message, stray };

    // Adds c to the text; a full text ends the reading instead.
    void Append(char c, std::vector<SocketcandPiece>& pieces);

    size_t cap;
    Opening inside;
    State state = State::between;
    bool broken = false;
    std::string text;  // the message after '<', or the stray word, so far
};
