#include "busmonitor/SocketcandCommands.h"

#include <utility>

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsPrintable(char c)
{
    return c >= 0x20 && c <= 0x7E;
}

// The words of a message, split at blanks.
std::vector<std::string> Words(const std::string& text)
{
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (IsBlank(c)) {
            if (!word.empty())
                words.push_back(std::move(word));
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty())
        words.push_back(std::move(word));
    return words;
}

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
    for (size_t i = 0; i < count && !closed; ++i) {
        const char c = bytes[i];
        if (!IsPrintable(c) && !IsBlank(c)) {
            Close("sent a byte that is not printable text", actions);
            return;
        }
        if (!inMessage) {
            if (IsBlank(c))
                continue;
            if (c != '<') {
                // Text outside the brackets: one error per word of it.
                message.assign(1, c);
                inMessage = true;
                strayWord = true;
                continue;
            }
            inMessage = true;
            strayWord = false;
            message.clear();
            continue;
        }
        if (strayWord) {
            if (IsBlank(c) || c == '<') {
                actions.push_back(Error("a command goes between < and >"));
                inMessage = false;
                if (c == '<') {
                    inMessage = true;
                    strayWord = false;
                    message.clear();
                }
                continue;
            }
        } else if (c == '>') {
            inMessage = false;
            Message(actions);
            continue;
        }
        if (message.size() >= maxMessage) {
            Close("sent a command longer than 256 bytes", actions);
            return;
        }
        message += c;
    }
}

void SocketcandCommands::Message(std::vector<SocketcandAction>& actions)
{
    const std::vector<std::string> words = Words(message);
    message.clear();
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
