#pragma once
// The client side of a monitor connection, as the raw mode of the socketcand
// protocol has it: messages in angle brackets, "< open NAME >" and
// "< rawmode >" in that order, after which the server sends every frame.
// The reader turns the bytes a client sends into what the server must do,
// in order; it sends nothing itself.
//
//   < open NAME >    < ok >        (NAME is free text: there is one bus)
//   < rawmode >      < ok >, then the frames
//   < echo >         < echo >      (any time)
//   < statistics >   the statistics line (any time; an extension)
//   < send ... >     < error sending is not supported >: the monitor only
//                    listens, so --read-only and the bus pacing hold
//   anything else, or a command out of order: < error TEXT >; the
//   connection stays.
// Spaces, tabs, CR and LF between messages are ignored, so the port can be
// tried with nc. A message longer than 256 bytes, or a byte that is not
// printable ASCII (nor one of those four), ends the connection.
#include <cstddef>
#include <string>
#include <vector>

#include "busmonitor/SocketcandFramer.h"

struct SocketcandAction {
    enum class Kind {
        reply,        // send text (a whole message)
        startFrames,  // after the reply before it: frames go out from now on
        statistics,   // send the statistics line
        close,        // end the connection; text says why (for the console)
    };
    Kind kind;
    std::string text;

    bool operator==(const SocketcandAction& other) const { return kind == other.kind && text == other.text; }
};

class SocketcandCommands {
public:
    static constexpr size_t maxMessage = 256;
    // The server's greeting, sent once when a client connects.
    static constexpr const char* greeting = "< hi >";

    // Reads the bytes and appends what they ask for. After a close nothing
    // more is read.
    void Feed(const char* bytes, size_t count, std::vector<SocketcandAction>& actions);
    bool IsRaw() const { return state == State::raw; }
    bool IsClosed() const { return closed; }

private:
    enum class State { greeted, open, raw };

    void Message(const std::string& message, std::vector<SocketcandAction>& actions);
    void Close(std::string why, std::vector<SocketcandAction>& actions);

    State state = State::greeted;
    bool closed = false;
    // A '<' inside a command is text: the command it spoils is refused.
    SocketcandFramer framer{maxMessage, SocketcandFramer::Opening::isText};
    std::vector<SocketcandPiece> pieces;  // of one Feed, kept for their room
};
