#include "busmonitor/SocketcandFramer.h"

#include <utility>

bool IsSocketcandBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsSocketcandPrintable(char c)
{
    return c >= 0x20 && c <= 0x7E;
}

std::vector<std::string> SocketcandWords(const std::string& text)
{
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (!IsSocketcandBlank(c)) {
            word += c;
            continue;
        }
        if (!word.empty())
            words.push_back(std::move(word));
        word.clear();
    }
    if (!word.empty())
        words.push_back(std::move(word));
    return words;
}

void SocketcandFramer::Feed(const char* bytes, size_t count, std::vector<SocketcandPiece>& pieces)
{
    using Kind = SocketcandPiece::Kind;
    for (size_t i = 0; i < count && !broken; ++i) {
        const char c = bytes[i];
        if (!IsSocketcandPrintable(c) && !IsSocketcandBlank(c)) {
            broken = true;
            text.clear();
            pieces.push_back({Kind::notText, {}});
            return;
        }
        switch (state) {
            case State::between:
                if (IsSocketcandBlank(c))
                    break;
                text.clear();
                if (c == '<') {
                    state = State::message;
                } else {
                    state = State::stray;
                    text.assign(1, c);
                }
                break;
            case State::stray:
                if (!IsSocketcandBlank(c) && c != '<') {
                    Append(c, pieces);
                    break;
                }
                pieces.push_back({Kind::stray, std::move(text)});
                text.clear();
                state = c == '<' ? State::message : State::between;
                break;
            case State::message:
                if (c == '>') {
                    pieces.push_back({Kind::message, std::move(text)});
                    text.clear();
                    state = State::between;
                } else if (c == '<' && inside == Opening::startsAnew) {
                    pieces.push_back({Kind::unended, std::move(text)});
                    text.clear();
                } else {
                    Append(c, pieces);
                }
                break;
        }
    }
}

void SocketcandFramer::Append(char c, std::vector<SocketcandPiece>& pieces)
{
    if (text.size() >= cap) {
        broken = true;
        text.clear();
        pieces.push_back({SocketcandPiece::Kind::tooLong, {}});
        return;
    }
    text += c;
}
