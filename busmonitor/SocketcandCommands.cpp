#include "busmonitor/SocketcandCommands.h"

#include <string>
#include <utility>

namespace {

SocketcandAction Reply(const std::string& text)
{
    return {SocketcandAction::Kind::reply, "< " + text + " >"};
}

SocketcandAction Error(const std::string& text)
{
    return Reply("error " + text);
}

}  // namespace

void SocketcandCommands::Feed(const char* bytes, size_t count, std::vector<SocketcandAction>& actions)
{
    using Kind = SocketcandPiece::Kind;
    pieces.clear();
    framer.Feed(bytes, count, pieces);
    for (const SocketcandPiece& piece : pieces) {
        switch (piece.kind) {
            case Kind::message:
                Message(piece.text, actions);
                break;
            case Kind::stray:
            case Kind::unended:
                // Text outside the brackets: one error per word of it.
                actions.push_back(Error("a command goes between < and >"));
                break;
            case Kind::tooLong:
                Close("sent a command longer than " + std::to_string(maxMessage) + " bytes", actions);
                return;
            case Kind::notText:
                Close("sent a byte that is not printable text", actions);
                return;
        }
    }
}

void SocketcandCommands::Message(const std::string& message, std::vector<SocketcandAction>& actions)
{
    const std::vector<std::string> words = SocketcandWords(message);
    if (words.empty()) {
        actions.push_back(Error("empty command"));
        return;
    }
    const std::string& command = words[0];
    const bool bare = words.size() == 1;
    if (command == "send") {
        actions.push_back(Error("sending is not supported"));
    } else if (command == "open") {
        if (words.size() != 2)
            actions.push_back(Error("open takes one bus name"));
        else if (state != State::greeted)
            actions.push_back(Error("the bus is open already"));
        else {
            state = State::open;
            actions.push_back(Reply("ok"));
        }
    } else if (command != "echo" && command != "statistics" && command != "rawmode") {
        actions.push_back(Error("unknown command " + command));
    } else if (!bare) {
        actions.push_back(Error(command + " takes nothing after it"));
    } else if (command == "echo") {
        actions.push_back(Reply("echo"));
    } else if (command == "statistics") {
        actions.push_back({SocketcandAction::Kind::statistics, {}});
    } else if (state == State::greeted) {
        actions.push_back(Error("open a bus first"));
    } else if (state == State::raw) {
        actions.push_back(Error("raw mode is on already"));
    } else {
        state = State::raw;
        actions.push_back(Reply("ok"));
        actions.push_back({SocketcandAction::Kind::startFrames, {}});
    }
}

void SocketcandCommands::Close(std::string why, std::vector<SocketcandAction>& actions)
{
    closed = true;
    actions.push_back({SocketcandAction::Kind::close, std::move(why)});
}
